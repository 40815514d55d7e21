/*
 * Tests the supervisor's health values and its life cycle on the fixture's simulated clock. It
 * covers what readers see before the first tick, what starting and stopping leave behind, and how
 * a burst of device-list notices is debounced into one pass. It also covers the watchdog that
 * rebuilds an engine whose render count stops moving, announcing a health only when it changes,
 * and a device leaving and returning under its UID. Each test drives time with advance and settle
 * and reads results through health, runningKeys, carries and the captured log lines.
 */
#include <gtest/gtest.h>

#include "supervisor_fixture.h"

namespace vorlane::testing_supervisor {
namespace {

using Health = DeviceSupervisor::Health;

// The short label drops the text only for a running health, where the text is the list of device
// names. Equality compares both the kind and the text, as the last three checks show.
TEST(SupervisorHealthTest, LabelsAndEquality) {
  struct Case {
    Health health;
    std::string label, shortLabel;
  };
  const std::vector<Case> cases{
      {Health::searching("no devices"), "Searching — no devices", "Searching — no devices"},
      {Health::running("A, B"), "Running — A, B", "Running"},
      {Health::failed("boom"), "Failed — boom", "Failed — boom"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.health.label(), c.label);
    EXPECT_EQ(c.health.shortLabel(), c.shortLabel);
  }
  EXPECT_EQ(Health::searching("x"), Health::searching("x"));
  EXPECT_NE(Health::searching("x"), Health::searching("y"));
  EXPECT_NE(Health::searching("x"), Health::failed("x"));
}

class SupervisorLifecycleTest : public SupervisorFixture {};

TEST_F(SupervisorLifecycleTest, BeforeTheFirstTickReadersSeeTheInitialPublication) {
  make(config({chain("Vox", "A", {1}, {1})}));
  const auto state = supervisor->published();
  // Nothing has ticked yet, so the publication still holds its initial values (meterHz 30, 128
  // buffer frames, no chains) rather than the configured chain, and publishMs stays 0.
  EXPECT_EQ(state.snapshot.health, Health::searching("starting up"));
  EXPECT_TRUE(state.snapshot.config.chains.empty());
  EXPECT_EQ(state.snapshot.config.meterHz, 30);
  EXPECT_EQ(state.snapshot.config.bufferFrames, std::optional<uint32_t>(128));
  EXPECT_TRUE(state.engines.empty());
  EXPECT_EQ(state.publishMs, 0);
}

TEST_F(SupervisorLifecycleTest, StartRunsTheChainsAndStopLeavesNothingRunning) {
  const auto a = addDevice("A", "Desk", 2, 2);
  run(config({chain("Vox", "A", {1}, {2})}));

  EXPECT_EQ(health(), Health::running("Desk"));
  EXPECT_TRUE(carries(a, 0, 1));
  EXPECT_EQ(supervisor->published().snapshot.health, Health::running("Desk"));
  // healthCalls counts announcements of the combined health: the start gives one, and the stop
  // below gives the second.
  EXPECT_EQ(healthCalls, 1);
  EXPECT_EQ(midi.clientNames(), std::vector<std::string>{"Vorlane"});

  supervisor->stop();
  settle();
  EXPECT_EQ(health(), Health::searching("stopped"));
  EXPECT_EQ(count("health: Searching — stopped"), 1u);
  EXPECT_EQ(healthCalls, 2);
  EXPECT_TRUE(runningKeys().empty());
  EXPECT_TRUE(deviceHealth().empty());
  EXPECT_FALSE(machine.isRunning(a));
  EXPECT_TRUE(midi.clientNames().empty());

  // No timer and no listener is left: a device that arrives is never taken up, and
  // the publication keeps its last value.
  const auto before = supervisor->published();
  addDevice("B", "Other", 2, 2);
  advance(5s, 500ms);
  EXPECT_EQ(health(), Health::searching("stopped"));
  EXPECT_EQ(supervisor->published().snapshot, before.snapshot);
}

// Each notice restarts the half-second wait. A pass timed from the first notice (0.2 s) would run
// at 0.7 s, but notices at 0.3 s and 0.4 s push it to 0.9 s, so nothing runs at 0.85 s.
TEST_F(SupervisorLifecycleTest, ABurstOfDeviceListNoticesEndsInOneReconcileHalfASecondAfterTheLast) {
  run(config({chain("Vox", "A", {1}, {1}, std::nullopt, "Desk")}));
  EXPECT_EQ(health(), Health::searching("Desk not present"));
  advance(200ms);  // t = 0.2 s

  const auto a = addDevice("A", "Desk", 2, 2);  // notice 1
  settle();
  advance(100ms);
  // An edit that changes nothing still raises a device-list notice.
  machine.changeDevice(a, [](sim::DeviceSetup&) {});  // notice 2
  settle();
  advance(100ms);
  machine.changeDevice(a, [](sim::DeviceSetup&) {});  // notice 3, t = 0.4 s
  settle();

  advance(450ms);  // 0.85 s: the first notice's pass would have run by now
  EXPECT_TRUE(runningKeys().empty());
  advance(50ms);  // 0.9 s: half a second after the third
  EXPECT_EQ(runningKeys(), std::vector<std::string>{"A"});
  // A single engine-up line shows the three notices were merged into one reconcile.
  EXPECT_EQ(count("engine up — Desk (2 in / 2 out @ 48000 Hz)"), 1u);
}

// The stall check runs on the two-second watchdog tick. The first tick records the count, the
// second finds it unchanged and counts one, and the third, still unchanged, stops the engine and
// logs the frozen count. The tick after that reconciles and starts it again.
TEST_F(SupervisorLifecycleTest, AnEngineWhoseCounterStandsStillOnThreeTicksIsRebuiltAndPlaysAgain) {
  const auto a = addDevice("A", "Desk", 2, 2);
  run(config({chain("Vox", "A", {1}, {1})}));
  advance(1900ms);  // the counter moves every step
  uint64_t frozen = 0;
  // The count is read on the supervisor's queue, the same count the stall line later reports.
  onQueue([&](DeviceSupervisor& s) { frozen = s.engines().at("A")->renderCount(); });
  machine.faults().setStalled(a, true);

  advance(2s);  // first tick (2 s): records the count
  advance(2s);  // second tick (4 s): counts one
  EXPECT_EQ(runningKeys(), std::vector<std::string>{"A"});
  EXPECT_EQ(countContaining("render stalled"), 0u);
  advance(2s);  // third tick (6 s): stops the engine
  EXPECT_TRUE(runningKeys().empty());
  const auto faults = logs.lines();
  EXPECT_NE(std::find(faults.begin(), faults.end(),
                      LogLine{"Engine", LogLevel::Fault,
                              "Desk render stalled at " + std::to_string(frozen) + " cycles — rebuilding"}),
            faults.end());

  machine.faults().setStalled(a, false);
  advance(2s);  // the next tick's reconcile starts it again
  EXPECT_EQ(runningKeys(), std::vector<std::string>{"A"});
  // carries takes zero-based indices, so the chain's channel 1 → 1 is carries(a, 0, 0).
  EXPECT_TRUE(carries(a, 0, 0));
  EXPECT_EQ(countContaining("render stalled"), 1u);
  EXPECT_EQ(health(), Health::running("Desk"));
}

// The stall flag flips in step with each two-second tick, so no two ticks in a row see the same
// count. The launch engine is therefore the only one ever started.
TEST_F(SupervisorLifecycleTest, ACounterThatMovesBetweenTicksNeverStopsTheEngine) {
  const auto a = addDevice("A", "Desk", 2, 2);
  run(config({chain("Vox", "A", {1}, {1})}));
  // Stalled for one tick interval at a time only: never two unchanged ticks in a row.
  for (int i = 0; i < 4; ++i) {
    machine.faults().setStalled(a, true);
    advance(2s);
    machine.faults().setStalled(a, false);
    advance(2s);
  }
  EXPECT_EQ(countContaining("render stalled"), 0u);
  EXPECT_EQ(count("engine up — Desk (2 in / 2 out @ 48000 Hz)"), 1u);
}

// Watchdog passes that find the same text neither log nor announce again. Removing the device
// changes the text, which is logged and announced once more.
TEST_F(SupervisorLifecycleTest, AnEqualHealthIsNotAnnouncedAndAChangedTextIs) {
  const auto a = addDevice("A", "Desk", 2, 2);
  machine.setAlive(a, false);
  run(config({chain("Vox", "A", {1}, {1}, std::nullopt, "Desk")}));
  EXPECT_EQ(health(), Health::searching("Desk present but not alive"));
  advance(6s, 500ms);  // three watchdog passes find the same
  EXPECT_EQ(count("health: Searching — Desk present but not alive"), 1u);
  EXPECT_EQ(healthCalls, 1);

  machine.removeDevice(a);
  advance(1s, 500ms);
  EXPECT_EQ(health(), Health::searching("Desk not present"));
  EXPECT_EQ(count("health: Searching — Desk not present"), 1u);
  EXPECT_EQ(healthCalls, 2);
}

TEST_F(SupervisorLifecycleTest, ADeviceThatLeavesAndReturnsUnderItsUIDResumesItsChains) {
  auto a = addDevice("A", "Desk", 2, 2);
  run(config({chain("Vox", "A", {1}, {2})}));
  ASSERT_TRUE(carries(a, 0, 1));

  machine.removeDevice(a);
  advance(1s);
  // Without a stored device name the text names the UID ("device A not present"); compare "Desk
  // not present" when the chain carries the name.
  EXPECT_EQ(health(), Health::searching("device A not present"));
  EXPECT_TRUE(runningKeys().empty());

  a = addDevice("A", "Desk", 2, 2);
  advance(1s);
  EXPECT_EQ(health(), Health::running("Desk"));
  EXPECT_TRUE(carries(a, 0, 1));
}

// Removed and re-added before the debounce ends, the device is a new object. The pass must start
// on it, which is why a second engine-up line appears.
TEST_F(SupervisorLifecycleTest, ADeviceReplacedWithinTheDebounceIsStartedOnTheNewObject) {
  auto a = addDevice("A", "Desk", 2, 2);
  run(config({chain("Vox", "A", {1}, {2})}));
  machine.removeDevice(a);
  a = addDevice("A", "Desk", 2, 2);
  advance(600ms);
  EXPECT_TRUE(carries(a, 0, 1));
  EXPECT_EQ(count("engine up — Desk (2 in / 2 out @ 48000 Hz)"), 2u);
}

}  // namespace
}  // namespace vorlane::testing_supervisor
