#pragma once

// The one way a test waits on the system clock for something another thread or
// process brings about: polled, and never past a bound. When the bound passes, the
// test fails there, naming what it waited for, instead of hanging the suite.
//
//   ASSERT_TRUE(WAIT_UNTIL(server.connections() == 16));
//   WAIT_UNTIL_FOR(done.load(), std::chrono::seconds(30));

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <thread>

namespace vorlane::testing {

constexpr std::chrono::milliseconds kWaitLimit = std::chrono::seconds(10);

// Polls `condition` every `step` until it holds (true) or `limit` passes (false), and
// nothing more: for a test that reports a shortfall in its own words, or for which
// "not yet" is an answer. Looks at least once.
inline bool pollUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit = kWaitLimit,
                      std::chrono::milliseconds step = std::chrono::milliseconds(5)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(step);
  }
  return true;
}

// As `pollUntil`, and when the bound passes the test fails at `file`:`line`, naming `what`.
inline bool waitUntil(const std::function<bool()>& condition, const char* what, const char* file, int line,
                      std::chrono::milliseconds limit = kWaitLimit,
                      std::chrono::milliseconds step = std::chrono::milliseconds(5)) {
  if (pollUntil(condition, limit, step)) return true;
  ADD_FAILURE_AT(file, line) << "waited " << limit.count() << " ms for: " << what;
  return false;
}

// Whether a future (or shared future) has its value, without waiting: for WAIT_UNTIL.
template <typename Future>
bool isReady(const Future& future) {
  return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

}  // namespace vorlane::testing

// True once the expression holds; false, with the test failed naming the expression,
// when it still does not after the limit.
#define WAIT_UNTIL_FOR(condition, limit) \
  ::vorlane::testing::waitUntil([&] { return static_cast<bool>(condition); }, #condition, __FILE__, __LINE__, limit)
#define WAIT_UNTIL(condition) WAIT_UNTIL_FOR(condition, ::vorlane::testing::kWaitLimit)
