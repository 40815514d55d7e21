// A call that waits on something outside and takes no deadline of its own (a host
// name lookup) is given one: its result when it comes in time, nothing at the
// deadline otherwise, and the call left to end alone later without harm.
#include "platform/deadline_wait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <string>

#include "support/wait_until.h"

namespace vorlane::platform {
namespace {

TEST(ResultBeforeConcurrency, AResultInTimeIsGivenAndALateOneIsLeftToEndAlone) {
  EXPECT_EQ(resultBefore<int>([] { return 7; }, deadlineIn(std::chrono::seconds(30))), 7);

  // Still waiting when the deadline has passed: nothing, at once.
  std::promise<void> release;
  const std::shared_future<void> released = release.get_future().share();
  auto ended = std::make_shared<std::atomic<bool>>(false);
  const auto late = resultBefore<std::string>(
      [released, ended] {
        released.wait();
        *ended = true;
        return std::string("late");
      },
      std::chrono::steady_clock::now());
  EXPECT_FALSE(late);
  release.set_value();
  EXPECT_TRUE(WAIT_UNTIL(ended->load()));
}

}  // namespace
}  // namespace vorlane::platform
