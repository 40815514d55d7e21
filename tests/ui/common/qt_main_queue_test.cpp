// The main queue pumped by Qt's event loop, on the system clock.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "../qt_test_app.h"
#include "ui/common/qt_main_queue.h"

namespace vorlane::ui {
namespace {

using namespace std::chrono_literals;

TEST(QtMainQueue, PostedWorkAndTimersRunOnQtsThread) {
  testing::testApp();
  auto queue = platform::DispatchQueue::createPumped("qt-main");
  queue->async([] {});  // queued before the loop takes over: still runs
  QtMainQueue bridge(queue);
  const auto qtThread = std::this_thread::get_id();
  std::atomic<int> posted{0}, fired{0}, ticks{0};
  std::atomic<bool> offThread{false};
  auto note = [&] {
    if (std::this_thread::get_id() != qtThread) offThread = true;
  };
  std::thread poster([&] {
    for (int i = 0; i < 10; ++i) queue->async([&] { note(); posted++; });
    // A delay set from another thread: only the Qt timer brings it back.
    queue->asyncAfter(40ms, [&] { note(); fired++; });
  });
  poster.join();
  auto timer = queue->scheduleTimer(10ms, 10ms, 0ms, [&] { note(); ticks++; });
  EXPECT_TRUE(testing::runEventsUntil([&] { return posted == 10 && fired == 1 && ticks >= 3; }));
  EXPECT_FALSE(offThread);
  timer->cancel();
}

}  // namespace
}  // namespace vorlane::ui
