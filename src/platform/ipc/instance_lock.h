#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "platform/files.h"

namespace vorlane::platform::ipc {

// An exclusive lock on a file, held until this object goes (or the process ends,
// however it ends): whoever holds it is the one instance of something. It also holds
// a shared lock on the file's folder, which age-based cleaning of temporary folders
// (systemd-tmpfiles) takes as "in use" and passes over. Neither descriptor is
// inherited by programs this process starts.
class InstanceLock {
 public:
  struct Attempt {
    std::unique_ptr<InstanceLock> lock;  // taken
    bool busy = false;                   // another process holds it
    std::string error;                   // neither: why the file could not be locked
  };
  // Tries once, without waiting; creates the file (owner-only) when it is missing.
  static Attempt tryTake(const std::filesystem::path& file);

  // Whether another open file description holds the lock on `file` now. A lock can
  // only be tested by taking it: this takes it without waiting and lets it go at
  // once. Makes nothing: a file (or folder) that is missing, or does not open, is
  // held by nobody.
  static bool isHeld(const std::filesystem::path& file);

  // Whether `file`, under whatever name, is the file this lock holds (which
  // `isHeld` would find held).
  bool holds(const std::filesystem::path& file) const;

  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;

 private:
  InstanceLock(files::Descriptor fd, files::Descriptor folder) : fd_(std::move(fd)), folder_(std::move(folder)) {}
  files::Descriptor fd_;      // the lock goes with it
  files::Descriptor folder_;  // the shared lock on the folder
};

}  // namespace vorlane::platform::ipc
