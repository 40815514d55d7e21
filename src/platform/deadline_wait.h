#pragma once

// Waiting on a descriptor for something from outside, never past a deadline.

#include <chrono>
#include <string>
#include <string_view>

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
// A length of time as a log line gives it: "3 s", "0.5 s".
std::string secondsText(Duration d);

}  // namespace vorlane::platform
