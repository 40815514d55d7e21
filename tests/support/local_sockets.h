#pragma once

// Unix sockets as a test plays with them: the stale file a dead server leaves, and a
// bare client connection that does only what the test tells it to.

#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>

#include "platform/ipc/local_socket_address.h"

namespace vorlane::testing {

// A new stream socket and the address of `path`; -1 when the path does not fit.
inline int unixSocketFor(const std::filesystem::path& path, sockaddr_un& address, int flags = 0) {
  if (!platform::ipc::socketAddress(path, address)) return -1;
  return ::socket(AF_UNIX, SOCK_STREAM | flags, 0);
}

// Whether a stale socket file now stands at `path`.
inline bool leaveStaleSocket(const std::filesystem::path& path) {
  sockaddr_un address{};
  const int fd = unixSocketFor(path, address);
  const bool bound = fd >= 0 && ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  if (fd >= 0) ::close(fd);
  return bound;
}

// A connection to the socket at `path`, owned by the caller; -1 when none was made.
inline int connectTo(const std::filesystem::path& path, int flags = 0) {
  sockaddr_un address{};
  const int fd = unixSocketFor(path, address, flags);
  if (fd < 0) return -1;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return fd;
  ::close(fd);
  return -1;
}

}  // namespace vorlane::testing
