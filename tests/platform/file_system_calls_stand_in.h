#pragma once

#include "platform/file_system_calls.h"

namespace vorlane::testing {

// Puts the system's own file calls back when it goes, so that a test may stand in
// for a file system that refuses some of them by setting fields of
// platform::files::fileSystemCalls().
struct FileSystemCallsRestored {
  FileSystemCallsRestored() = default;
  FileSystemCallsRestored(const FileSystemCallsRestored&) = delete;
  FileSystemCallsRestored& operator=(const FileSystemCallsRestored&) = delete;
  ~FileSystemCallsRestored() { platform::files::fileSystemCalls() = platform::files::systemFileSystemCalls(); }
};

}  // namespace vorlane::testing
