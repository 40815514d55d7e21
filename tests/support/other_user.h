#pragma once

// Running part of a test as an unprivileged user: root may enter and write any
// folder whatever its mode, so a test of what a folder's owner or mode forbids
// runs in a child process that has given root up.

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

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

// Runs `body` in a child process as `uid` and gives its return value as the child's
// exit status; 127 when the child could not switch.
inline int exitStatusAs(unsigned uid, const std::function<int()>& body) {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(becomeUser(uid) ? body() : 127);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace vorlane::testing
