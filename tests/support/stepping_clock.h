#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

#include "platform/clock.h"

namespace vorlane::testing {

// A clock whose sleeps and timed waits move its time at once: a polling loop runs
// through its deadline in lockstep with the time it measures, without real time
// passing. A queue waiting for work without a deadline is woken by its condition as usual.
class SteppingClock final : public platform::Clock {
 public:
  platform::Instant now() const override { return platform::Instant(now_.load()); }
  double unixTime() const override { return 1.8e9 + double(now_.load()) / 1e9; }
  void sleepFor(platform::Duration d) override { now_ += d.count(); }
  bool waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, platform::Instant deadline,
                 const std::function<bool()>& ready) override {
    if (ready()) return true;
    if (deadline == platform::Instant::max()) {
      cv.wait(lock, ready);
      return true;
    }
    if (now() < deadline) now_ = deadline.count();
    return ready();
  }
  void addListener(platform::ClockListener*) override {}
  void removeListener(platform::ClockListener*) override {}

 private:
  std::atomic<int64_t> now_{0};
};

}  // namespace vorlane::testing
