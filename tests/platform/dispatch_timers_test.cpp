// Timers and delayed work on the system clock, on both kinds of queue. Real time
// passes here on purpose: the manual clock alone once hid queues that never woke
// for a new deadline. Intervals are short and every bound is generous.
#include "platform/dispatch.h"
#include "support/wait_until.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

using namespace vorlane::platform;
using namespace std::chrono_literals;

namespace {

constexpr Duration kGiveUp = 10s;

enum class Kind { threaded, pumped };

// One queue of either kind and a way to wait for a condition that its work makes
// true: a threaded queue runs by itself, a pumped one is pumped by the waiting thread.
class QueueUnderTest {
 public:
  explicit QueueUnderTest(Kind kind)
      : kind_(kind),
        queue_(kind == Kind::threaded ? DispatchQueue::create("timers") : DispatchQueue::createPumped("timers")) {}

  DispatchQueue& operator*() { return *queue_; }
  DispatchQueue* operator->() { return queue_.get(); }

  // Called from the queue's work whenever the condition may have changed.
  void changed() {
    { std::lock_guard g(mutex_); }
    cv_.notify_all();
  }

  // Lets a threaded queue run out of work and go to sleep, so that what comes next
  // has to wake it.
  void settle() {
    if (kind_ == Kind::pumped) return;
    queue_->sync([] {});
    std::this_thread::sleep_for(20ms);
  }

  // True once `ready()` holds; false when it still does not after a generous wait.
  bool await(const std::function<bool()>& ready) {
    const Instant giveUp = Clock::system().now() + kGiveUp;
    // A pump that only noticed at its own deadline missed the wake-up.
    if (kind_ == Kind::pumped) return queue_->runUntil(ready, giveUp) && Clock::system().now() < giveUp;
    std::unique_lock lock(mutex_);
    return Clock::system().waitUntil(lock, cv_, giveUp, ready);
  }

 private:
  Kind kind_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::shared_ptr<DispatchQueue> queue_;  // ends first: its work notifies `cv_`
};

class SystemClockTimersConcurrency : public ::testing::TestWithParam<Kind> {};

TEST_P(SystemClockTimersConcurrency, DelayedWorkOnAnIdleQueueFiresAfterItsDelay) {
  QueueUnderTest q(GetParam());
  std::atomic<bool> fired{false};
  q.settle();
  const Instant start = Clock::system().now();
  std::atomic<int64_t> firedAt{0};
  q->asyncAfter(50ms, [&] {
    firedAt = Clock::system().now().count();
    fired = true;
    q.changed();
  });
  ASSERT_TRUE(q.await([&] { return fired.load(); }));
  EXPECT_GE(Instant(firedAt.load()) - start, 50ms);
}

TEST_P(SystemClockTimersConcurrency, EarlierDeadlineAddedWhileWaitingForALaterOneFires) {
  QueueUnderTest q(GetParam());
  std::atomic<bool> late{false}, early{false};
  q->asyncAfter(1h, [&] { late = true; });
  // The queue goes to sleep until the hour is up before the earlier one comes.
  q.settle();
  q->asyncAfter(30ms, [&] {
    early = true;
    q.changed();
  });
  ASSERT_TRUE(q.await([&] { return early.load(); }));
  EXPECT_FALSE(late);
}

TEST_P(SystemClockTimersConcurrency, TimerAddedFromAnotherThreadWakesTheIdleQueue) {
  QueueUnderTest q(GetParam());
  std::atomic<bool> fired{false};
  // The queue is already waiting with nothing scheduled when the timer arrives.
  std::thread adder([&] {
    std::this_thread::sleep_for(20ms);
    q->asyncAfter(20ms, [&] {
      fired = true;
      q.changed();
    });
  });
  const bool ok = q.await([&] { return fired.load(); });
  adder.join();
  EXPECT_TRUE(ok);
}

TEST_P(SystemClockTimersConcurrency, RepeatingTimerTicksUntilCancelled) {
  QueueUnderTest q(GetParam());
  std::atomic<int> ticks{0};
  q.settle();
  auto timer = q->scheduleTimer(10ms, 10ms, 1ms, [&] {
    ++ticks;
    q.changed();
  });
  ASSERT_TRUE(q.await([&] { return ticks >= 5; }));
  timer->cancel();
  const int atCancel = ticks;
  // A later one-shot is the witness that the queue kept running past several periods.
  std::atomic<bool> witness{false};
  q->asyncAfter(100ms, [&] {
    witness = true;
    q.changed();
  });
  ASSERT_TRUE(q.await([&] { return witness.load(); }));
  EXPECT_EQ(ticks, atCancel);
}

TEST_P(SystemClockTimersConcurrency, CancelledDelayedWorkNeverRuns) {
  QueueUnderTest q(GetParam());
  std::atomic<bool> cancelledRan{false}, witness{false};
  q.settle();
  auto handle = q->asyncAfter(20ms, [&] { cancelledRan = true; });
  q->asyncAfter(80ms, [&] {
    witness = true;
    q.changed();
  });
  handle->cancel();
  ASSERT_TRUE(q.await([&] { return witness.load(); }));
  EXPECT_FALSE(cancelledRan);
}

INSTANTIATE_TEST_SUITE_P(BothKinds, SystemClockTimersConcurrency, ::testing::Values(Kind::threaded, Kind::pumped),
                         [](const auto& info) { return info.param == Kind::threaded ? "Threaded" : "Pumped"; });

// What a cancelled timer held is let go at once, not when its deadline comes, so a
// queue that schedules and cancels a long time limit per request stays flat.
struct CancelCase {
  const char* name;
  bool manualClock;
  bool repeating;
};

class CancelledTimersLeaveTheQueue : public ::testing::TestWithParam<CancelCase> {};

TEST_P(CancelledTimersLeaveTheQueue, ScheduleAndCancelManyLeavesNothingBehind) {
  ManualClock manual;
  auto q = DispatchQueue::create("timers", GetParam().manualClock ? static_cast<Clock&>(manual) : Clock::system());
  auto held = std::make_shared<int>(0);
  for (int i = 0; i < 5000; ++i) {
    auto work = [held] {};
    auto h = GetParam().repeating ? q->scheduleTimer(10min, 10min, 1s, work) : q->asyncAfter(10min, work);
    h->cancel();
  }
  EXPECT_EQ(q->pendingTimers(), 0u);
  EXPECT_EQ(held.use_count(), 1) << "the cancelled work still holds what it captured";

  // A live one among them is counted and still fires.
  std::atomic<bool> fired{false};
  q->asyncAfter(GetParam().manualClock ? 1min : 1ms, [&] { fired = true; });
  EXPECT_EQ(q->pendingTimers(), 1u);
  if (GetParam().manualClock) manual.advance(1min);
  EXPECT_TRUE(WAIT_UNTIL_FOR(fired.load(), std::chrono::duration_cast<std::chrono::milliseconds>(kGiveUp)));
  EXPECT_EQ(q->pendingTimers(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Clocks, CancelledTimersLeaveTheQueue,
                         ::testing::Values(CancelCase{"SystemOneShot", false, false},
                                           CancelCase{"SystemRepeating", false, true},
                                           CancelCase{"ManualOneShot", true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
