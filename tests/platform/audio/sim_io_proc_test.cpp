/*
 * Checks the simulated machine's raw IO procs below the output unit. Input reaches a proc as one
 * interleaved buffer per stream, with device channel numbers running across the streams in order.
 * Output written by a proc and by an output unit's client in the same cycle is summed. A proc runs
 * only between start and stop, and once destroyed cannot be started. Injected faults make creation
 * and start fail with the chosen status, and the signal generators give a periodic tone, a sine
 * and bounded noise.
 */
#include <gtest/gtest.h>

#include "sim_fixture.h"

namespace vorlane::platform::audio {
namespace {

using testing::Passthrough;
using testing::SimFixture;

using SimIOProcTest = SimFixture;

TEST_F(SimIOProcTest, InputArrivesInterleavedOneBufferPerStream) {
  const ObjectID dev = addDevice({2, 8}, {2}, 4);
  // The first stream holds channels 0 and 1 and the second 2 to 9, so channel 5 is the second
  // stream's index 3, read below at f * 8 + 3.
  machine.pushInput(dev, 5, {0.1f, 0.2f, 0.3f, 0.4f});  // second stream, its channel 3
  std::vector<float> taken;
  std::vector<std::pair<uint32_t, uint32_t>> shapes;
  auto proc = machine.createIOProc(dev, [&](const TimeStamp&, const BufferList& in, const TimeStamp&, BufferList&,
                                            const TimeStamp&) {
    for (const auto& b : in) shapes.emplace_back(b.channels, b.byteSize);
    const AudioBuffer& second = in[1];
    for (uint32_t f = 0; f < 4; ++f) taken.push_back(second.samples()[f * 8 + 3]);
  });
  ASSERT_TRUE(proc.ok());
  ASSERT_EQ(machine.startDevice(dev, proc.value), kNoErr);
  machine.runCycles(dev, 1);
  // byteSize is channels × frames × 4 bytes per float: 2 × 4 × 4 = 32 and 8 × 4 × 4 = 128.
  EXPECT_EQ(shapes, (std::vector<std::pair<uint32_t, uint32_t>>{{2, 2 * 4 * 4}, {8, 8 * 4 * 4}}));
  EXPECT_EQ(taken, (std::vector<float>{0.1f, 0.2f, 0.3f, 0.4f}));
}

TEST_F(SimIOProcTest, ProcAndOutputUnitOutputsAreSummed) {
  const ObjectID dev = addDevice({1}, {2}, 8);
  machine.pushInput(dev, 0, std::vector<float>(8, 0.25f));
  auto proc = machine.createIOProc(dev, [](const TimeStamp&, const BufferList&, const TimeStamp&, BufferList& out,
                                           const TimeStamp&) {
    // The single output stream has two interleaved channels, so even indices are channel 0.
    for (uint32_t f = 0; f < 8; ++f) out[0].samples()[f * 2] = 0.5f;  // channel 1 only
  });
  ASSERT_EQ(machine.startDevice(dev, proc.value), kNoErr);
  Passthrough client;
  std::unique_ptr<OutputUnit> unit;
  ASSERT_EQ(bringUp(dev, client, unit), kNoErr);
  machine.runCycles(dev, 1);
  // Channel 0 gets 0.5 from the proc plus 0.25 passed through from input 0; channel 1 gets zeros,
  // since the device has one input channel and Passthrough writes silence past it.
  EXPECT_EQ(machine.output(dev, 0), std::vector<float>(8, 0.75f));
  EXPECT_EQ(machine.output(dev, 1), std::vector<float>(8, 0.0f));
}

TEST_F(SimIOProcTest, StoppedProcIsNotCalledAndDestroyLeavesNone) {
  const ObjectID dev = addDevice({2}, {2});
  int calls = 0;
  auto proc = machine.createIOProc(
      dev, [&](const TimeStamp&, const BufferList&, const TimeStamp&, BufferList&, const TimeStamp&) { ++calls; });
  machine.runCycles(dev, 1);
  EXPECT_EQ(calls, 0) << "created but not started";
  ASSERT_EQ(machine.startDevice(dev, proc.value), kNoErr);
  machine.runCycles(dev, 2);
  ASSERT_EQ(machine.stopDevice(dev, proc.value), kNoErr);
  machine.runCycles(dev, 2);
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(machine.destroyIOProc(dev, proc.value), kNoErr);
  EXPECT_EQ(machine.ioProcCount(dev), 0u);
  // After destroy the proc's ID is unknown to the device.
  EXPECT_EQ(machine.startDevice(dev, proc.value), kHardwareIllegalOperationError);
}

TEST_F(SimIOProcTest, InjectedFailures) {
  const ObjectID dev = addDevice({2}, {2});
  const IOProc noop = [](const TimeStamp&, const BufferList&, const TimeStamp&, BufferList&, const TimeStamp&) {};

  machine.faults().failIOProcCreation(kHardwareBadDeviceError);
  EXPECT_EQ(machine.createIOProc(dev, noop).status, kHardwareBadDeviceError);
  // nullopt clears the injected creation failure, so the next create succeeds.
  machine.faults().failIOProcCreation(std::nullopt);

  auto proc = machine.createIOProc(dev, noop);
  ASSERT_TRUE(proc.ok());
  machine.faults().failDeviceStart(dev, kHardwareNotRunningError);
  EXPECT_EQ(machine.startDevice(dev, proc.value), kHardwareNotRunningError);
  // A failed start leaves the device not running.
  EXPECT_FALSE(machine.isRunning(dev));

  // An unknown device ID fails creation with the bad-device status.
  EXPECT_EQ(machine.createIOProc(4242, noop).status, kHardwareBadDeviceError);
}

TEST_F(SimIOProcTest, HarmonicToneRepeatsEveryPeriod) {
  const ObjectID dev = addDevice({3}, {1}, 480);
  machine.setInputSignal(dev, 0, sim::HarmonicTone{200, 0.5f, 8});  // 240 samples per period at 48 kHz
  machine.setInputSignal(dev, 1, sim::Sine{1000, 0.5f});
  machine.setInputSignal(dev, 2, sim::Noise{0.1f, 7});
  std::vector<std::vector<float>> seen(3);
  auto proc = machine.createIOProc(dev, [&](const TimeStamp&, const BufferList& in, const TimeStamp&, BufferList&,
                                            const TimeStamp&) {
    // One stream of three interleaved channels: channel c of frame f is at f * 3 + c.
    for (uint32_t f = 0; f < 480; ++f)
      for (uint32_t c = 0; c < 3; ++c) seen[c].push_back(in[0].samples()[f * 3 + c]);
  });
  ASSERT_EQ(machine.startDevice(dev, proc.value), kNoErr);
  machine.runCycles(dev, 10);

  const auto& tone = seen[0];
  float peak = 0;
  // Compares each sample with the one a period, 240 samples, later across the 4800 collected.
  for (size_t i = 0; i + 240 < tone.size(); ++i) {
    ASSERT_NEAR(tone[i], tone[i + 240], 1e-4f) << i;
    peak = std::max(peak, std::abs(tone[i]));
  }
  EXPECT_GT(peak, 0.1f);
  EXPECT_LE(peak, 0.5f);

  int crossings = 0;
  // Counts sign changes: 1000 Hz crosses zero twice per period, and 100 periods fit in 4800
  // samples at 48 kHz, giving about 200.
  for (size_t i = 1; i < seen[1].size(); ++i) crossings += (seen[1][i - 1] < 0) != (seen[1][i] < 0);
  EXPECT_NEAR(crossings, 200, 2) << "1 kHz over 0.1 s";

  // The noise stays within its 0.1 amplitude yet spans more than 0.1.
  const auto [lo, hi] = std::minmax_element(seen[2].begin(), seen[2].end());
  EXPECT_GE(*lo, -0.1f);
  EXPECT_LE(*hi, 0.1f);
  EXPECT_GT(*hi - *lo, 0.1f) << "noise is not constant";
}

}  // namespace
}  // namespace vorlane::platform::audio
