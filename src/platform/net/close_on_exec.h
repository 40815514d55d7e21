#pragma once

// Listening sockets and the connections they take, close-on-exec from the start, as
// Asio's open and accept do not make them: they leave the new descriptor inheritable
// until they set the flag, and a program this process starts meanwhile (a file
// manager, say) would keep the port or the connection open after the agent is gone.

#ifndef ASIO_STANDALONE
#define ASIO_STANDALONE 1  // Asio without Boost
#endif
#include <sys/socket.h>
#include <unistd.h>

#include <asio/basic_socket_acceptor.hpp>
#include <asio/error.hpp>
#include <cerrno>
#include <string>
#include <system_error>

namespace vorlane::platform::net {

// Opens `acceptor` for `protocol` on a new socket with `flags` (SOCK_NONBLOCK, say)
// besides close-on-exec; throws std::system_error, its text led by `what`, when the
// socket cannot be made.
template <class Protocol, class Executor>
void openCloseOnExec(asio::basic_socket_acceptor<Protocol, Executor>& acceptor, const Protocol& protocol,
                     const std::string& what, int flags = 0) {
  const int fd = ::socket(protocol.family(), protocol.type() | SOCK_CLOEXEC | flags, protocol.protocol());
  if (fd < 0) throw std::system_error(errno, asio::error::get_system_category(), what);
  std::error_code ec;
  acceptor.assign(protocol, fd, ec);
  if (ec) {
    ::close(fd);
    throw std::system_error(ec, what);
  }
}

// Takes a connection waiting on the listening socket `listener`, non-blocking and
// close-on-exec from the start, and its peer's address into `peer` when given; -1,
// with errno set, when none was taken.
inline int acceptCloseOnExec(int listener, sockaddr* peer = nullptr, socklen_t* length = nullptr) {
  return ::accept4(listener, peer, length, SOCK_NONBLOCK | SOCK_CLOEXEC);
}

}  // namespace vorlane::platform::net
