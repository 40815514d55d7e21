#pragma once

// Waiting for something from outside, never past a deadline: on a descriptor (a
// poll, a whole send), or for a call that takes no deadline of its own, run apart
// and given up at the deadline (resultBefore).

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>

#include "platform/clock.h"

namespace vorlane::platform {

using SteadyTime = std::chrono::steady_clock::time_point;

// The deadline `limit` from now.
SteadyTime deadlineIn(Duration limit);
// Milliseconds from now until `deadline`, never below zero: a timeout for poll.
int millisecondsLeft(SteadyTime deadline);
// Waits for `events` (POLLIN, POLLOUT) on `fd` until `deadline`: true when they came
// (an error or a hang-up on `fd` counts, so that the next call on it says which).
bool waitFor(int fd, short events, SteadyTime deadline);
// Sends all of `bytes` on the non-blocking `fd` by `deadline`: 0 once sent, else an
// errno value (ETIMEDOUT: not by `deadline`). A closed peer gives EPIPE, never SIGPIPE.
int sendBefore(int fd, std::string_view bytes, SteadyTime deadline);
// What `work` gives, when it gives it by `deadline`; nothing otherwise. For a call
// that waits on something outside and takes no deadline of its own (a host name
// lookup): it runs on a thread of its own, left to finish alone once the deadline
// has passed, so `work` owns everything it uses. Nothing, too, when no thread can
// be started.
template <class T>
std::optional<T> resultBefore(std::function<T()> work, SteadyTime deadline) {
  struct Shared {
    std::mutex mutex;
    std::condition_variable done;
    std::optional<T> result;
  };
  auto shared = std::make_shared<Shared>();
  try {
    std::thread([shared, work = std::move(work)] {
      T value = work();
      std::lock_guard lock(shared->mutex);
      shared->result = std::move(value);
      shared->done.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    return std::nullopt;
  }
  std::unique_lock lock(shared->mutex);
  shared->done.wait_until(lock, deadline, [&shared] { return shared->result.has_value(); });
  return std::move(shared->result);
}

// A length of time as a log line gives it: "3 s", "0.5 s".
std::string secondsText(Duration d);

}  // namespace vorlane::platform
