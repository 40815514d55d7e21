#include "platform/ipc/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vorlane::platform::ipc {
namespace {

// flock, again when a signal cut it short; 0 or -1 with errno.
int lockFile(int fd, int operation) {
  int locked;
  do {
    locked = ::flock(fd, operation);
  } while (locked != 0 && errno == EINTR);
  return locked;
}

}  // namespace

InstanceLock::Attempt InstanceLock::tryTake(const std::filesystem::path& file) {
  Attempt attempt;
  files::Descriptor descriptor(::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!descriptor) {
    attempt.error = file.string() + ": " + std::strerror(errno);
    return attempt;
  }
  if (lockFile(descriptor.get(), LOCK_EX | LOCK_NB) == 0) {
    // Best effort: without it the folder may only be cleaned away sooner.
    files::Descriptor folder(::open(file.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder) ::flock(folder.get(), LOCK_SH | LOCK_NB);
    attempt.lock.reset(new InstanceLock(std::move(descriptor), std::move(folder)));
    return attempt;
  }
  if (errno == EWOULDBLOCK)
    attempt.busy = true;
  else
    attempt.error = file.string() + ": " + std::strerror(errno);
  return attempt;
}

bool InstanceLock::isHeld(const std::filesystem::path& file) {
  // No O_CREAT: a lock file that is not there yet is nobody's. Whoever cannot open it
  // cannot hold it either (a launch that cannot passes its folder over).
  files::Descriptor descriptor(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (!descriptor) return false;
  // Taken: nobody held it, and the descriptor's close lets it go at once.
  return lockFile(descriptor.get(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
}

bool InstanceLock::holds(const std::filesystem::path& file) const {
  struct stat mine {}, theirs {};
  return ::fstat(fd_.get(), &mine) == 0 && ::stat(file.c_str(), &theirs) == 0 && mine.st_dev == theirs.st_dev &&
         mine.st_ino == theirs.st_ino;
}

}  // namespace vorlane::platform::ipc
