/*
 * Tests IoDeadlines, a set of lanes whose fixed lengths are given at construction. Arming an entry
 * in a lane makes it due at the current time plus that lane's length, and its callback runs on the
 * I/O queue's thread once that moment passes. Rig creates and destroys the deadlines on the queue
 * thread and routes arm and disarm through queue.sync, while expiries record names under a mutex.
 * With ManualClock, advance moves time and firedSoFar syncs the queue so that handed-over expiries
 * have run. The real-clock tests check the same ordering against the system clock.
 */
#include "platform/net/io_deadlines.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/net/io_queue.h"
#include "support/wait_until.h"

using vorlane::platform::Clock;
using vorlane::platform::Duration;
using vorlane::platform::ManualClock;
using vorlane::platform::net::IoDeadlines;
using vorlane::platform::net::IoQueue;
using namespace std::chrono_literals;

namespace {

// Deadlines on an I/O queue's thread, and what expired, in order.
struct Rig {
  explicit Rig(Clock& clock, std::vector<Duration> lengths) {
    queue.sync([&] { deadlines = std::make_unique<IoDeadlines>(queue.context(), clock, lengths); });
  }
  // Entries are cleared while the deadlines object still exists, on the queue thread; an armed
  // entry that is destroyed removes itself from its lane.
  ~Rig() {
    queue.sync([&] {
      entries.clear();
      deadlines.reset();
    });
  }
  // A new entry that records `name` when it expires.
  IoDeadlines::Entry& entry(const std::string& name) {
    // Each entry is held by unique_ptr, so the returned reference stays valid as the vector grows.
    entries.push_back(std::make_unique<IoDeadlines::Entry>([this, name] { record(name); }));
    return *entries.back();
  }
  void record(const std::string& name) {
    std::lock_guard g(mutex);
    fired.push_back(name);
  }
  std::vector<std::string> firedSoFar() {
    queue.sync([] {});  // expiries handed over by the clock have run
    std::lock_guard g(mutex);
    return fired;
  }
  void arm(IoDeadlines::Entry& e, size_t lane) { queue.sync([&] { deadlines->arm(e, lane); }); }
  void disarm(IoDeadlines::Entry& e) { queue.sync([&] { deadlines->disarm(e); }); }

  IoQueue queue{"io-deadlines-test"};
  std::unique_ptr<IoDeadlines> deadlines;
  std::vector<std::unique_ptr<IoDeadlines::Entry>> entries;
  std::mutex mutex;
  std::vector<std::string> fired;
};

using Names = std::vector<std::string>;

// Lengths are 10 s and 1 s. slow is armed at 0 and is due at 10 s. quick is armed at 2 s and is
// due at 3 s. Nothing fires at 2.999 s, quick fires at 3 s, and slow fires at 10 s. Firing disarms
// both, so the armed count drops to 0.
TEST(IoDeadlines, LanesFireInDeadlineOrderAtTheirMoment) {
  ManualClock clock;
  Rig rig(clock, {10s, 1s});
  auto& slow = rig.entry("slow");
  auto& quick = rig.entry("quick");
  rig.arm(slow, 0);  // at 10 s
  clock.advance(2s);
  rig.arm(quick, 1);  // at 3 s
  EXPECT_EQ(rig.deadlines->armed(), 2u);

  clock.advance(1s - 1ms);
  EXPECT_EQ(rig.firedSoFar(), Names{});
  clock.advance(1ms);
  EXPECT_EQ(rig.firedSoFar(), Names{"quick"});
  clock.advance(7s - 1ms);
  EXPECT_EQ(rig.firedSoFar(), Names{"quick"});
  clock.advance(1ms);
  EXPECT_EQ(rig.firedSoFar(), (Names{"quick", "slow"}));
  EXPECT_EQ(rig.deadlines->armed(), 0u);
}

TEST(IoDeadlines, DisarmedOrMovedEntriesFireOnlyWhereTheyAre) {
  ManualClock clock;
  Rig rig(clock, {10s, 1s});
  auto& dropped = rig.entry("dropped");
  auto& moved = rig.entry("moved");
  auto& kept = rig.entry("kept");
  rig.arm(dropped, 1);
  rig.arm(moved, 0);
  rig.arm(kept, 1);
  rig.disarm(dropped);
  rig.disarm(dropped);  // twice is harmless
  clock.advance(500ms);
  rig.arm(moved, 1);  // now due at 1.5 s instead of 10 s
  EXPECT_EQ(rig.deadlines->armed(), 2u);

  clock.advance(600ms);
  EXPECT_EQ(rig.firedSoFar(), Names{"kept"});
  clock.advance(400ms);
  EXPECT_EQ(rig.firedSoFar(), (Names{"kept", "moved"}));
  clock.advance(20s);
  EXPECT_EQ(rig.firedSoFar(), (Names{"kept", "moved"}));
}

// owner is due at 1 s in lane 0. Its expiry destroys its own entry and then arms follower in lane
// 1 directly, since it already runs on the queue thread. follower is then due at 1 + 2 = 3 s.
TEST(IoDeadlines, AnExpiryMayEndItsOwnEntryAndArmOthers) {
  ManualClock clock;
  Rig rig(clock, {1s, 2s});
  auto& follower = rig.entry("follower");
  // The owner goes away from inside the expiry, as a closed connection does.
  std::unique_ptr<IoDeadlines::Entry> owner;
  owner = std::make_unique<IoDeadlines::Entry>([&] {
    owner.reset();
    rig.deadlines->arm(follower, 1);
    rig.record("owner");
  });
  rig.arm(*owner, 0);
  clock.advance(1s);
  EXPECT_EQ(rig.firedSoFar(), Names{"owner"});
  clock.advance(2s);
  EXPECT_EQ(rig.firedSoFar(), (Names{"owner", "follower"}));
}

// Destroying an armed entry on the queue thread drops the armed count from 2 to 1, and only stays
// fires at 1 s.
TEST(IoDeadlines, EntryDroppedWhileArmedLeavesItsLane) {
  ManualClock clock;
  Rig rig(clock, {1s});
  auto gone = std::make_unique<IoDeadlines::Entry>([&] { rig.record("gone"); });
  auto& stays = rig.entry("stays");
  rig.arm(*gone, 0);
  rig.arm(stays, 0);
  rig.queue.sync([&] { gone.reset(); });
  EXPECT_EQ(rig.deadlines->armed(), 1u);
  clock.advance(1s);
  EXPECT_EQ(rig.firedSoFar(), Names{"stays"});
}

// Waits (a generous while) until `n` expiries are recorded.
Names waitForFired(Rig& rig, size_t n) {
  // The WAIT_UNTIL result is ignored: after a timeout the caller gets whatever has fired so far,
  // and its own comparison fails.
  WAIT_UNTIL(rig.firedSoFar().size() >= n);
  return rig.firedSoFar();
}

// start is taken before arming, so the late entry (lane 0, 400 ms) cannot fire before 400 ms from
// start. The early entry (lane 1, 30 ms) must still fire well inside 300 ms.
TEST(IoDeadlinesRealClock, ExpireOnTheSystemClockEarliestFirst) {
  Rig rig(Clock::system(), {400ms, 30ms});
  auto& late = rig.entry("late");
  auto& early = rig.entry("early");
  const auto start = std::chrono::steady_clock::now();
  // The later deadline is armed first: the earlier one must shorten the wait.
  rig.arm(late, 0);
  rig.arm(early, 1);
  EXPECT_EQ(waitForFired(rig, 1), Names{"early"});
  EXPECT_LT(std::chrono::steady_clock::now() - start, 300ms);
  EXPECT_EQ(waitForFired(rig, 2), (Names{"early", "late"}));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 400ms);
  EXPECT_EQ(rig.deadlines->armed(), 0u);
}

TEST(IoDeadlinesRealClock, DeadlinesLeftAfterAnExpiryStillFire) {
  // Lengths are 20 ms, 150 ms and 30 s. first fires at about 20 ms and arms last for 30 s while
  // middle is still pending. middle must still fire at about 150 ms, leaving only last armed.
  Rig rig(Clock::system(), {20ms, 150ms, 30s});
  auto& middle = rig.entry("middle");
  auto& last = rig.entry("last");
  // The first expiry arms a far deadline while a nearer one is still waiting.
  auto& first = *rig.entries.emplace_back(std::make_unique<IoDeadlines::Entry>([&] {
    rig.record("first");
    rig.deadlines->arm(last, 2);
  }));
  const auto start = std::chrono::steady_clock::now();
  rig.queue.sync([&] {
    rig.deadlines->arm(first, 0);
    rig.deadlines->arm(middle, 1);
  });
  EXPECT_EQ(waitForFired(rig, 2), (Names{"first", "middle"}));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  EXPECT_EQ(rig.deadlines->armed(), 1u);
}

TEST(IoDeadlinesRealClock, DisarmedWaitIsNotReported) {
  Rig rig(Clock::system(), {20ms, 60ms});
  auto& dropped = rig.entry("dropped");
  auto& kept = rig.entry("kept");
  rig.queue.sync([&] {
    rig.deadlines->arm(dropped, 0);
    rig.deadlines->arm(kept, 1);
    rig.deadlines->disarm(dropped);
  });
  EXPECT_EQ(waitForFired(rig, 1), Names{"kept"});
  // The extra 50 ms gives any stray expiry of the disarmed entry time to show up before the final
  // check.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(rig.firedSoFar(), Names{"kept"});
}

}  // namespace
