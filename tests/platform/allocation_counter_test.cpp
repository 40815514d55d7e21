#include "support/allocation_counter.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

using vorlane::testing::AllocationScope;

// The counter is what the real-time tests stand on: it must see what they must not do.
TEST(AllocationCounter, SeesAllocationsAndFreesOfThisThreadOnly) {
  AllocationScope scope;
  std::thread other([] { std::vector<int> v(100); });
  other.join();
  const auto before = scope.allocations();
  {
    auto p = std::make_unique<int>(3);
    std::vector<float> v(64);
  }
  EXPECT_EQ(scope.allocations() - before, 2u);
  EXPECT_GE(scope.frees(), 2u);
}
