#pragma once

#include <sys/types.h>

namespace vorlane::platform::files {

// The calls through which files.cpp places and fills a written file. They are the
// system's own unless a test stands in for a file system that refuses one of them
// (no RENAME_NOREPLACE, no hard links, a group that cannot be set, a full disk).
// Only tests change them, and only while no other thread writes files.
struct FileSystemCalls {
  int (*renameat2)(int oldFolder, const char* oldPath, int newFolder, const char* newPath, unsigned flags);
  int (*link)(const char* oldPath, const char* newPath);
  int (*fchown)(int fd, uid_t owner, gid_t group);
  ssize_t (*write)(int fd, const void* bytes, size_t count);
};

// The calls in use; the system's own by default.
FileSystemCalls& fileSystemCalls();
// The system's own calls, for a test to start from and to put back.
FileSystemCalls systemFileSystemCalls();

}  // namespace vorlane::platform::files
