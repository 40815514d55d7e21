#include "platform/ipc/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vorlane::platform::ipc {

InstanceLock::Attempt InstanceLock::tryTake(const std::filesystem::path& file) {
  Attempt attempt;
  files::Descriptor descriptor(::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!descriptor) {
    attempt.error = file.string() + ": " + std::strerror(errno);
    return attempt;
  }
  int locked;
  do {
    locked = ::flock(descriptor.get(), LOCK_EX | LOCK_NB);
  } while (locked != 0 && errno == EINTR);
  if (locked == 0) {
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

}  // namespace vorlane::platform::ipc
