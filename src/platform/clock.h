#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace vorlane::platform {

using Duration = std::chrono::nanoseconds;
// A point on a clock's monotonic time line, measured from the clock's own origin.
using Instant = std::chrono::nanoseconds;

// `seconds` as a duration: a finite number beyond the longest duration the clocks count
// gives that longest one (and below the shortest, the shortest) instead of wrapping
// around; not a number gives none.
Duration durationOfSeconds(double seconds);

// Something that keeps deadlines on a clock (a dispatch queue with its timers).
// A manual clock asks every listener for its next deadline and tells it when
// time reaches it, so that work due at a moment is queued at that moment.
class ClockListener {
 public:
  virtual ~ClockListener() = default;
  // The earliest deadline this listener waits for, if any.
  virtual std::optional<Instant> nextDeadline() = 0;
  // Time has moved to `now`: queue whatever has come due.
  virtual void clockAdvanced(Instant now) = 0;
};

// Time as the program sees it: monotonic time for deadlines, wall-clock time for
// files and logs, sleeping and waiting. The system clock is the real one; tests use
// `ManualClock`, whose time moves only when the test says so.
class Clock {
 public:
  virtual ~Clock() = default;

  virtual Instant now() const = 0;
  // Seconds since 1970-01-01 UTC.
  virtual double unixTime() const = 0;
  // Seconds since 2001-01-01 UTC (the reference date of the original platform's dates).
  double absoluteTime() const { return unixTime() - 978307200.0; }

  // Blocks the calling thread for `d` of this clock's time.
  virtual void sleepFor(Duration d) = 0;

  // Waits on `cv` (with `lock` held on entry and exit) until `ready()` is true or the
  // clock reaches `deadline`. Returns ready(). Notifications on `cv` wake it as usual.
  virtual bool waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                         Instant deadline, const std::function<bool()>& ready) = 0;

  virtual void addListener(ClockListener* listener) = 0;
  virtual void removeListener(ClockListener* listener) = 0;

  static Clock& system();
};

// A clock for tests: time stands still until `advance`, which walks through every
// listener's deadlines in order, so a repeating timer fires once per period.
class ManualClock final : public Clock {
 public:
  explicit ManualClock(double unixStart = 1.8e9);

  Instant now() const override;
  double unixTime() const override;
  void sleepFor(Duration d) override;
  bool waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, Instant deadline,
                 const std::function<bool()>& ready) override;
  void addListener(ClockListener* listener) override;
  void removeListener(ClockListener* listener) override;

  // Moves time forward by `d`, stopping at each listener deadline on the way.
  void advance(Duration d);

  // Blocks until `thread` waits on this clock (in `waitUntil` or `sleepFor`). A waiter
  // takes its deadline before it waits, so time moved after this return counts
  // towards that deadline; time moved before it may not.
  void awaitWaiter(std::thread::id thread);

 private:
  struct Waiter {
    std::mutex* mutex;
    std::condition_variable* cv;
    std::thread::id thread;
  };
  void wakeWaiters();

  mutable std::mutex mutex_;
  Instant now_{0};
  double unixStart_;
  std::vector<ClockListener*> listeners_;
  std::mutex waitersMutex_;
  std::vector<Waiter> waiters_;  // guarded by waitersMutex_
  std::condition_variable waiterAdded_;
  std::mutex advanceMutex_;  // one advance at a time
};

}  // namespace vorlane::platform
