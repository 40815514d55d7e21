// A pumped queue driven by someone else's event loop: the wake hook calls the loop
// back, `nextDeadline` tells it when to come back by itself, `runPending` does the work.
#include "platform/dispatch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

using namespace vorlane::platform;
using namespace std::chrono_literals;

namespace {

// A stand-in for a GUI event loop on the test thread: it sleeps until the hook
// wakes it or the queue's next deadline comes, then runs what is pending.
struct ForeignLoop {
  std::mutex mutex;
  std::condition_variable cv;
  bool woken = false;
  std::atomic<int> wakes{0};

  Work hook() {
    return [this] {
      wakes++;
      {
        std::lock_guard g(mutex);
        woken = true;
      }
      cv.notify_all();
    };
  }

  // Serves `queue` until `done` or 10 s pass.
  bool serve(DispatchQueue& queue, const std::function<bool()>& done) {
    const auto giveUp = std::chrono::steady_clock::now() + 10s;
    while (!done()) {
      if (std::chrono::steady_clock::now() > giveUp) return false;
      {
        std::unique_lock lock(mutex);
        auto until = std::chrono::steady_clock::now() + 1s;  // idle: no deadline
        if (auto next = queue.nextDeadline()) {
          const auto left = *next - queue.clock().now();
          until = std::min(until, std::chrono::steady_clock::now() +
                                      std::chrono::duration_cast<std::chrono::steady_clock::duration>(left));
        }
        cv.wait_until(lock, until, [&] { return woken; });
        woken = false;
      }
      queue.runPending();
    }
    return true;
  }
};

TEST(DispatchWakeHookConcurrency, WorkFromOtherThreadsAndTimersRunOnTheLoopThread) {
  auto queue = DispatchQueue::createPumped("hooked");
  ForeignLoop loop;
  queue->setWakeHook(loop.hook());
  const auto loopThread = std::this_thread::get_id();

  std::atomic<int> posted{0}, fired{0}, ticks{0};
  std::atomic<bool> offThread{false};
  auto note = [&] {
    if (std::this_thread::get_id() != loopThread) offThread = true;
  };
  std::thread poster([&] {
    for (int i = 0; i < 20; ++i) queue->async([&] { note(); posted++; });
  });
  // Nothing wakes the loop for these but their own deadlines.
  queue->asyncAfter(30ms, [&] { note(); fired++; });
  auto timer = queue->scheduleTimer(10ms, 10ms, 0ms, [&] { note(); ticks++; });
  poster.join();

  EXPECT_TRUE(loop.serve(*queue, [&] { return posted == 20 && fired == 1 && ticks >= 3; }));
  EXPECT_FALSE(offThread);
  EXPECT_GT(loop.wakes.load(), 0);
  timer->cancel();
  EXPECT_EQ(queue->nextDeadline(), std::nullopt);
  queue->setWakeHook(nullptr);
}

TEST(DispatchWakeHook, RunPendingRunsOnlyWhatWasQueuedAndDueTimers) {
  ManualClock clock;
  auto queue = DispatchQueue::createPumped("hooked", clock);
  int wakes = 0;
  queue->setWakeHook([&] { wakes++; });
  std::vector<std::string> ran;
  queue->async([&] {
    ran.push_back("first");
    // Queued from inside: waits for the next call, so a loop can never starve.
    queue->async([&] { ran.push_back("later"); });
  });
  queue->asyncAfter(100ms, [&] { ran.push_back("timer"); });
  EXPECT_EQ(wakes, 2);
  EXPECT_EQ(queue->nextDeadline(), clock.now() + 100ms);

  queue->runPending();
  EXPECT_EQ(ran, (std::vector<std::string>{"first"}));
  EXPECT_EQ(wakes, 3);
  queue->runPending();
  EXPECT_EQ(ran, (std::vector<std::string>{"first", "later"}));

  clock.advance(100ms);
  queue->runPending();
  EXPECT_EQ(ran, (std::vector<std::string>{"first", "later", "timer"}));
  EXPECT_EQ(queue->nextDeadline(), std::nullopt);
}

}  // namespace
