#pragma once

// Waiting on the real program from its tests: for a child process to end, for a
// condition to come about, and counting what its log has said so far.

#include <sys/wait.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <thread>

namespace vorlane::testing {

// The exit status of the child `pid` once it has ended (128 + the signal's number when
// a signal ended it); -1 while it still runs after `limit`. Looks at least once.
inline int exitStatusWithin(pid_t pid, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  for (;;) {
    if (::waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (std::chrono::steady_clock::now() >= deadline) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// Polls `done` every `step` until it holds (true) or `limit` passes (false).
inline bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(20),
                       std::chrono::milliseconds step = std::chrono::milliseconds(50)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(step);
  }
  return true;
}

// How many times `text` occurs in `log`.
inline std::size_t occurrences(const std::string& log, const std::string& text) {
  std::size_t n = 0;
  for (std::size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
  return n;
}

}  // namespace vorlane::testing
