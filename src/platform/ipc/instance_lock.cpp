#include "platform/ipc/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vorlane::platform::ipc {

InstanceLock::Attempt InstanceLock::tryTake(const std::filesystem::path& file) {
  Attempt attempt;
  const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    attempt.error = file.string() + ": " + std::strerror(errno);
    return attempt;
  }
  int locked;
  do {
    locked = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (locked != 0 && errno == EINTR);
  if (locked == 0) {
    attempt.lock.reset(new InstanceLock(fd));
    return attempt;
  }
  if (errno == EWOULDBLOCK)
    attempt.busy = true;
  else
    attempt.error = file.string() + ": " + std::strerror(errno);
  ::close(fd);
  return attempt;
}

InstanceLock::~InstanceLock() { ::close(fd_); }

}  // namespace vorlane::platform::ipc
