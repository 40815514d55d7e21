/*
 * Opens a non-blocking stream socket to a display server without waiting past a deadline, and
 * turns the errno values of that connect, or of a later exchange, into the texts the probes
 * report. A connect still in progress is waited on for writability, and its outcome is then read
 * from SO_ERROR.
 */
#include "platform/display_probe_connection.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

namespace vorlane::platform::display {

Connection connectBefore(const sockaddr* address, socklen_t length, SteadyTime deadline) {
  Connection c;
  // The family comes from the address, so both Unix and internet sockets work; non-blocking, the
  // connect returns at once instead of waiting.
  files::Descriptor socket(::socket(address->sa_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!socket) {
    c.error = errno;
    return c;
  }
  if (::connect(socket.get(), address, length) != 0) {
    // A connection in progress (TCP, or one that a signal interrupted) completes in
    // the background; a full queue at a Unix socket (EAGAIN) is not waited for.
    if (errno != EINPROGRESS && errno != EINTR) {
      c.error = errno;
      return c;
    }
    if (!waitFor(socket.get(), POLLOUT, deadline)) {
      c.error = ETIMEDOUT;
      return c;
    }
    int error = 0;
    socklen_t size = sizeof error;
    // A failing getsockopt is reported with its own errno.
    if (::getsockopt(socket.get(), SOL_SOCKET, SO_ERROR, &error, &size) != 0) error = errno;
    if (error != 0) {
      c.error = error;
      return c;
    }
  }
  // Only here does the socket enter the result; every earlier return leaves it empty, which is
  // what callers test.
  c.socket = std::move(socket);
  return c;
}

std::string failureText(int error, Duration limit) {
  switch (error) {
    case ETIMEDOUT:
      return "no answer within " + secondsText(limit);
    case ENOENT:
    case ECONNREFUSED:
      return std::string("no server there (") + std::strerror(error) + ")";
    case EAGAIN:
      return "the server takes no more connections";
    case ECONNRESET:
    case EPIPE:
      return "the server closed the connection without an answer";
    default:
      return std::strerror(error);
  }
}

std::string failureText(const Connection& c, Duration limit) {
  // A detail set for the connection wins over the errno text.
  return c.detail.empty() ? failureText(c.error, limit) : c.detail;
}

}  // namespace vorlane::platform::display
