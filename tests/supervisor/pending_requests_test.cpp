/*
 * Tests PendingRequests: add() gives each name a rising number, and takeAndListNewer() removes
 * that request and lists the names of the later requests still waiting, in the order they were
 * added.
 */
#include "supervisor/pending_requests.h"

#include <gtest/gtest.h>

namespace vorlane {
namespace {

TEST(PendingRequests, ARequestSeesOnlyTheNewerOnesStillWaiting) {
  PendingRequests pending;
  const uint64_t c = pending.add("C");
  const uint64_t d = pending.add("D");
  const uint64_t e = pending.add("E");
  EXPECT_EQ(pending.takeAndListNewer(d), (std::vector<std::string>{"E"}));
  EXPECT_EQ(pending.takeAndListNewer(c), (std::vector<std::string>{"E"})) << "D has left the file";
  EXPECT_TRUE(pending.takeAndListNewer(e).empty());
  const uint64_t f = pending.add("F");
  EXPECT_GT(f, e) << "numbers are never reused";
  EXPECT_TRUE(pending.takeAndListNewer(f).empty());
}

}  // namespace
}  // namespace vorlane
