#include "platform/clock.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <thread>

namespace vorlane::platform {

Duration durationOfSeconds(double seconds) {
  using Nanoseconds = std::chrono::duration<double, Duration::period>;
  const double count = Nanoseconds(std::chrono::duration<double>(seconds)).count();
  // 2^63, the first count past the longest duration; the shortest, −2^63, still fits.
  constexpr double kBeyond = 9223372036854775808.0;
  static_assert(std::numeric_limits<Duration::rep>::digits == 63);
  if (std::isnan(count)) return Duration::zero();
  if (count >= kBeyond) return Duration::max();
  if (count < -kBeyond) return Duration::min();
  return Duration(Duration::rep(count));
}

namespace {

class SystemClock final : public Clock {
 public:
  Instant now() const override {
    return std::chrono::duration_cast<Instant>(std::chrono::steady_clock::now().time_since_epoch());
  }
  double unixTime() const override {
    auto t = std::chrono::system_clock::now().time_since_epoch();
    return std::chrono::duration<double>(t).count();
  }
  void sleepFor(Duration d) override { std::this_thread::sleep_for(d); }
  bool waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, Instant deadline,
                 const std::function<bool()>& ready) override {
    if (deadline == Instant::max()) {
      cv.wait(lock, ready);
      return ready();
    }
    auto until = std::chrono::steady_clock::time_point(
        std::chrono::duration_cast<std::chrono::steady_clock::duration>(deadline));
    return cv.wait_until(lock, until, ready);
  }
  // Real time passes by itself: listeners wait on their own deadlines.
  void addListener(ClockListener*) override {}
  void removeListener(ClockListener*) override {}
};

}  // namespace

Clock& Clock::system() {
  // Never destroyed: queue threads may still read it while the process exits.
  static SystemClock* clock = new SystemClock;
  return *clock;
}

ManualClock::ManualClock(double unixStart) : unixStart_(unixStart) {}

Instant ManualClock::now() const {
  std::lock_guard g(mutex_);
  return now_;
}

double ManualClock::unixTime() const {
  std::lock_guard g(mutex_);
  return unixStart_ + std::chrono::duration<double>(now_).count();
}

void ManualClock::sleepFor(Duration d) {
  std::mutex m;
  std::condition_variable cv;
  std::unique_lock lock(m);
  waitUntil(lock, cv, now() + d, [] { return false; });
}

bool ManualClock::waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                            Instant deadline, const std::function<bool()>& ready) {
  // The waiter list is changed without the caller's lock held: `wakeWaiters` takes
  // the list's lock first and then each waiter's, never the other way round.
  lock.unlock();
  {
    std::lock_guard g(waitersMutex_);
    waiters_.push_back({lock.mutex(), &cv, std::this_thread::get_id()});
  }
  waiterAdded_.notify_all();
  lock.lock();
  while (!ready() && now() < deadline) cv.wait(lock);
  lock.unlock();
  {
    // Once removed, no wake-up touches `cv` again, so the caller may destroy it.
    std::lock_guard g(waitersMutex_);
    auto it = std::find_if(waiters_.begin(), waiters_.end(), [&](const Waiter& w) { return w.cv == &cv; });
    if (it != waiters_.end()) waiters_.erase(it);
  }
  lock.lock();
  return ready();
}

void ManualClock::addListener(ClockListener* listener) {
  std::lock_guard g(mutex_);
  listeners_.push_back(listener);
}

void ManualClock::removeListener(ClockListener* listener) {
  // Waits out a running advance, which may be calling this listener.
  std::lock_guard one(advanceMutex_);
  std::lock_guard g(mutex_);
  std::erase(listeners_, listener);
}

void ManualClock::wakeWaiters() {
  std::lock_guard list(waitersMutex_);
  for (const auto& w : waiters_) {
    // Taking the waiter's mutex orders this wake-up after its last look at the time.
    { std::lock_guard g(*w.mutex); }
    w.cv->notify_all();
  }
}

void ManualClock::awaitWaiter(std::thread::id thread) {
  std::unique_lock g(waitersMutex_);
  waiterAdded_.wait(g, [&] {
    return std::any_of(waiters_.begin(), waiters_.end(), [&](const Waiter& w) { return w.thread == thread; });
  });
}

void ManualClock::advance(Duration d) {
  std::lock_guard one(advanceMutex_);
  const Instant target = now() + d;
  for (;;) {
    std::vector<ClockListener*> listeners;
    {
      std::lock_guard g(mutex_);
      listeners = listeners_;
    }
    std::optional<Instant> next;
    for (auto* l : listeners) {
      auto dl = l->nextDeadline();
      if (dl && *dl <= target && (!next || *dl < *next)) next = dl;
    }
    const Instant step = next ? std::max(*next, now()) : target;
    {
      std::lock_guard g(mutex_);
      now_ = step;
    }
    for (auto* l : listeners) l->clockAdvanced(step);
    wakeWaiters();
    if (!next) break;
  }
}

}  // namespace vorlane::platform
