// The termination watch: a signal runs its callback on the watch's own thread; a
// watch that ends first never runs it.

#include <gtest/gtest.h>

#include <csignal>
#include <future>
#include <string>

#include "platform/termination_signals.h"
#include "platform/thread_name.h"
#include "support/wait_until.h"

namespace vorlane::platform {
namespace {

TEST(TerminationWatch, ASignalRunsTheCallbackOnTheWatchThread) {
  TerminationSignals signals;
  std::promise<std::string> ran;
  auto threadName = ran.get_future();
  TerminationWatch watch(signals, [&ran] { ran.set_value(thisThreadName()); });
  std::raise(SIGTERM);
  ASSERT_TRUE(WAIT_UNTIL(::vorlane::testing::isReady(threadName)));
  EXPECT_EQ(threadName.get(), "vl-signals");
}

TEST(TerminationWatch, EndingTheWatchWithoutASignalRunsNothing) {
  TerminationSignals signals;
  bool ran = false;
  { TerminationWatch watch(signals, [&ran] { ran = true; }); }
  EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace vorlane::platform
