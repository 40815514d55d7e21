#pragma once

// Running part of a test as an unprivileged user: root may enter and write any
// folder whatever its mode, so a test of what a folder's owner or mode forbids
// runs in a child process that has given root up.

#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>

#include "support/local_sockets.h"
#include "support/wait_until.h"

namespace vorlane::testing {

// A user id without root's rights: this process's own when it is not root, else an
// id that no account has (different for each test process, so that what it makes
// under /tmp by that id is its own).
inline unsigned unprivilegedUserId() {
  if (::geteuid() != 0) return ::geteuid();
  return 61000 + static_cast<unsigned>(::getpid()) % 4000;
}

// Makes this process `uid` (its group id the same) for good; whether it is now.
inline bool becomeUser(unsigned uid) {
  return ::geteuid() == uid || (::setgroups(0, nullptr) == 0 && ::setgid(uid) == 0 && ::setuid(uid) == 0);
}

// The exit status of the child `pid` once it has ended (128 + the signal's number
// when a signal ended it). A child still running after `limit` is killed and the test
// fails: -1.
inline int exitStatusOf(pid_t pid, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  int status = 0;
  if (!WAIT_UNTIL_FOR(::waitpid(pid, &status, WNOHANG) == pid, limit)) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Runs `body` in a child process as `uid` and gives its return value as the child's
// exit status; 127 when the child could not switch.
inline int exitStatusAs(unsigned uid, const std::function<int()>& body) {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(becomeUser(uid) ? body() : 127);
  return exitStatusOf(pid);
}

// A listener at `path` set up by the user `uid` (bound by this process, listening
// once the child is that user: the kernel takes a listener's credentials when it
// starts to listen). It takes one connection, answers "ok" and counts what it is sent.
class ForeignListener {
 public:
  ForeignListener(const std::filesystem::path& path, unsigned uid) {
    int ready[2];
    if (::pipe(ready) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      sockaddr_un address{};
      const int fd = unixSocketFor(path, address);
      if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) ::_exit(100);
      if (!becomeUser(uid) || ::listen(fd, 4) != 0) ::_exit(101);
      (void)!::write(ready[1], "x", 1);
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 5000) <= 0) ::_exit(102);
      const int peer = ::accept(fd, nullptr, nullptr);
      ::send(peer, "ok\n", 3, MSG_NOSIGNAL);
      char buffer[4096];
      size_t received = 0;
      for (ssize_t n; (n = ::recv(peer, buffer, sizeof buffer, 0)) > 0;) received += static_cast<size_t>(n);
      ::_exit(received > 99 ? 99 : static_cast<int>(received));
    }
    ::close(ready[1]);
    char c;
    listening_ = ::read(ready[0], &c, 1) == 1;
    ::close(ready[0]);
  }
  ~ForeignListener() {
    if (pid_ > 0) bytesReceived();
  }
  ForeignListener(const ForeignListener&) = delete;
  ForeignListener& operator=(const ForeignListener&) = delete;

  bool listening() const { return listening_; }
  // Once the client has gone: how many bytes it sent (at most 99), or 100 and more
  // when the listener failed.
  int bytesReceived() {
    const int status = exitStatusOf(pid_);
    pid_ = -1;
    return status;
  }

 private:
  pid_t pid_ = -1;
  bool listening_ = false;
};

}  // namespace vorlane::testing
