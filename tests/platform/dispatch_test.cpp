/*
 * Tests DispatchQueue in two kinds. A threaded queue runs posted work in order on its own thread.
 * A pumped queue runs work only while its owning thread is inside runUntil, and those calls can
 * nest. sync blocks until its work has run and passes exceptions back to the caller. Delayed work
 * and timers are checked against a ManualClock that the test moves forward, so a deadline falls
 * due exactly when the test advances past it.
 */
#include "platform/dispatch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "support/wait_until.h"

using namespace vorlane::platform;
using namespace std::chrono_literals;

namespace {

TEST(DispatchQueue, RunsWorkInOrderOnItsOwnThread) {
  auto q = DispatchQueue::create("test");
  std::vector<int> seen;
  for (int i = 0; i < 100; ++i) q->async([&seen, i] { seen.push_back(i); });
  bool onQueue = false;
  // The queue runs work in order, so when sync returns all 100 pushes have run, and `seen` can be
  // read without a lock.
  q->sync([&] { onQueue = q->isCurrent(); });
  EXPECT_TRUE(onQueue);
  EXPECT_FALSE(q->isCurrent());
  ASSERT_EQ(seen.size(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(seen[i], i);
}

TEST(DispatchQueue, SyncFromTheQueueItselfRunsInline) {
  auto q = DispatchQueue::create("test");
  int value = 0;
  // A nested sync that waited for its own queue would never return; instead it runs inline.
  q->sync([&] { q->sync([&] { value = 7; }); });
  EXPECT_EQ(value, 7);
}

TEST(DispatchQueue, SyncPassesExceptionsBack) {
  auto q = DispatchQueue::create("test");
  EXPECT_THROW(q->sync([] { throw std::runtime_error("x"); }), std::runtime_error);
}

TEST(DispatchQueue, DelayedWorkFiresWhenTheManualClockReachesIt) {
  ManualClock clock;
  auto q = DispatchQueue::create("test", clock);
  std::atomic<int> fired{0};
  q->asyncAfter(500ms, [&] { ++fired; });
  clock.advance(499ms);
  // Each empty sync lets the queue handle whatever is due before the check; 499 ms is still short
  // of the 500 ms deadline.
  q->sync([] {});
  EXPECT_EQ(fired, 0);
  clock.advance(1ms);
  q->sync([] {});
  // Reaching the deadline exactly fires it, and a later 10 s jump does not fire one-shot work
  // again.
  EXPECT_EQ(fired, 1);
  clock.advance(10s);
  q->sync([] {});
  EXPECT_EQ(fired, 1);
}

TEST(DispatchQueue, CancelledWorkNeverRuns) {
  ManualClock clock;
  auto q = DispatchQueue::create("test", clock);
  std::atomic<int> fired{0};
  auto h = q->asyncAfter(500ms, [&] { ++fired; });
  h->cancel();
  clock.advance(1s);
  q->sync([] {});
  EXPECT_EQ(fired, 0);
}

TEST(DispatchQueue, RepeatingTimerFiresOncePerPeriodAcrossALongAdvance) {
  ManualClock clock;
  auto q = DispatchQueue::create("test", clock);
  std::vector<int> fires;
  // First fire at 0 ms, then every 50 ms. Advancing 0 ms reaches the first deadline; after that,
  // 249 ms is not due and 250 ms gives the sixth fire.
  auto t = q->scheduleTimer(0ms, 50ms, 10ms, [&] { fires.push_back(1); });
  clock.advance(0ms);
  clock.advance(200ms);
  q->sync([] {});
  EXPECT_EQ(fires.size(), 5u);  // at 0, 50, 100, 150 and 200 ms
  clock.advance(49ms);
  q->sync([] {});
  EXPECT_EQ(fires.size(), 5u);
  clock.advance(1ms);
  q->sync([] {});
  EXPECT_EQ(fires.size(), 6u);
  t->cancel();
  clock.advance(1s);
  q->sync([] {});
  EXPECT_EQ(fires.size(), 6u);
}

// One jump passes both deadlines, and they run in deadline order, not in the order they were
// posted.
TEST(DispatchQueue, TimersDueAtTheSameMomentKeepDeadlineOrder) {
  ManualClock clock;
  auto q = DispatchQueue::create("test", clock);
  std::vector<std::string> order;
  q->asyncAfter(2s, [&] { order.push_back("watchdog"); });
  q->asyncAfter(500ms, [&] { order.push_back("reconcile"); });
  clock.advance(3s);
  q->sync([] {});
  EXPECT_EQ(order, (std::vector<std::string>{"reconcile", "watchdog"}));
}

TEST(DispatchQueue, ZeroIntervalTimerIsRefused) {
  auto q = DispatchQueue::create("test");
  EXPECT_THROW(q->scheduleTimer(0ms, 0ms, 0ms, [] {}), std::invalid_argument);
}

// `raw` holds the last handle. Deleting it inside the work ends the queue on its own thread, and
// the work must still run to completion.
TEST(DispatchQueue, DroppingTheQueueFromItsOwnWorkIsSafe) {
  auto q = DispatchQueue::create("test");
  std::atomic<bool> done{false};
  auto* raw = new std::shared_ptr<DispatchQueue>(q);
  q.reset();
  (*raw)->async([raw, &done] {
    delete raw;  // the last handle goes away on the queue's own thread
    done = true;
  });
  EXPECT_TRUE(WAIT_UNTIL(done.load()));
}

// Posting does not run anything until the owning thread pumps. With a predicate that is never
// true, runUntil returns false once the clock passes the deadline, having run the posted work
// once.
TEST(PumpedQueue, RunsOnlyWhilePumpedAndStopsAtTheDeadline) {
  ManualClock clock;
  auto q = DispatchQueue::createPumped("main", clock);
  int ran = 0;
  q->async([&] { ++ran; });
  EXPECT_EQ(ran, 0);
  EXPECT_TRUE(q->isCurrent());  // the owning thread counts as on the queue

  // Another thread moves the clock past the deadline while this one pumps.
  const Instant deadline = clock.now() + 1s;
  std::thread mover([&] { clock.advance(2s); });
  const bool done = q->runUntil([] { return false; }, deadline);
  mover.join();
  EXPECT_FALSE(done);
  EXPECT_EQ(ran, 1);
}

// The outer work pumps again, nested, while it waits. The worker's post is served by that inner
// pump, and wake() makes the pump check `finished` again.
TEST(PumpedQueue, PumpsReentrantlyAndReturnsWhenDone) {
  auto q = DispatchQueue::createPumped("main");
  auto worker = DispatchQueue::create("worker");
  std::atomic<bool> finished{false};
  std::vector<std::string> order;
  q->async([&] {
    order.push_back("outer");
    // Wait for the worker while the loop keeps serving.
    worker->async([&] {
      q->async([&] { order.push_back("served while waiting"); });
      finished = true;
      q->wake();
    });
    q->runUntil([&] { return finished.load(); });
    order.push_back("outer done");
  });
  q->runUntil([&] { return order.size() == 3; });
  EXPECT_EQ(order, (std::vector<std::string>{"outer", "served while waiting", "outer done"}));
}

// The predicate is never true, so only the clock reaching 5 s ends the wait. At 1 s the sleeper
// cannot have woken yet.
TEST(ManualClockConcurrency, WaiterWakesWhenTimeReachesItsDeadline) {
  ManualClock clock;
  std::atomic<bool> woke{false};
  std::thread sleeper([&] {
    std::mutex m;
    std::condition_variable cv;
    std::unique_lock lock(m);
    clock.waitUntil(lock, cv, Instant(5s), [] { return false; });
    woke = true;
  });
  clock.advance(1s);
  EXPECT_FALSE(woke);
  clock.advance(4s);
  sleeper.join();
  EXPECT_TRUE(woke);
}

// `counter` is a plain int. It stays correct only because one serial queue runs all 4 × 1000
// increments and the final read.
TEST(DispatchConcurrency, ManyProducersOneSerialQueue) {
  auto q = DispatchQueue::create("serial");
  int counter = 0;  // touched only on the queue
  std::vector<std::thread> producers;
  for (int p = 0; p < 4; ++p)
    producers.emplace_back([&] {
      for (int i = 0; i < 1000; ++i) q->async([&] { ++counter; });
    });
  for (auto& t : producers) t.join();
  int seen = 0;
  q->sync([&] { seen = counter; });
  EXPECT_EQ(seen, 4000);
}

}  // namespace
