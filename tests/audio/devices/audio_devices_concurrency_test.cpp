#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "audio/devices/aggregate_devices.h"
#include "audio/devices/audio_devices.h"
#include "platform/sim/audio/sim_machine.h"

namespace vorlane {
namespace {

using namespace platform::audio;

// Readers on several threads while other devices come and go and notices arrive on
// the list's own queue: the devices that stay are always listed whole, and nothing
// races. (A device that vanishes in the middle of a scan may be listed with defaults.)
TEST(AudioDevicesConcurrencyTest, ReadersSeeWholeListsWhileDevicesComeAndGo) {
  platform::sim::SimMachine machine(platform::sim::SimMachine::Timing::Manual);
  AudioDevices devices(machine, platform::Clock::system());
  for (int i = 0; i < 4; ++i) {
    platform::sim::DeviceSetup setup;
    setup.uid = "fixed" + std::to_string(i);
    setup.name = setup.uid;
    setup.inputStreams = {2};
    setup.outputStreams = {2};
    machine.addDevice(setup);
  }

  std::atomic<bool> done{false};
  std::atomic<int> broken{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 3; ++r) {
    readers.emplace_back([&] {
      while (!done) {
        int fixed = 0;
        for (const auto& d : devices.all()) {
          if (!d.uid.starts_with("fixed")) continue;
          ++fixed;
          if (d.inputChannels != 2 || d.outputChannels != 2 || d.name != d.uid) ++broken;
        }
        if (fixed != 4) ++broken;
      }
    });
  }
  for (int i = 0; i < 50; ++i) {
    platform::sim::DeviceSetup setup;
    setup.uid = "coming" + std::to_string(i);
    setup.name = setup.uid;
    setup.inputStreams = {2};
    setup.outputStreams = {2};
    const ObjectID id = machine.addDevice(setup);
    devices.find(setup.uid);
    machine.removeDevice(id);
  }
  done = true;
  for (auto& t : readers) t.join();
  EXPECT_EQ(broken.load(), 0);
}

}  // namespace
}  // namespace vorlane
