/*
 * Tests DeviceTap, which copies one input channel of a device into a SampleRing. The static
 * copyChannel is checked on hand-built buffer lists: channel numbers run on across buffers, and
 * missing data, a buffer shorter than one frame or a channel past the end yield nothing, with no
 * heap allocation. The machine tests drive a simulated device cycle by cycle: start registers an
 * IO procedure and starts the device, stop removes it, a failure names its step and status and
 * leaves no procedure, and a removed device is released quietly. Two further tests share a device
 * with a running AudioEngine and read a real-time device from the main thread.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

#include "audio/devices/audio_devices.h"
#include "audio/engine/audio_engine.h"
#include "curves/feed/device_tap.h"
#include "model/chain.h"
#include "model/config.h"
#include "platform/au/component_registry.h"
#include "platform/audio/buffer_list_storage.h"
#include "platform/dispatch.h"
#include "platform/sim/au/au_sim_components.h"
#include "platform/sim/audio/sim_machine.h"
#include "support/allocation_counter.h"
#include "support/chains.h"
#include "support/engine_environment.h"
#include "support/temp_home.h"
#include "support/wait_until.h"

namespace vorlane {
namespace {

namespace pa = platform::audio;
namespace sim = platform::sim;

// A buffer list of `channels` per buffer, sample value = buffer * 100 + frame * 10 + channel.
pa::BufferListStorage numbered(const std::vector<uint32_t>& channels, uint32_t frames) {
  // Each value tells where it came from: with channels {2, 8} and 3 frames, frame 2 of the second
  // buffer's channel 3 holds 1 * 100 + 2 * 10 + 3 = 123.
  pa::BufferListStorage storage(channels, frames);
  storage.setFrames(frames);
  for (uint32_t b = 0; b < channels.size(); ++b) {
    auto& buffer = storage.list()[b];
    for (uint32_t f = 0; f < frames; ++f)
      for (uint32_t c = 0; c < buffer.channels; ++c)
        buffer.samples()[f * buffer.channels + c] = float(b * 100 + f * 10 + c);
  }
  return storage;
}

// Takes everything the ring holds, so each check starts again from an empty ring.
std::vector<float> drain(SampleRing& ring) {
  std::vector<float> out(ring.count());
  ring.read(out.data(), out.size());
  return out;
}

TEST(DeviceTapTest, ChannelIsCountedAcrossBuffers) {
  // Channels 0 and 1 are in the first buffer and 2 to 9 in the second, so channel 5 is the second
  // buffer's channel 3, read at a stride of 8: 103, 113, 123.
  auto storage = numbered({2, 8}, 3);
  SampleRing ring(64);
  DeviceTap::copyChannel(storage.list(), 5, ring);
  EXPECT_EQ(drain(ring), (std::vector<float>{103, 113, 123})) << "second buffer, its channel 3, stride 8";
  DeviceTap::copyChannel(storage.list(), 1, ring);
  EXPECT_EQ(drain(ring), (std::vector<float>{1, 11, 21}));
  // Ten channels in all, numbered 0 to 9, so channel 10 matches no buffer.
  DeviceTap::copyChannel(storage.list(), 10, ring);
  EXPECT_TRUE(drain(ring).empty()) << "a channel beyond the inputs feeds nothing";
}

TEST(DeviceTapTest, BufferWithoutDataOrAFrameFeedsNothing) {
  auto storage = numbered({2, 2}, 4);
  SampleRing ring(64);
  // Channel 1 now lies in a buffer with no data pointer.
  storage.list()[0].data = nullptr;
  DeviceTap::copyChannel(storage.list(), 1, ring);
  EXPECT_TRUE(drain(ring).empty());
  // Channel 2 is the second buffer's channel 0, which still has its 4 frames.
  DeviceTap::copyChannel(storage.list(), 2, ring);
  EXPECT_EQ(drain(ring).size(), 4u) << "a later buffer still serves its own channels";
  storage.list()[1].byteSize = 7;  // less than one frame of two channels
  DeviceTap::copyChannel(storage.list(), 3, ring);
  EXPECT_TRUE(drain(ring).empty());
}

TEST(DeviceTapTest, IoBlockNeitherAllocatesNorFrees) {
  auto storage = numbered({2, 8}, 512);
  SampleRing ring;
  // The scope counts heap allocations and frees while it lives, so the eight copies must work only
  // with storage made beforehand.
  testing::AllocationScope scope;
  for (int cycle = 0; cycle < 8; ++cycle) DeviceTap::copyChannel(storage.list(), 5, ring);
  EXPECT_EQ(scope.allocations(), 0u);
  EXPECT_EQ(scope.frees(), 0u);
  // 8 cycles of 512 frames is 4096 samples, all of which fit in a default ring.
  EXPECT_EQ(ring.count(), 8u * 512);
}

class DeviceTapMachineTest : public ::testing::Test {
 protected:
  // With manual timing the device runs cycles only when runCycles is called, so each test decides
  // exactly how much audio the tap sees.
  sim::SimMachine machine{sim::SimMachine::Timing::Manual};
  // Handed to each tap, while the tests drain it directly.
  std::shared_ptr<SampleRing> ring = std::make_shared<SampleRing>();

  // Adds a device whose input streams have the given channel counts, with one stereo output and
  // `frames` per cycle, and returns its id.
  pa::ObjectID addDevice(const std::string& uid, std::vector<uint32_t> inputs, uint32_t frames = 480) {
    sim::DeviceSetup setup;
    setup.uid = uid;
    setup.name = uid + " Device";
    setup.inputStreams = std::move(inputs);
    setup.outputStreams = {2};
    setup.bufferFrames = frames;
    return machine.addDevice(setup);
  }
};

TEST_F(DeviceTapMachineTest, CopiesTheDeviceChannelEachCycle) {
  const auto device = addDevice("tap", {2, 2});
  // Channel 2 is the first channel of the second input stream.
  machine.setInputSignal(device, 2, sim::Sine{1000, 0.5f});
  DeviceTap tap(machine, device, 2, ring);
  ASSERT_EQ(tap.start(), std::nullopt);
  EXPECT_TRUE(machine.isRunning(device));
  machine.runCycles(device, 3);
  const auto samples = drain(*ring);
  // Three cycles of 480 frames, one sample per frame for the tapped channel.
  ASSERT_EQ(samples.size(), 3u * 480);
  float peak = 0;
  for (float s : samples) peak = std::max(peak, std::abs(s));
  EXPECT_NEAR(peak, 0.5f, 0.01f);
  tap.stop();
  // Stopping removes the tap's IO procedure from the device.
  EXPECT_EQ(machine.ioProcCount(device), 0u);
  machine.runCycles(device, 2);
  EXPECT_EQ(ring->count(), 0u) << "a stopped tap feeds nothing";
}

TEST_F(DeviceTapMachineTest, FailuresNameTheStepAndLeaveNoProcedure) {
  const auto device = addDevice("tap", {2});
  // The next IO procedure creation fails with this status, and start reports it under the step
  // name "IOProc".
  machine.faults().failIOProcCreation(pa::OSStatus(-50));
  DeviceTap refused(machine, device, 0, ring);
  EXPECT_EQ(refused.start(), "IOProc -50");
  // Clears the fault so the second tap gets past procedure creation and fails at the device start
  // instead.
  machine.faults().failIOProcCreation(std::nullopt);

  machine.faults().failDeviceStart(device, pa::OSStatus(1852797029));
  DeviceTap unstarted(machine, device, 0, ring);
  EXPECT_EQ(unstarted.start(), "start 1852797029");
  EXPECT_FALSE(unstarted.isRunning());
  // The procedure made before the failed start is removed again, so none is left on the device.
  EXPECT_EQ(machine.ioProcCount(device), 0u);
}

TEST_F(DeviceTapMachineTest, DeviceThatVanishesWhileTappedIsLetGo) {
  const auto device = addDevice("tap", {2});
  machine.setInputSignal(device, 0, sim::Sine{440, 0.5f});
  {
    DeviceTap tap(machine, device, 0, ring);
    ASSERT_EQ(tap.start(), std::nullopt);
    machine.runCycles(device, 1);
    // The device goes away while the tap is still started; the cycle run after that feeds nothing.
    ASSERT_TRUE(machine.removeDevice(device));
    machine.runCycles(device, 1);
  }  // the release stops a tap whose device is gone without complaint
  // Only the cycle before the removal reached the ring: 480 frames.
  EXPECT_EQ(ring->count(), 480u);
}

// A device that an engine already runs: the tap is a second client of the same
// device and sees the same input the engine plays through.
TEST_F(DeviceTapMachineTest, SharesTheDeviceWithARunningEngine) {
  testing::TempHome home;
  platform::ManualClock clock;
  auto mainQueue = platform::DispatchQueue::createPumped("main", clock);
  auto notices = platform::DispatchQueue::createPumped("notices", clock);
  AudioDevices devices{machine, clock, notices};
  platform::au::ComponentRegistry registry;
  sim::registerDefaultSimComponents(registry);

  // 256 frames are asked for here, but the cycle length used below is read back from the machine
  // after the engine has started.
  const auto device = addDevice("shared", {2}, 256);
  machine.setInputSignal(device, 0, sim::Sine{440, 0.5f});
  auto engine = std::make_shared<AudioEngine>(testing::engineEnvironment(machine, devices, clock, registry, mainQueue));
  Config config;
  config.chains = {testing::audioChain("Wire", "shared", {1}, {1})};
  const auto info = devices.info(device);
  ASSERT_TRUE(info);
  engine->start(*info, "shared", config);
  ASSERT_TRUE(engine->state().isRunning());

  DeviceTap tap(machine, device, 0, ring);
  ASSERT_EQ(tap.start(), std::nullopt);
  // The engine and the tap are both clients of the device, so each of the 8 cycles feeds the tap
  // and renders the engine's output.
  machine.runCycles(device, 8);

  const auto tapped = drain(*ring);
  const size_t cycle = machine.setup(device)->bufferFrames;  // as the engine asked for it
  ASSERT_EQ(tapped.size(), 8 * cycle);
  const auto played = machine.output(device, 0);
  // Output channel 0 collects what the engine played over all cycles; at least one whole cycle is
  // needed to compare.
  ASSERT_GE(played.size(), cycle);
  // The last cycle: what the tap copied is what the engine's wire played.
  const std::vector<float> lastPlayed(played.end() - long(cycle), played.end());
  const std::vector<float> lastTapped(tapped.end() - long(cycle), tapped.end());
  float peak = 0;
  for (size_t i = 0; i < cycle; ++i) {
    ASSERT_NEAR(lastTapped[i], lastPlayed[i], 1e-6f) << i;
    peak = std::max(peak, std::abs(lastTapped[i]));
  }
  // A peak above 0.1 rules out two silent buffers that match only because both are zero.
  EXPECT_GT(peak, 0.1f);
  EXPECT_GT(engine->renderCount(), 0u);
  tap.stop();
  engine->stop();
}

TEST(DeviceTapConcurrencyTest, RealTimeDeviceFeedsWhileTheMainThreadDrains) {
  // With real-time timing the simulated device runs its cycles on its own thread, so the ring is
  // written there while this thread reads it.
  sim::SimMachine machine{sim::SimMachine::Timing::RealTime};
  sim::DeviceSetup setup;
  setup.uid = "rt";
  setup.name = "RT";
  setup.inputStreams = {2};
  setup.outputStreams = {2};
  setup.bufferFrames = 256;
  const auto device = machine.addDevice(setup);
  machine.setInputSignal(device, 1, sim::Sine{440, 0.25f});
  auto ring = std::make_shared<SampleRing>();
  DeviceTap tap(machine, device, 1, ring);
  ASSERT_EQ(tap.start(), std::nullopt);
  std::vector<float> out(4096);
  size_t total = 0;
  // Each poll drains up to 4096 samples and adds them to the running total; WAIT_UNTIL calls it
  // again until it returns true.
  const auto aSecondRead = [&] {
    total += ring->read(out.data(), out.size());
    return total >= 48000;
  };
  WAIT_UNTIL(aSecondRead());
  tap.stop();
  EXPECT_GE(total, 48000u) << "a second of audio arrives from the device thread";
}

}  // namespace
}  // namespace vorlane
