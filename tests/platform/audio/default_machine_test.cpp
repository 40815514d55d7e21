/*
 * addDefaultDevices fills a SimMachine with three devices whose names contain "Sim": a 32-in,
 * 32-out network console at 48 kHz, a 2-in, 2-out USB device, and a device with outputs only. Each
 * device with inputs must carry an audible but unclipped signal on its first input. The
 * process-wide AudioHardware::system() must show the console as its first device.
 */
#include "platform/sim/audio/machine_default.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace vorlane::platform::audio {
namespace {

using sim::SimMachine;

TEST(DefaultMachineTest, OffersRecognisableClearlySimulatedDevices) {
  // With Manual timing, the test advances cycles itself through runCycles.
  SimMachine machine(SimMachine::Timing::Manual);
  sim::addDefaultDevices(machine);
  struct Row {
    std::string name;
    uint32_t ins, outs;
    double rate;
    uint32_t transport;
  };
  std::vector<Row> rows;
  for (ObjectID id : machine.deviceIDs()) {
    const auto setup = *machine.setup(id);
    rows.push_back({setup.name, setup.inputChannels(), setup.outputChannels(), setup.sampleRate, setup.transport});
    EXPECT_NE(setup.name.find("Sim"), std::string::npos) << setup.name;
  }
  // Rows follow the order deviceIDs gives.
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].ins, 32u);
  EXPECT_EQ(rows[0].outs, 32u);
  EXPECT_EQ(rows[0].rate, 48000);
  EXPECT_EQ(rows[0].transport, kTransportNetwork);
  EXPECT_EQ(rows[1].ins, 2u);
  EXPECT_EQ(rows[1].outs, 2u);
  EXPECT_EQ(rows[1].transport, kTransportUSB);
  EXPECT_EQ(rows[2].ins, 0u);
  EXPECT_GT(rows[2].outs, 0u);
}

TEST(DefaultMachineTest, FirstInputsCarryASteadySignal) {
  SimMachine machine(SimMachine::Timing::Manual);
  sim::addDefaultDevices(machine);
  for (ObjectID id : machine.deviceIDs()) {
    const auto setup = *machine.setup(id);
    if (setup.inputChannels() == 0) continue;
    float peak = 0;
    auto proc = machine.createIOProc(id, [&](const TimeStamp&, const BufferList& in, const TimeStamp&, BufferList&,
                                             const TimeStamp&) {
      const AudioBuffer& b = in[0];
      // byteSize / 4 / channels is the frame count; 2048 bytes over 2 channels gives 256 frames,
      // read at samples 0, 2, 4 and so on, which is the first channel of each frame.
      for (uint32_t f = 0; f < b.byteSize / 4 / b.channels; ++f)
        peak = std::max(peak, std::abs(b.samples()[f * b.channels]));
    });
    ASSERT_EQ(machine.startDevice(id, proc.value), kNoErr);
    machine.runCycles(id, 20);
    // A peak between 0.05 and 1 means a signal is present and stays below full scale.
    EXPECT_GT(peak, 0.05f) << setup.name;
    EXPECT_LT(peak, 1.0f) << setup.name;
    machine.stopDevice(id, proc.value);
  }
}

}  // namespace
}  // namespace vorlane::platform::audio

namespace vorlane::platform::audio {
namespace {

// The system hardware the process sees must be the default simulated machine, with the console
// listed first.
TEST(DefaultMachineTest, IsWhatTheProcessSees) {
  auto& hardware = AudioHardware::system();
  const auto ids = hardware.objectList(kSystemObject, {kPropertyDevices, kScopeGlobal, kElementMain});
  ASSERT_TRUE(ids.ok());
  ASSERT_FALSE(ids.value.empty());
  const auto name = hardware.stringProperty(ids.value[0], {kPropertyName, kScopeGlobal, kElementMain});
  EXPECT_EQ(name.value, "Sim Console 32x32");
}

}  // namespace
}  // namespace vorlane::platform::audio
