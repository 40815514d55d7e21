/*
 * Tests the simulated output unit. A unit made by the machine is set up through property writes,
 * initialized and started (the fixture's bringUp does this for a Passthrough client). After that,
 * each cycle from runCycles calls its render callback once with the device's buffer size. From
 * inside the callback, the client may pull the device input by calling render on the unit. The
 * tests follow the samples from pushed input to recorded output, and inject faults in the machine
 * to check each status a unit or a device can report.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <utility>

#include "sim_fixture.h"

namespace vorlane::platform::audio {
namespace {

using sim::SimMachine;
using testing::Passthrough;
using testing::SimFixture;

using SimOutputUnitTest = SimFixture;

// Starts at one step, not zero, so no sample of a nonzero ramp reads as silence: ramp(3, 0.5f) is
// {0.5, 1.0, 1.5}.
std::vector<float> ramp(size_t n, float step) {
  std::vector<float> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = step * float(i + 1);
  return v;
}

// 128 frames are pushed per input channel, and two 64-frame cycles consume all of them. For
// example, out0[9] should be 0.5 × 0.001 × 10 = 0.005.
TEST_F(SimOutputUnitTest, RendersEveryCycleWithTheDeviceInput) {
  const ObjectID dev = addDevice({2}, {2}, 64);
  machine.pushInput(dev, 0, ramp(128, 0.001f));
  machine.pushInput(dev, 1, ramp(128, -0.002f));
  Passthrough client;
  client.gain = 0.5f;
  std::unique_ptr<OutputUnit> unit;
  ASSERT_EQ(bringUp(dev, client, unit), kNoErr);
  EXPECT_TRUE(machine.isRunning(dev));

  machine.runCycles(dev, 2);
  EXPECT_EQ(client.calls, 2);
  EXPECT_EQ(client.lastFrames, 64u);
  const auto out0 = machine.output(dev, 0), out1 = machine.output(dev, 1);
  ASSERT_EQ(out0.size(), 128u);
  for (size_t i = 0; i < 128; ++i) {
    // FLOAT_EQ allows a few ulps, since the expected product is formed in a different order from
    // the input ramp.
    ASSERT_FLOAT_EQ(out0[i], 0.5f * 0.001f * float(i + 1)) << i;
    ASSERT_FLOAT_EQ(out1[i], 0.5f * -0.002f * float(i + 1)) << i;
  }
}

// The pull fills the buffers it is given, or lends the device's own for buffers
// without data; either way the client reads the same input.
class SimOutputUnitPullTest : public SimFixture, public ::testing::WithParamInterface<bool> {};

// Three channels, with input pushed only on 0 and 2; channel 1 has no signal and must come out as
// exact zeros in both modes.
TEST_P(SimOutputUnitPullTest, ClientReadsTheDeviceInputCopiedOrLent) {
  const ObjectID dev = addDevice({3}, {3}, 64);
  machine.pushInput(dev, 0, ramp(128, 0.001f));
  machine.pushInput(dev, 2, ramp(128, -0.003f));
  Passthrough client;
  client.lend = GetParam();
  client.gain = 0.5f;
  std::unique_ptr<OutputUnit> unit;
  ASSERT_EQ(bringUp(dev, client, unit), kNoErr);
  machine.runCycles(dev, 2);
  ASSERT_EQ(client.pullFailures, 0);
  const auto out0 = machine.output(dev, 0), out1 = machine.output(dev, 1), out2 = machine.output(dev, 2);
  ASSERT_EQ(out0.size(), 128u);
  for (size_t i = 0; i < 128; ++i) {
    // The expected value is formed as the ramp value first and then the gain, so exact equality is
    // used here.
    ASSERT_EQ(out0[i], 0.5f * (0.001f * float(i + 1))) << i;
    ASSERT_EQ(out1[i], 0.0f) << "a channel without a signal is silent " << i;
    ASSERT_EQ(out2[i], 0.5f * (-0.003f * float(i + 1))) << i;
  }
  // After the pull, the first input buffer holds exactly one cycle: 64 frames of float.
  EXPECT_EQ(client.input.list()[0].byteSize, 64u * sizeof(float));
}

// Names the two instantiations "lent" and "copied" after the bool parameter.
INSTANTIATE_TEST_SUITE_P(CopiedOrLent, SimOutputUnitPullTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "lent" : "copied"; });

// Two clients of one device that pull without buffers read the device's one input
// buffer: nothing is copied, and what each reads is the cycle's input.
TEST_F(SimOutputUnitTest, LentInputIsTheDevicesOwnBufferForEveryClient) {
  // 32-frame buffers, with input only on channel 1; both units are bound to this one device.
  const ObjectID dev = addDevice({2}, {2}, 32);
  machine.pushInput(dev, 1, ramp(32, 0.01f));
  struct Lender {
    OutputUnit* unit = nullptr;
    AudioBuffer buffers[2];
    const void* seen[2] = {nullptr, nullptr};
    uint32_t bytes[2] = {0, 0};
    float samples[32] = {};
    OSStatus status = -1;
    // Before each pull, resets both buffers to no data and zero size, which asks the unit to lend
    // the device's own buffers. It records the pointer and size that come back, copies channel 1
    // only when the pull succeeded, and writes silence as its own output.
    static OSStatus render(void* context, RenderFlags* flags, const TimeStamp* time, uint32_t, uint32_t frames,
                           BufferList* io) {
      auto* self = static_cast<Lender*>(context);
      self->buffers[0] = self->buffers[1] = AudioBuffer{1, 0, nullptr};
      BufferList list{self->buffers, 2};
      // Pulls input element 1 from inside the callback, the only place where render is accepted
      // (see PullOnlyFromInsideTheCallback).
      self->status = self->unit->render(flags, *time, 1, frames, list);
      for (int c = 0; c < 2; ++c) {
        self->seen[c] = list[c].data;
        self->bytes[c] = list[c].byteSize;
      }
      if (self->status == kNoErr) std::copy_n(list[1].samples(), frames, self->samples);
      for (AudioBuffer& b : *io) std::fill_n(b.samples(), frames, 0.0f);
      return kNoErr;
    }
  } first, second;
  std::unique_ptr<OutputUnit> units[2];
  // Both units get the same setup. Input must be enabled on element 1, or the pull fails with no
  // connection (see PullWithoutInputEnabledHasNoConnection).
  for (auto [client, unit] : {std::pair{&first, &units[0]}, std::pair{&second, &units[1]}}) {
    ASSERT_EQ(machine.newOutputUnit(1, *unit), kNoErr);
    client->unit = unit->get();
    ASSERT_EQ((*unit)->setProperty(kUnitPropertyEnableIO, kUnitScopeInput, 1, uint32_t(1)), kNoErr);
    ASSERT_EQ((*unit)->setProperty(kUnitPropertyCurrentDevice, kUnitScopeGlobal, 0, dev), kNoErr);
    ASSERT_EQ((*unit)->setProperty(kUnitPropertyStreamFormat, kUnitScopeOutput, 1,
                                   StreamFormat::floatNonInterleaved(48000, 2)),
              kNoErr);
    ASSERT_EQ((*unit)->setProperty(kUnitPropertySetRenderCallback, kUnitScopeInput, 0,
                                   RenderCallback{&Lender::render, client}),
              kNoErr);
    ASSERT_EQ((*unit)->initialize(), kNoErr);
    ASSERT_EQ((*unit)->start(), kNoErr);
  }
  machine.runCycles(dev, 1);
  for (const Lender* client : {&first, &second}) {
    ASSERT_EQ(client->status, kNoErr);
    for (int c = 0; c < 2; ++c) {
      EXPECT_NE(client->seen[c], nullptr);
      EXPECT_EQ(client->bytes[c], 32u * sizeof(float));
    }
    for (int i = 0; i < 32; ++i) ASSERT_EQ(client->samples[i], 0.01f * float(i + 1)) << i;
  }
  // Equal pointers across the two clients show that the same device buffer was lent to both, with
  // no per-client copy.
  EXPECT_EQ(first.seen[0], second.seen[0]);
  EXPECT_EQ(first.seen[1], second.seen[1]);
}

// A real unit's buffers hold whatever they held before: the callback finds no
// silence, and what it leaves unwritten is played as it is.
TEST_F(SimOutputUnitTest, CallbackGetsStaleBuffersAndUnwrittenSamplesPlay) {
  // No input streams, two output channels, 64 frames per cycle.
  const ObjectID dev = addDevice({}, {2}, 64);
  struct Half {
    std::vector<float> found;  // every sample of every buffer, on entry, all cycles
    std::vector<float> own = std::vector<float>(64, 0.25f);
    int calls = 0;
    static OSStatus render(void* context, RenderFlags*, const TimeStamp*, uint32_t, uint32_t frames, BufferList* io) {
      auto* self = static_cast<Half*>(context);
      // Records every sample before writing any, so what the unit left in the buffers from earlier
      // is what gets checked.
      for (const AudioBuffer& b : *io) self->found.insert(self->found.end(), b.samples(), b.samples() + frames);
      // Output 0: its first half only; output 1: pointed at the client's own samples.
      std::fill_n((*io)[0].samples(), frames / 2, -0.5f);
      (*io)[1].data = self->own.data();
      ++self->calls;
      return kNoErr;
    }
  } client;
  std::unique_ptr<OutputUnit> unit;
  ASSERT_EQ(machine.newOutputUnit(1, unit), kNoErr);
  ASSERT_EQ(unit->setProperty(kUnitPropertyCurrentDevice, kUnitScopeGlobal, 0, dev), kNoErr);
  ASSERT_EQ(unit->setProperty(kUnitPropertySetRenderCallback, kUnitScopeInput, 0, RenderCallback{&Half::render, &client}),
            kNoErr);
  ASSERT_EQ(unit->initialize(), kNoErr);
  ASSERT_EQ(unit->start(), kNoErr);
  machine.runCycles(dev, 2);

  ASSERT_EQ(client.calls, 2);
  // 2 cycles × 2 buffers × 64 frames = 256 samples seen on entry.
  ASSERT_EQ(client.found.size(), 2u * 2 * 64);
  for (size_t i = 0; i < client.found.size(); ++i)
    ASSERT_EQ(client.found[i], sim::kStaleOutputSample) << "not silent, on every cycle: " << i;
  // The unit reads through the replaced pointer and writes nothing into the client's samples.
  EXPECT_EQ(client.own, std::vector<float>(64, 0.25f)) << "a buffer the client lent is only read";
  const auto out0 = machine.output(dev, 0), out1 = machine.output(dev, 1);
  ASSERT_EQ(out0.size(), 128u);
  for (size_t i = 0; i < 128; ++i) {
    // i % 64 is the frame within a cycle. The first 32 frames were written, the rest kept the
    // stale value. For example, i = 70 is frame 6 of the second cycle and gives -0.5; i = 100 is
    // frame 36 and gives stale.
    ASSERT_EQ(out0[i], i % 64 < 32 ? -0.5f : sim::kStaleOutputSample) << i;
    ASSERT_EQ(out1[i], 0.25f) << i;
  }
}

TEST_F(SimOutputUnitTest, StoppedUnitIsNotCalledAgain) {
  const ObjectID dev = addDevice({2}, {2});
  Passthrough client;
  std::unique_ptr<OutputUnit> unit;
  ASSERT_EQ(bringUp(dev, client, unit), kNoErr);
  machine.runCycles(dev, 1);
  EXPECT_EQ(unit->stop(), kNoErr);
  machine.runCycles(dev, 3);
  EXPECT_EQ(client.calls, 1);
  EXPECT_FALSE(machine.isRunning(dev));
  // 1 cycle before the stop plus 3 after gives 4; the cycle count goes on rising while no client
  // is called.
  EXPECT_EQ(machine.cycleCount(dev), 4u) << "the device clock runs on without clients";
  EXPECT_EQ(unit->stop(), kNoErr) << "stopping twice is harmless";
}

// Dropping the only owner detaches the unit: the count falls from 1 to 0, and the later cycles
// call nobody.
TEST_F(SimOutputUnitTest, DisposedUnitLeavesTheDevice) {
  const ObjectID dev = addDevice({2}, {2});
  Passthrough client;
  std::unique_ptr<OutputUnit> unit;
  ASSERT_EQ(bringUp(dev, client, unit), kNoErr);
  EXPECT_EQ(machine.outputUnitCount(), 1u);
  unit.reset();
  machine.runCycles(dev, 2);
  EXPECT_EQ(client.calls, 0);
  EXPECT_EQ(machine.outputUnitCount(), 0u);
}

// With input=false, bringUp still writes EnableIO on input element 1, but with value 0. The format
// comes from the device: 44100 Hz and 2 channels, matching its two outputs rather than its four
// inputs.
TEST_F(SimOutputUnitTest, RecordsThePropertyWritesInOrder) {
  const ObjectID dev = addDevice({4}, {2}, 64, 44100);
  Passthrough client;
  std::unique_ptr<OutputUnit> unit;
  ASSERT_EQ(bringUp(dev, client, unit, /*input=*/false), kNoErr);
  const auto writes = machine.unitWrites();
  std::vector<std::tuple<uint32_t, uint32_t, uint32_t>> where;
  for (const auto& w : writes) where.emplace_back(w.property, w.scope, w.element);
  EXPECT_EQ(where, (std::vector<std::tuple<uint32_t, uint32_t, uint32_t>>{
                       {kUnitPropertyEnableIO, kUnitScopeInput, 1},
                       {kUnitPropertyEnableIO, kUnitScopeOutput, 0},
                       {kUnitPropertyCurrentDevice, kUnitScopeGlobal, 0},
                       {kUnitPropertyStreamFormat, kUnitScopeInput, 0},
                       {kUnitPropertyMaximumFramesPerSlice, kUnitScopeGlobal, 0},
                       {kUnitPropertySetRenderCallback, kUnitScopeInput, 0}}));
  EXPECT_EQ(writes[0].value, UnitPropertyValue(uint32_t(0)));
  EXPECT_EQ(writes[3].value, UnitPropertyValue(StreamFormat::floatNonInterleaved(44100, 2)));
  // Pins the exact flag bits that floatNonInterleaved produces, so any change to them shows up
  // here.
  EXPECT_EQ(std::get<StreamFormat>(writes[3].value).formatFlags, 0x29u);
}

// Every way bring-up can fail ends in the status of the step that failed.
struct BringUpFault {
  // The name of the instantiation. `inject` runs against the fresh device before bringUp, and
  // `expected` is the status bringUp must return.
  const char* what;
  std::function<void(SimMachine&, ObjectID)> inject;
  OSStatus expected;
};

class SimOutputUnitFaultTest : public SimFixture, public ::testing::WithParamInterface<BringUpFault> {};

TEST_P(SimOutputUnitFaultTest, FailsWithTheStatus) {
  const ObjectID dev = addDevice({2}, {2});
  GetParam().inject(machine, dev);
  Passthrough client;
  std::unique_ptr<OutputUnit> unit;
  EXPECT_EQ(bringUp(dev, client, unit), GetParam().expected);
  // Whatever step failed, the device must not be left running.
  EXPECT_FALSE(machine.isRunning(dev));
}

// Each case breaks exactly one step. Two of them break the device instead: a dead device gives
// not-running, and a removed one gives bad device.
INSTANTIATE_TEST_SUITE_P(
    Faults, SimOutputUnitFaultTest,
    ::testing::Values(
        BringUpFault{"instance", [](SimMachine& m, ObjectID) { m.faults().failOutputUnitInstances(-66748); }, -66748},
        BringUpFault{"currentDevice",
                     [](SimMachine& m, ObjectID) {
                       m.faults().failUnitProperty(kUnitPropertyCurrentDevice, kUnitScopeGlobal, 0, kHardwareBadDeviceError);
                     },
                     kHardwareBadDeviceError},
        BringUpFault{"outputFormat",
                     [](SimMachine& m, ObjectID) {
                       m.faults().failUnitProperty(kUnitPropertyStreamFormat, kUnitScopeInput, 0, -10851);
                     },
                     -10851},
        BringUpFault{"initialize", [](SimMachine& m, ObjectID) { m.faults().failUnitInitialize(-10875); }, -10875},
        BringUpFault{"start", [](SimMachine& m, ObjectID) { m.faults().failUnitStart(kHardwareNotRunningError); },
                     kHardwareNotRunningError},
        BringUpFault{"deviceStart", [](SimMachine& m, ObjectID d) { m.faults().failDeviceStart(d, kDevicePermissionsError); },
                     kDevicePermissionsError},
        BringUpFault{"notAlive", [](SimMachine& m, ObjectID d) { m.setAlive(d, false); }, kHardwareNotRunningError},
        BringUpFault{"vanished", [](SimMachine& m, ObjectID d) { m.removeDevice(d); }, kHardwareBadDeviceError}),
    [](const auto& info) { return std::string(info.param.what); });

// While it is hidden, the HAL output unit cannot be found. Searching from the found component
// finds no other, so there is one. Zero fields match anything, which is why a type-only
// description still finds it at 376.
TEST_F(SimOutputUnitTest, MissingComponentIsNotFound) {
  machine.faults().setHALComponentMissing(true);
  EXPECT_FALSE(machine.findComponent(0, {kComponentTypeOutput, kComponentSubTypeHALOutput,
                                         kComponentManufacturerApple, 0, 0}));
  machine.faults().setHALComponentMissing(false);
  const auto found = machine.findComponent(0, {kComponentTypeOutput, kComponentSubTypeHALOutput, 0, 0, 0});
  ASSERT_TRUE(found);
  EXPECT_FALSE(machine.findComponent(*found, {kComponentTypeOutput, 0, 0, 0, 0})) << "only one HAL unit";
  EXPECT_FALSE(machine.findComponent(0, {fourCC("aufx"), 0, 0, 0, 0}));
}

// Creation can report no error and still produce no unit, so callers must check the pointer as
// well as the status.
TEST_F(SimOutputUnitTest, InstanceCanBeMissingWithoutAStatus) {
  machine.faults().failOutputUnitInstances(kNoErr);
  std::unique_ptr<OutputUnit> unit;
  EXPECT_EQ(machine.newOutputUnit(*machine.findComponent(0, {kComponentTypeOutput, 0, 0, 0, 0}), unit), kNoErr);
  EXPECT_FALSE(unit);
}

// The device runs at 48000 Hz with 2 channels. Another rate, another channel count, an unknown
// device id, and a value of the wrong type for EnableIO are each refused with their own status.
TEST_F(SimOutputUnitTest, RejectsAFormatTheDeviceCannotCarry) {
  const ObjectID dev = addDevice({2}, {2}, 64, 48000);
  std::unique_ptr<OutputUnit> unit;
  ASSERT_EQ(machine.newOutputUnit(1, unit), kNoErr);
  ASSERT_EQ(unit->setProperty(kUnitPropertyCurrentDevice, kUnitScopeGlobal, 0, dev), kNoErr);
  EXPECT_EQ(unit->setProperty(kUnitPropertyStreamFormat, kUnitScopeInput, 0, StreamFormat::floatNonInterleaved(44100, 2)),
            kUnitErrFormatNotSupported);
  EXPECT_EQ(unit->setProperty(kUnitPropertyStreamFormat, kUnitScopeInput, 0, StreamFormat::floatNonInterleaved(48000, 3)),
            kUnitErrFormatNotSupported);
  EXPECT_EQ(unit->setProperty(kUnitPropertyCurrentDevice, kUnitScopeGlobal, 0, uint32_t(9999)), kHardwareBadDeviceError);
  EXPECT_EQ(unit->setProperty(kUnitPropertyEnableIO, kUnitScopeInput, 1, StreamFormat{}), kUnitErrInvalidPropertyValue);
}

// Three 32-frame cycles give 96 samples. The first two pulls fail, yet the client is still called,
// and its output for those 64 frames is silence. Only the third cycle carries the signal.
TEST_F(SimOutputUnitTest, InputPullsFailForTheGivenCycles) {
  const ObjectID dev = addDevice({2}, {2}, 32);
  machine.setInputSignal(dev, 0, sim::Sine{1000, 0.5f});
  Passthrough client;
  std::unique_ptr<OutputUnit> unit;
  ASSERT_EQ(bringUp(dev, client, unit), kNoErr);
  machine.faults().failInputPulls(dev, 2, kHardwareBadDeviceError);
  machine.runCycles(dev, 3);
  EXPECT_EQ(client.calls, 3);
  EXPECT_EQ(client.pullFailures, 2);
  EXPECT_EQ(client.lastPull, kNoErr);
  const auto out = machine.output(dev, 0);
  ASSERT_EQ(out.size(), 96u);
  for (size_t i = 0; i < 64; ++i) ASSERT_EQ(out[i], 0.0f) << "nothing played while the pull failed";
  EXPECT_GT(*std::max_element(out.begin() + 64, out.end()), 0.1f);
}

// Stalled and dead cycles call no client, but all of them count: 3 + 1 + 2 = 6.
TEST_F(SimOutputUnitTest, StalledOrDeadDeviceStopsCallingButKeepsTime) {
  const ObjectID dev = addDevice({2}, {2});
  Passthrough client;
  std::unique_ptr<OutputUnit> unit;
  ASSERT_EQ(bringUp(dev, client, unit), kNoErr);

  machine.faults().setStalled(dev, true);
  machine.runCycles(dev, 3);
  EXPECT_EQ(client.calls, 0);
  machine.faults().setStalled(dev, false);
  machine.runCycles(dev, 1);
  EXPECT_EQ(client.calls, 1);

  machine.setAlive(dev, false);
  machine.runCycles(dev, 2);
  EXPECT_EQ(client.calls, 1);
  EXPECT_EQ(machine.cycleCount(dev), 6u);
}

// After removal, no callbacks come, reads on the old id fail with bad object, and stop still
// returns no error.
TEST_F(SimOutputUnitTest, VanishedDeviceStopsItsIOAndReadsFail) {
  const ObjectID dev = addDevice({2}, {2});
  Passthrough client;
  std::unique_ptr<OutputUnit> unit;
  ASSERT_EQ(bringUp(dev, client, unit), kNoErr);
  ASSERT_TRUE(machine.removeDevice(dev));
  machine.runCycles(dev, 2);
  EXPECT_EQ(client.calls, 0);
  EXPECT_EQ(machine.stringProperty(dev, {kPropertyDeviceUID, kScopeGlobal, 0}).status, kHardwareBadObjectError);
  EXPECT_EQ(unit->stop(), kNoErr);
}

TEST_F(SimOutputUnitTest, PullOnlyFromInsideTheCallback) {
  const ObjectID dev = addDevice({2}, {2});
  Passthrough client;
  std::unique_ptr<OutputUnit> unit;
  ASSERT_EQ(bringUp(dev, client, unit), kNoErr);
  RenderFlags flags = 0;
  // Called from the test thread, outside any callback, so the pull is refused with a status, not
  // run.
  EXPECT_EQ(unit->render(&flags, TimeStamp{}, 1, 64, client.input.list()), kUnitErrCannotDoInCurrentContext);
}

TEST_F(SimOutputUnitTest, PullWithoutInputEnabledHasNoConnection) {
  const ObjectID dev = addDevice({2}, {2});
  Passthrough client;
  std::unique_ptr<OutputUnit> unit;
  ASSERT_EQ(bringUp(dev, client, unit, /*input=*/false), kNoErr);
  machine.runCycles(dev, 1);
  // With input disabled, the pull made inside the callback reports no connection, and the client
  // keeps that as lastPull.
  EXPECT_EQ(client.lastPull, kUnitErrNoConnection);
}

// Starts at 256 frames. A request for 64 is granted as 128, and both the read-back and the next
// cycle's frame count show 128, while the cycle before the request still had 256.
TEST_F(SimOutputUnitTest, GrantedBufferSizeAppliesFromTheNextCycle) {
  platform::sim::DeviceSetup setup;
  setup.uid = "d";
  setup.inputStreams = {1};
  setup.outputStreams = {1};
  setup.bufferFrames = 256;
  setup.grant = {128, 1024, true};
  const ObjectID dev = machine.addDevice(setup);
  Passthrough client;
  std::unique_ptr<OutputUnit> unit;
  ASSERT_EQ(bringUp(dev, client, unit), kNoErr);
  machine.runCycles(dev, 1);
  EXPECT_EQ(client.lastFrames, 256u);
  ASSERT_EQ(machine.setUInt32Property(dev, {kPropertyBufferFrameSize, kScopeGlobal, 0}, 64), kNoErr);
  EXPECT_EQ(machine.uint32Property(dev, {kPropertyBufferFrameSize, kScopeGlobal, 0}).value, 128u);
  machine.runCycles(dev, 1);
  EXPECT_EQ(client.lastFrames, 128u);
}

}  // namespace
}  // namespace vorlane::platform::audio
