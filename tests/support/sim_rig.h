#pragma once

#include <memory>

#include "audio/devices/audio_devices.h"
#include "platform/clock.h"
#include "platform/dispatch.h"
#include "platform/log.h"
#include "platform/sim/audio/sim_machine.h"
#include "support/temp_home.h"

namespace vorlane::testing {

// What most tests stand on: a fresh home for the support folder, the log captured,
// a clock under the test's control, a main queue and a notice queue that the test
// pumps, a simulated machine whose devices cycle only when told, and the device
// list over it.
template <typename TestClock = platform::ManualClock>
struct SimRig {
  TempHome home;
  LogCapture logs;
  TestClock clock;
  std::shared_ptr<platform::DispatchQueue> mainQueue = platform::DispatchQueue::createPumped("test-main", clock);
  platform::sim::SimMachine machine{platform::sim::SimMachine::Timing::Manual};
  std::shared_ptr<platform::DispatchQueue> notices = platform::DispatchQueue::createPumped("test-notices", clock);
  AudioDevices devices{machine, clock, notices};
};

}  // namespace vorlane::testing
