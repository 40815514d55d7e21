#pragma once

// Waiting on the real program from its tests: for a child process to end, for a
// condition to come about, and counting what its log has said so far.

#include <sys/wait.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <thread>

#include "support/wait_until.h"

namespace vorlane::testing {

// The exit status of the child `pid` once it has ended (128 + the signal's number when
// a signal ended it); -1 while it still runs after `limit`. Looks at least once.
inline int exitStatusWithin(pid_t pid, std::chrono::milliseconds limit) {
  int status = 0;
  const bool ended = pollUntil([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, limit, std::chrono::milliseconds(20));
  if (!ended) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Polls `done` every `step` until it holds (true) or `limit` passes (false): the
// shared quiet poll, with the longer defaults a whole program started under the
// sanitizers needs.
inline bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(20),
                       std::chrono::milliseconds step = std::chrono::milliseconds(50)) {
  return pollUntil(done, limit, step);
}

// How many times `text` occurs in `log`.
inline std::size_t occurrences(const std::string& log, const std::string& text) {
  std::size_t n = 0;
  for (std::size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
  return n;
}

}  // namespace vorlane::testing
