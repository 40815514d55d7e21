#pragma once

// A device supervisor over four simulated devices of 32 channels ("DEV0"…"DEV3") that
// do not render, with its timers on a manual clock that never moves, so only the
// benchmark drives it; config.json goes to a scratch home.

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "audio/devices/audio_devices.h"
#include "platform/au/component_registry.h"
#include "platform/clock.h"
#include "platform/dispatch.h"
#include "platform/sim/au/au_sim_components.h"
#include "platform/sim/audio/sim_machine.h"
#include "platform/sim/midi/midi_sim_system.h"
#include "supervisor/device_supervisor.h"
#include "support/chains.h"
#include "support/engine_environment.h"

namespace vorlane::bench {

inline void useScratchHome() {
  static const bool done = [] {
    char pattern[] = "/tmp/vorlane-bench-XXXXXX";
    if (const char* home = mkdtemp(pattern)) {
      setenv("HOME", home, 1);
      setenv("XDG_DATA_HOME", (std::string(home) + "/.local/share").c_str(), 1);
    }
    return true;
  }();
  (void)done;
}

// `chains` chains spread over the four devices, one channel each; every other one (up
// to `tuned`) runs the simulated pitch corrector, the rest are wires.
inline Config spreadChains(int chains, int tuned) {
  Config config;
  config.bufferFrames = std::nullopt;
  int withPlugin = 0;
  for (int i = 0; i < chains; ++i) {
    const int channel = i / 4 + 1;
    std::optional<std::string> plugin;
    if (i % 2 == 0 && withPlugin < tuned) {
      plugin = "Sim Tune (m)";
      ++withPlugin;
    }
    config.chains.push_back(vorlane::testing::audioChain("Chain " + std::to_string(i), "DEV" + std::to_string(i % 4),
                                                         {channel}, {channel}, plugin));
  }
  return config;
}

struct SupervisorBenchRig {
  platform::ManualClock clock;
  std::shared_ptr<platform::DispatchQueue> mainQueue = platform::DispatchQueue::createPumped("bench-main", clock);
  platform::sim::SimMachine machine{platform::sim::SimMachine::Timing::Manual};
  std::shared_ptr<platform::DispatchQueue> notices = platform::DispatchQueue::createPumped("bench-notices", clock);
  AudioDevices devices{machine, clock, notices};
  platform::au::ComponentRegistry registry;
  platform::sim::SimMidiSystem midi;
  std::shared_ptr<DeviceSupervisor> supervisor;

  // The supervisor over `config`, after one reconcile pass and one publication.
  explicit SupervisorBenchRig(Config config) {
    useScratchHome();
    platform::sim::registerDefaultSimComponents(registry);
    for (int d = 0; d < 4; ++d) {
      platform::sim::DeviceSetup setup;
      setup.uid = "DEV" + std::to_string(d);
      setup.name = "Stage Box " + std::to_string(d);
      setup.inputStreams = setup.outputStreams = {32};
      machine.addDevice(setup);
    }
    DeviceSupervisor::Environment env;
    env.clock = &clock;
    env.engine = vorlane::testing::engineEnvironment(machine, devices, clock, registry, mainQueue);
    env.midi = &midi;
    env.mainQueue = mainQueue;
    supervisor = std::make_shared<DeviceSupervisor>(std::move(config), env);
    supervisor->queue()->sync([&] {
      supervisor->reconcile(false);
      supervisor->refreshMirror();
    });
  }
  ~SupervisorBenchRig() {
    supervisor->stop();
    supervisor->queue()->sync([] {});
    supervisor.reset();
  }
  SupervisorBenchRig(const SupervisorBenchRig&) = delete;
  SupervisorBenchRig& operator=(const SupervisorBenchRig&) = delete;
};

}  // namespace vorlane::bench
