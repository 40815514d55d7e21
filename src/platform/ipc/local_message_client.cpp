#include "platform/ipc/local_message_client.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "platform/deadline_wait.h"
#include "platform/files.h"
#include "platform/ipc/local_socket_address.h"

namespace vorlane::platform::ipc {
namespace {

namespace files = platform::files;

LocalExchange failure(std::string reason) {
  LocalExchange e;
  e.outcome = LocalExchange::Outcome::failed;
  e.reason = std::move(reason);
  return e;
}

}  // namespace

LocalExchange LocalExchange::run(const std::filesystem::path& path, std::string_view message, Duration sendLimit,
                                 Duration answerLimit) {
  sockaddr_un address{};
  if (!socketAddress(path, address)) return failure("the socket path is too long: " + path.string());
  const files::Descriptor socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!socket) return failure(std::strerror(errno));
  const int fd = socket.get();
  const auto sendDeadline = deadlineIn(sendLimit);

  // A Unix socket's connect waits only while the server's queue of waiting
  // connections is full, and at most for the socket's send timeout.
  const auto limit = std::chrono::duration_cast<std::chrono::microseconds>(sendLimit);
  timeval timeout{static_cast<time_t>(limit.count() / 1000000), static_cast<suseconds_t>(limit.count() % 1000000)};
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
  int connected;
  do {
    connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  } while (connected != 0 && errno == EINTR && std::chrono::steady_clock::now() < sendDeadline);
  if (connected != 0) {
    if (errno == ENOENT || errno == ECONNREFUSED) {
      LocalExchange none;
      none.outcome = Outcome::noServer;
      return none;
    }
    if (errno == EAGAIN || errno == EINPROGRESS || errno == ETIMEDOUT || errno == EINTR)
      return failure("it took no connection within " + secondsText(sendLimit));
    return failure(std::strerror(errno));
  }

  // Whoever could make a socket file at the path may be listening there: a message
  // (a pairing token, say) goes only to this user's own listener.
  ucred listener{};
  socklen_t length = sizeof listener;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &listener, &length) != 0 || listener.uid != ::geteuid()) {
    LocalExchange foreign;
    foreign.outcome = Outcome::otherUser;
    foreign.reason = "the socket at " + path.string() + " belongs to another user";
    return foreign;
  }

  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  if (const int error = sendBefore(fd, message, sendDeadline)) {
    if (error == ETIMEDOUT) return failure("it did not take the message within " + secondsText(sendLimit));
    return failure(std::strerror(error));
  }
  // The end of the stream marks the end of the message.
  if (::shutdown(fd, SHUT_WR) != 0) return failure(std::strerror(errno));

  const auto answerDeadline = deadlineIn(answerLimit);
  LocalExchange done;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n > 0) {
      done.answer.append(buffer, static_cast<size_t>(n));
      if (done.answer.size() > kMaxAnswer) return failure("its answer was too long");
      continue;
    }
    if (n == 0) break;  // the server closed its end: the exchange is complete
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      if (waitFor(fd, POLLIN, answerDeadline)) continue;
      return failure("it did not answer within " + secondsText(answerLimit));
    }
    return failure(std::strerror(errno));
  }
  done.outcome = Outcome::answered;
  return done;
}

}  // namespace vorlane::platform::ipc
