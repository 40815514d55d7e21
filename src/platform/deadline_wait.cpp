/*
 * Helpers that bound waits on a descriptor by a steady-clock deadline. millisecondsLeft turns the
 * deadline into a poll timeout for waitFor, and sendBefore loops on send, waiting for writability
 * whenever the socket is full, until every byte is out or the deadline passes.
 */
#include "platform/deadline_wait.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdio>

namespace vorlane::platform {

SteadyTime deadlineIn(Duration limit) {
  return std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(limit);
}

int millisecondsLeft(SteadyTime deadline) {
  // Rounded up, so that a wait does not end just before its deadline and spin.
  const auto left =
      std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

bool waitFor(int fd, short events, SteadyTime deadline) {
  for (;;) {
    pollfd p{fd, events, 0};
    const int n = ::poll(&p, 1, millisecondsLeft(deadline));
    // A signal cut poll short; it is retried with whatever time is now left.
    if (n < 0 && errno == EINTR) continue;
    return n > 0;
  }
}

int sendBefore(int fd, std::string_view bytes, SteadyTime deadline) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n > 0) {
      bytes.remove_prefix(static_cast<size_t>(n));
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
      // On a full socket buffer it waits for room. An error or hang-up also wakes the wait, and
      // the next send reports it.
      if (!waitFor(fd, POLLOUT, deadline)) return ETIMEDOUT;
    } else if (errno != EINTR) {
      return errno;
    }
  }
  return 0;
}

std::string secondsText(Duration d) {
  char text[32];
  std::snprintf(text, sizeof text, "%g s", std::chrono::duration<double>(d).count());
  return text;
}

}  // namespace vorlane::platform
