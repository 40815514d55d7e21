// The simulated machine behaves as real hardware does where the engine and the
// supervisor depend on it: one cycle per device for all its clients, aggregates that
// follow their sub-devices by UID, overloads when a cycle runs late, failing pulls
// after a layout change, and cycles timed by a manual clock.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <numbers>

#include "platform/clock.h"
#include "platform/dispatch.h"
#include "sim_fixture.h"

namespace vorlane::platform::audio {
namespace {

using namespace std::chrono_literals;
using sim::SimMachine;
using testing::makeAggregate;
using testing::Passthrough;
using testing::SimFixture;

// Addresses read or listened to in several tests: the device's liveness and its processor overload
// notice, both in global scope on the main element.
constexpr PropertyAddress kAlive{kPropertyDeviceIsAlive, kScopeGlobal, kElementMain};
constexpr PropertyAddress kOverload{kPropertyProcessorOverload, kScopeGlobal, kElementMain};

// Builds the reference wave as a continuous generator would. Phase is kept in [0, 1) by fmod and
// advanced by hz / rate per sample, so 1000 Hz at 48000 steps 1/48 and repeats every 48 samples.
// All frames are made at once, giving the one unbroken wave that consecutive cycles must
// reproduce.
std::vector<float> sine(double hz, float amplitude, size_t n, double rate = 48000) {
  std::vector<float> x(n);
  double phase = 0;
  for (size_t i = 0; i < n; ++i) {
    x[i] = amplitude * float(std::sin(2 * std::numbers::pi * phase));
    phase = std::fmod(phase + hz / rate, 1.0);
  }
  return x;
}

class SimFidelityTest : public SimFixture {
 protected:
  // Listener callbacks are posted to this pumped queue and run only when deliver() pumps it, so
  // `heard` stays empty until then.
  std::shared_ptr<DispatchQueue> queue = DispatchQueue::createPumped("test.fidelity");
  // Every notice received, as the object listened to and the address changed, in delivery order; a
  // callback with several addresses adds one entry per address.
  std::vector<std::pair<ObjectID, PropertyAddress>> heard;

  // Fails the calling test through ASSERT_TRUE when the machine refuses the listener.
  void listen(ObjectID object, PropertyAddress address) {
    ASSERT_TRUE(machine
                    .addPropertyListener(object, address, queue,
                                         [this, object](auto changed) {
                                           for (const auto& a : changed) heard.emplace_back(object, a);
                                         })
                    .ok());
  }
  void deliver() { queue->runUntil([] { return true; }); }
  // Matches on object and selector only, so notices for that property in any scope count.
  size_t heardCount(ObjectID object, uint32_t selector) const {
    return size_t(std::count_if(heard.begin(), heard.end(),
                                [&](const auto& h) { return h.first == object && h.second.selector == selector; }));
  }
  // A failed read, as for an object the machine no longer knows, counts as not alive.
  bool alive(ObjectID device) {
    const auto read = machine.uint32Property(device, kAlive);
    return read.ok() && read.value != 0;
  }
};

// A plain chain on X and a split chain Y → X: both clients pass their input through
// (X's input 1 to X's output 1). One cycle of X serves both: the same, unbroken sine
// reaches each, and X plays their sum.
TEST_F(SimFidelityTest, DeviceInsideAnAggregateSharesOneCycleWithItsOwnClients) {
  // Each device has one stereo stream each way and 64-frame buffers; the aggregate's channels are
  // Y's two followed by X's two, so its channel 2 is X's first.
  const ObjectID y = addDevice({2}, {2}, 64), x = addDevice({2}, {2}, 64);
  const ObjectID pair = makeAggregate(machine, y, x);
  ASSERT_NE(pair, 0u);
  machine.setInputSignal(x, 0, sim::Sine{1000, 0.25f});
  machine.setInputSignal(y, 0, sim::Sine{300, 0.5f});
  Passthrough plain, split;
  std::unique_ptr<OutputUnit> plainUnit, splitUnit;
  ASSERT_EQ(bringUp(x, plain, plainUnit), kNoErr);
  ASSERT_EQ(bringUp(pair, split, splitUnit), kNoErr);

  // Running either X or the aggregate advances the other, so four cycles of each give eight
  // cycles, and eight callbacks, for every client and device.
  machine.runCycles(x, 4);
  machine.runCycles(pair, 4);
  EXPECT_EQ(plain.calls, 8);
  EXPECT_EQ(split.calls, 8);
  EXPECT_EQ(machine.cycleCount(x), 8u);
  EXPECT_EQ(machine.cycleCount(y), 8u) << "the aggregate runs its sub-devices in step";
  EXPECT_EQ(machine.cycleCount(pair), 8u);

  const auto expected = sine(1000, 0.25f, 8 * 64);
  const auto played = machine.output(x, 0);
  ASSERT_EQ(played.size(), expected.size());
  // X's output 0 gets its input 0 twice: once from the plain client, and once from the split
  // client through the aggregate's channel 2. Each sample is therefore 2 × 0.25 × sin, with no
  // cycle restarting the wave.
  for (size_t i = 0; i < played.size(); ++i) ASSERT_NEAR(played[i], 2 * expected[i], 1e-5f) << i;
  const auto ySine = sine(300, 0.5f, 8 * 64);
  const auto yPlayed = machine.output(y, 0);
  ASSERT_EQ(yPlayed.size(), ySine.size());
  // Y's output carries only the split client's copy of Y's 300 Hz input.
  for (size_t i = 0; i < yPlayed.size(); ++i) ASSERT_NEAR(yPlayed[i], ySine[i], 1e-5f) << i;
}

// The aggregate follows its sub-devices by UID: gone, it is dead and silent; back as
// a new object, it is alive and plays again, on the new device.
TEST_F(SimFidelityTest, AggregateLivesAgainWhenItsSubDeviceReturns) {
  const ObjectID y = addDevice({2}, {2}, 64), x = addDevice({2}, {2}, 64);
  const ObjectID pair = makeAggregate(machine, y, x);
  machine.setInputSignal(y, 1, sim::Sine{500, 0.5f});
  Passthrough split;
  std::unique_ptr<OutputUnit> unit;
  ASSERT_EQ(bringUp(pair, split, unit), kNoErr);
  listen(pair, kAlive);
  // Copied before removal so the same setup, with the same UID, can be added back.
  const auto xSetup = *machine.setup(x);

  ASSERT_TRUE(machine.removeDevice(x));
  EXPECT_FALSE(alive(pair));
  // With X gone the aggregate runs no cycles for its client.
  machine.runCycles(pair, 3);
  EXPECT_EQ(split.calls, 0);

  // Re-adding the same setup gives a new object ID but the same UID, which is what the aggregate
  // follows.
  const ObjectID back = machine.addDevice(xSetup);
  EXPECT_NE(back, x);
  EXPECT_TRUE(alive(pair));
  deliver();
  // Two notices on the aggregate's liveness: one on removal, one on return.
  EXPECT_EQ(heardCount(pair, kPropertyDeviceIsAlive), 2u) << "gone, then back";
  machine.runCycles(pair, 2);
  EXPECT_EQ(split.calls, 2);
  EXPECT_EQ(machine.cycleCount(back), 2u) << "the returned device runs in the aggregate's cycle";
  // The aggregate's input 2 (Y's second) is played on its output 2, Y's; its output 3
  // is the returned device's first.
  machine.pushInput(back, 0, std::vector<float>(64, 0.125f));
  machine.runCycles(pair, 1);
  // Output accumulates over cycles; its last frame comes from the cycle that played the pushed
  // block.
  const auto out = machine.output(back, 0);
  ASSERT_FALSE(out.empty());
  EXPECT_EQ(out.back(), 0.125f);
  EXPECT_EQ(machine.output(pair, 2), out) << "the aggregate's channels are the new device's";
}

// Y's own client keeps being called while X is stalled or dead; only the aggregate's client waits,
// and it resumes with the first cycle after X is alive again.
TEST_F(SimFidelityTest, StalledOrDeadSubDeviceSilencesTheAggregateOnly) {
  const ObjectID y = addDevice({2}, {2}, 64), x = addDevice({2}, {2}, 64);
  const ObjectID pair = makeAggregate(machine, y, x);
  Passthrough onY, split;
  std::unique_ptr<OutputUnit> yUnit, splitUnit;
  ASSERT_EQ(bringUp(y, onY, yUnit), kNoErr);
  ASSERT_EQ(bringUp(pair, split, splitUnit), kNoErr);
  machine.faults().setStalled(x, true);
  machine.runCycles(y, 2);
  EXPECT_EQ(onY.calls, 2);
  EXPECT_EQ(split.calls, 0);
  machine.faults().setStalled(x, false);
  machine.setAlive(x, false);
  EXPECT_FALSE(alive(pair));
  machine.runCycles(y, 2);
  EXPECT_EQ(onY.calls, 4);
  EXPECT_EQ(split.calls, 0);
  machine.setAlive(x, true);
  // One cycle of Y after revival is one callback for the aggregate's client.
  machine.runCycles(y, 1);
  EXPECT_EQ(split.calls, 1);
}

// After the device drops an input channel the unit was set up for, its pull fails and
// nothing old is played.
TEST_F(SimFidelityTest, PullFailsWhenTheLayoutDropsAnInputChannel) {
  const ObjectID dev = addDevice({2}, {2}, 32);
  // A nonzero signal on input channel 1, so a replayed old block would show in output channel 1.
  machine.setInputSignal(dev, 1, sim::Sine{1000, 0.5f});
  Passthrough client;
  std::unique_ptr<OutputUnit> unit;
  ASSERT_EQ(bringUp(dev, client, unit), kNoErr);
  machine.runCycles(dev, 1);
  ASSERT_EQ(client.lastPull, kNoErr);
  // Drops the second input channel while the unit stays set up for two.
  machine.changeDevice(dev, [](sim::DeviceSetup& s) { s.inputStreams = {1}; });
  // Clearing first leaves only the two cycles after the change in the output: 2 × 32 = 64 frames.
  machine.clearOutput(dev);
  machine.runCycles(dev, 2);
  EXPECT_EQ(client.lastPull, kUnitErrFormatNotSupported);
  EXPECT_EQ(client.pullFailures, 2);
  // Passthrough writes zeros on every channel when its pull fails, so silence here means nothing
  // stale came from the unit.
  EXPECT_EQ(machine.output(dev, 1), std::vector<float>(64, 0.0f)) << "the last block is not replayed";
}

// One parameter: `what` names the test instance, `change` edits the device's setup, and `notice`
// is the property notice that edit must post.
struct ChangeCase {
  const char* what;
  std::function<void(sim::DeviceSetup&)> change;
  PropertyAddress notice;
};

class SimChangeNoticeTest : public SimFidelityTest, public ::testing::WithParamInterface<ChangeCase> {};

TEST_P(SimChangeNoticeTest, ChangePostsItsPropertysNoticeAndTheDeviceList) {
  const ObjectID dev = addDevice({2}, {2}, 64);
  const ObjectID other = addDevice({2}, {2}, 64);
  const ObjectID pair = makeAggregate(machine, dev, other);
  const auto& c = GetParam();
  // Each address is listened to on both the device and the aggregate, so an extra or missing
  // notice shows in the comparisons below.
  for (const auto& address : {PropertyAddress{kPropertyName, kScopeGlobal, 0},
                              PropertyAddress{kPropertyNominalSampleRate, kScopeGlobal, 0},
                              PropertyAddress{kPropertyStreamConfiguration, kScopeInput, 0},
                              PropertyAddress{kPropertyStreamConfiguration, kScopeOutput, 0},
                              PropertyAddress{kPropertyBufferFrameSize, kScopeGlobal, 0}, kAlive}) {
    listen(dev, address);
    listen(pair, address);
  }
  listen(kSystemObject, {kPropertyDevices, kScopeGlobal, 0});
  ASSERT_TRUE(machine.changeDevice(dev, c.change));
  deliver();
  std::vector<PropertyAddress> onDevice, onPair;
  // Notices on the system object fall into onDevice, so the device's list is expected to end with
  // the device-list notice after the property's own.
  for (const auto& [object, address] : heard) (object == dev ? onDevice : object == pair ? onPair : onDevice).push_back(address);
  EXPECT_EQ(onDevice, (std::vector<PropertyAddress>{c.notice, {kPropertyDevices, kScopeGlobal, 0}}));
  // The aggregate takes its layout and rate from its (master) sub-device.
  if (c.notice.selector != kPropertyName && c.notice.selector != kPropertyBufferFrameSize) {
    EXPECT_EQ(onPair, std::vector<PropertyAddress>{c.notice});
  } else {
    EXPECT_TRUE(onPair.empty());
  }
}

// One instance per ChangeCase, named by its `what` field.
INSTANTIATE_TEST_SUITE_P(
    Changes, SimChangeNoticeTest,
    ::testing::Values(
        ChangeCase{"name", [](sim::DeviceSetup& s) { s.name = "Renamed"; }, {kPropertyName, kScopeGlobal, 0}},
        ChangeCase{"rate", [](sim::DeviceSetup& s) { s.sampleRate = 44100; }, {kPropertyNominalSampleRate, kScopeGlobal, 0}},
        ChangeCase{"inputs", [](sim::DeviceSetup& s) { s.inputStreams = {1}; },
                   {kPropertyStreamConfiguration, kScopeInput, 0}},
        ChangeCase{"outputs", [](sim::DeviceSetup& s) { s.outputStreams = {2, 2}; },
                   {kPropertyStreamConfiguration, kScopeOutput, 0}},
        ChangeCase{"buffer", [](sim::DeviceSetup& s) { s.bufferFrames = 256; }, {kPropertyBufferFrameSize, kScopeGlobal, 0}},
        ChangeCase{"alive", [](sim::DeviceSetup& s) { s.alive = false; }, kAlive}),
    [](const auto& info) { return std::string(info.param.what); });

// Cycles timed by a manual clock: due cycles run inside `advance`, one per period.
class SimManualClockTest : public SimFidelityTest {
 protected:
  // A second machine driven by this clock; the fixture's `machine` is not used by these tests.
  ManualClock clock;
  SimMachine timed{SimMachine::Timing::Manual, clock};

  ObjectID addTimed(uint32_t frames) {
    sim::DeviceSetup setup;
    // The UID counts devices already on `timed`, so each added device gets a distinct one.
    setup.uid = "timed" + std::to_string(timed.deviceIDs().size());
    setup.name = setup.uid;
    setup.inputStreams = {2};
    setup.outputStreams = {2};
    setup.bufferFrames = frames;
    return timed.addDevice(setup);
  }
};

TEST_F(SimManualClockTest, CyclesFollowTheClockAndAStallStopsTheClients) {
  const ObjectID dev = addTimed(480);  // 10 ms
  std::vector<uint64_t> hostTimes;
  auto proc = timed.createIOProc(dev, [&](const TimeStamp& now, const BufferList&, const TimeStamp&, BufferList&,
                                          const TimeStamp&) { hostTimes.push_back(now.hostTime); });
  // Time passing with no started client runs no cycles.
  clock.advance(1s);
  EXPECT_EQ(timed.cycleCount(dev), 0u) << "no client, no cycles";
  ASSERT_EQ(timed.startDevice(dev, proc.value), kNoErr);
  clock.advance(1s);
  // Started at 1 s, one second at 10 ms per cycle gives 100 calls.
  ASSERT_EQ(hostTimes.size(), 100u);
  // Each call's host time is the clock's position in Duration ticks at that cycle: the first falls
  // one period after the start, the last exactly at 2 s.
  EXPECT_EQ(hostTimes.front(), uint64_t(Duration(1s + 10ms).count()));
  EXPECT_EQ(hostTimes.back(), uint64_t(Duration(2s).count()));

  timed.faults().setStalled(dev, true);
  clock.advance(4s);
  EXPECT_EQ(hostTimes.size(), 100u) << "4 s without a call";
  // 100 cycles before the stall plus 400 during it give 500, though the client got none of the
  // 400.
  EXPECT_EQ(timed.cycleCount(dev), 500u) << "the device's clock went on";
  timed.faults().setStalled(dev, false);
  // Once the stall is lifted, the next period calls the client again.
  clock.advance(10ms);
  EXPECT_EQ(hostTimes.size(), 101u);

  ASSERT_EQ(timed.stopDevice(dev, proc.value), kNoErr);
  clock.advance(1s);
  // Stopping the only client stops the device's cycles too, so the count stays at 501.
  EXPECT_EQ(timed.cycleCount(dev), 501u);
}

TEST_F(SimManualClockTest, HeldUpCycleComesLateAndPostsAnOverload) {
  const ObjectID dev = addTimed(480);  // 10 ms
  auto q = DispatchQueue::createPumped("test.overload");
  int overloads = 0;
  // Overload notices arrive through q and are counted only when it is run.
  ASSERT_TRUE(timed.addPropertyListener(dev, kOverload, q, [&](auto) { ++overloads; }).ok());
  int calls = 0;
  auto proc = timed.createIOProc(
      dev, [&](const TimeStamp&, const BufferList&, const TimeStamp&, BufferList&, const TimeStamp&) { ++calls; });
  ASSERT_EQ(timed.startDevice(dev, proc.value), kNoErr);
  clock.advance(100ms);
  q->runUntil([] { return true; });
  EXPECT_EQ(calls, 10);
  EXPECT_EQ(overloads, 0) << "cycles on time";

  // Holds the next cycle for 55 ms, longer than five 10 ms periods.
  timed.faults().blockCycles(dev, 55ms);
  clock.advance(100ms);  // the held cycle at 110 ms ends at 165 ms; then 175, 185, 195
  q->runUntil([] { return true; });
  EXPECT_EQ(calls, 10 + 5);
  // A single overload notice for the held cycle, though it ran several periods late.
  EXPECT_EQ(overloads, 1);
}

TEST_F(SimManualClockTest, AggregateAndItsSubDevicesCycleTogether) {
  // Y is the aggregate's clock with 480 frames; X has half that.
  const ObjectID y = addTimed(480), x = addTimed(240);
  const ObjectID pair = makeAggregate(timed, y, x);
  int onX = 0, onPair = 0;
  auto px = timed.createIOProc(
      x, [&](const TimeStamp&, const BufferList&, const TimeStamp&, BufferList&, const TimeStamp&) { ++onX; });
  auto pp = timed.createIOProc(
      pair, [&](const TimeStamp&, const BufferList&, const TimeStamp&, BufferList&, const TimeStamp&) { ++onPair; });
  ASSERT_EQ(timed.startDevice(x, px.value), kNoErr);
  ASSERT_EQ(timed.startDevice(pair, pp.value), kNoErr);
  clock.advance(100ms);  // the group runs at its smallest buffer: 5 ms
  EXPECT_EQ(onX, 20);
  EXPECT_EQ(onPair, 20);
  // Y has no client of its own yet cycles with the group.
  EXPECT_EQ(timed.cycleCount(y), 20u);

  // The aggregate's buffer size is its sub-devices' too: 10 ms cycles from the next one.
  ASSERT_EQ(timed.setUInt32Property(pair, {kPropertyBufferFrameSize, kScopeGlobal, 0}, 480), kNoErr);
  // Setting the aggregate's buffer size set its sub-devices' too, as read back from X.
  EXPECT_EQ(timed.uint32Property(x, {kPropertyBufferFrameSize, kScopeGlobal, 0}).value, 480u);
  clock.advance(100ms);
  // 100 ms at 10 ms periods adds 10 calls to each client.
  EXPECT_EQ(onX, 30);
  EXPECT_EQ(onPair, 30);
}

}  // namespace
}  // namespace vorlane::platform::audio
