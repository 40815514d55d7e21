#include <gtest/gtest.h>

#include <cmath>

#include "sim_fixture.h"

namespace vorlane::platform::audio {
namespace {

using sim::SimMachine;
using testing::Passthrough;
using testing::SimFixture;

using SimOutputUnitTest = SimFixture;

std::vector<float> ramp(size_t n, float step) {
  std::vector<float> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = step * float(i + 1);
  return v;
}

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
    ASSERT_FLOAT_EQ(out0[i], 0.5f * 0.001f * float(i + 1)) << i;
    ASSERT_FLOAT_EQ(out1[i], 0.5f * -0.002f * float(i + 1)) << i;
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
  EXPECT_EQ(machine.cycleCount(dev), 4u) << "the device clock runs on without clients";
  EXPECT_EQ(unit->stop(), kNoErr) << "stopping twice is harmless";
}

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
  EXPECT_EQ(std::get<StreamFormat>(writes[3].value).formatFlags, 0x29u);
}

// Every way bring-up can fail ends in the status of the step that failed.
struct BringUpFault {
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
  EXPECT_FALSE(machine.isRunning(dev));
}

INSTANTIATE_TEST_SUITE_P(
    Faults, SimOutputUnitFaultTest,
    ::testing::Values(
        BringUpFault{"instance", [](SimMachine& m, ObjectID) { m.failOutputUnitInstances(-66748); }, -66748},
        BringUpFault{"currentDevice",
                     [](SimMachine& m, ObjectID) {
                       m.failUnitProperty(kUnitPropertyCurrentDevice, kUnitScopeGlobal, 0, kHardwareBadDeviceError);
                     },
                     kHardwareBadDeviceError},
        BringUpFault{"outputFormat",
                     [](SimMachine& m, ObjectID) {
                       m.failUnitProperty(kUnitPropertyStreamFormat, kUnitScopeInput, 0, -10851);
                     },
                     -10851},
        BringUpFault{"initialize", [](SimMachine& m, ObjectID) { m.failUnitInitialize(-10875); }, -10875},
        BringUpFault{"start", [](SimMachine& m, ObjectID) { m.failUnitStart(kHardwareNotRunningError); },
                     kHardwareNotRunningError},
        BringUpFault{"deviceStart", [](SimMachine& m, ObjectID d) { m.failDeviceStart(d, kDevicePermissionsError); },
                     kDevicePermissionsError},
        BringUpFault{"notAlive", [](SimMachine& m, ObjectID d) { m.setAlive(d, false); }, kHardwareNotRunningError},
        BringUpFault{"vanished", [](SimMachine& m, ObjectID d) { m.removeDevice(d); }, kHardwareBadDeviceError}),
    [](const auto& info) { return std::string(info.param.what); });

TEST_F(SimOutputUnitTest, MissingComponentIsNotFound) {
  machine.setHALComponentMissing(true);
  EXPECT_FALSE(machine.findComponent(0, {kComponentTypeOutput, kComponentSubTypeHALOutput,
                                         kComponentManufacturerApple, 0, 0}));
  machine.setHALComponentMissing(false);
  const auto found = machine.findComponent(0, {kComponentTypeOutput, kComponentSubTypeHALOutput, 0, 0, 0});
  ASSERT_TRUE(found);
  EXPECT_FALSE(machine.findComponent(*found, {kComponentTypeOutput, 0, 0, 0, 0})) << "only one HAL unit";
  EXPECT_FALSE(machine.findComponent(0, {fourCC("aufx"), 0, 0, 0, 0}));
}

TEST_F(SimOutputUnitTest, InstanceCanBeMissingWithoutAStatus) {
  machine.failOutputUnitInstances(kNoErr);
  std::unique_ptr<OutputUnit> unit;
  EXPECT_EQ(machine.newOutputUnit(*machine.findComponent(0, {kComponentTypeOutput, 0, 0, 0, 0}), unit), kNoErr);
  EXPECT_FALSE(unit);
}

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

TEST_F(SimOutputUnitTest, InputPullsFailForTheGivenCycles) {
  const ObjectID dev = addDevice({2}, {2}, 32);
  machine.setInputSignal(dev, 0, sim::Sine{1000, 0.5f});
  Passthrough client;
  std::unique_ptr<OutputUnit> unit;
  ASSERT_EQ(bringUp(dev, client, unit), kNoErr);
  machine.failInputPulls(dev, 2, kHardwareBadDeviceError);
  machine.runCycles(dev, 3);
  EXPECT_EQ(client.calls, 3);
  EXPECT_EQ(client.pullFailures, 2);
  EXPECT_EQ(client.lastPull, kNoErr);
  const auto out = machine.output(dev, 0);
  ASSERT_EQ(out.size(), 96u);
  for (size_t i = 0; i < 64; ++i) ASSERT_EQ(out[i], 0.0f) << "nothing played while the pull failed";
  EXPECT_GT(*std::max_element(out.begin() + 64, out.end()), 0.1f);
}

TEST_F(SimOutputUnitTest, StalledOrDeadDeviceStopsCallingButKeepsTime) {
  const ObjectID dev = addDevice({2}, {2});
  Passthrough client;
  std::unique_ptr<OutputUnit> unit;
  ASSERT_EQ(bringUp(dev, client, unit), kNoErr);

  machine.setStalled(dev, true);
  machine.runCycles(dev, 3);
  EXPECT_EQ(client.calls, 0);
  machine.setStalled(dev, false);
  machine.runCycles(dev, 1);
  EXPECT_EQ(client.calls, 1);

  machine.setAlive(dev, false);
  machine.runCycles(dev, 2);
  EXPECT_EQ(client.calls, 1);
  EXPECT_EQ(machine.cycleCount(dev), 6u);
}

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
  EXPECT_EQ(unit->render(&flags, TimeStamp{}, 1, 64, client.input.list()), kUnitErrCannotDoInCurrentContext);
}

TEST_F(SimOutputUnitTest, PullWithoutInputEnabledHasNoConnection) {
  const ObjectID dev = addDevice({2}, {2});
  Passthrough client;
  std::unique_ptr<OutputUnit> unit;
  ASSERT_EQ(bringUp(dev, client, unit, /*input=*/false), kNoErr);
  machine.runCycles(dev, 1);
  EXPECT_EQ(client.lastPull, kUnitErrNoConnection);
}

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
