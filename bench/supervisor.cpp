// The device supervisor's recurring costs: a reconcile pass that finds nothing to
// change (every 2 s) and a mirror tick (20 times a second), both at 64 chains over 4
// devices; and a key fanned out to 32 pitch-correction instances until every one
// reads it back.
//
// The supervisor runs on a simulated machine whose devices do not render (nothing
// but the supervisor's own work is measured), with its timers on a manual clock that
// never moves, so only the benchmark drives it.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "audio/audio_devices.h"
#include "platform/au/component_registry.h"
#include "platform/clock.h"
#include "platform/dispatch.h"
#include "platform/sim/au_sim_components.h"
#include "platform/sim/midi_sim_system.h"
#include "platform/sim/sim_machine.h"
#include "supervisor/device_supervisor.h"

namespace {

using namespace vorlane;
namespace sim = platform::sim;

void useScratchHome() {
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

// Four devices of 32 channels; `chains` chains spread over them, every other one
// (up to `tuned`) running a simulated pitch corrector, the rest wires.
struct Rig {
  platform::ManualClock clock;
  std::shared_ptr<platform::DispatchQueue> mainQueue = platform::DispatchQueue::createPumped("bench-main", clock);
  sim::SimMachine machine{sim::SimMachine::Timing::Manual};
  std::shared_ptr<platform::DispatchQueue> notices = platform::DispatchQueue::createPumped("bench-notices", clock);
  AudioDevices devices{machine, clock, notices};
  platform::au::ComponentRegistry registry;
  sim::SimMidiSystem midi;
  std::shared_ptr<DeviceSupervisor> supervisor;

  Rig(int chains, int tuned) {
    useScratchHome();
    sim::registerDefaultSimComponents(registry);
    Config config;
    config.bufferFrames = std::nullopt;
    for (int d = 0; d < 4; ++d) {
      sim::DeviceSetup setup;
      setup.uid = "DEV" + std::to_string(d);
      setup.name = "Stage Box " + std::to_string(d);
      setup.inputStreams = setup.outputStreams = {32};
      machine.addDevice(setup);
    }
    int withPlugin = 0;
    for (int i = 0; i < chains; ++i) {
      Chain c;
      c.name = "Chain " + std::to_string(i);
      c.deviceUID = "DEV" + std::to_string(i % 4);
      const int channel = i / 4 + 1;
      c.source = ChainSource::audioInputs({channel});
      c.outputChannels = {channel};
      if (i % 2 == 0 && withPlugin < tuned) {
        c.plugin = "Sim Tune (m)";
        ++withPlugin;
      }
      config.chains.push_back(c);
    }
    DeviceSupervisor::Environment env;
    env.engine.hardware = &machine;
    env.engine.devices = &devices;
    env.engine.clock = &clock;
    env.engine.plugins = {&registry, &clock, mainQueue};
    env.engine.stateCheckQueue = mainQueue;
    env.midi = &midi;
    env.mainQueue = mainQueue;
    supervisor = std::make_shared<DeviceSupervisor>(config, env);
    supervisor->queue()->sync([&] { supervisor->reconcile(false); });
  }
  ~Rig() {
    supervisor->stop();
    supervisor->queue()->sync([] {});
    supervisor.reset();
  }
};

void BM_ReconcileWithNothingChanged(benchmark::State& state) {
  Rig rig(64, 32);
  for (auto _ : state) rig.supervisor->queue()->sync([&] { rig.supervisor->reconcile(false); });
}
BENCHMARK(BM_ReconcileWithNothingChanged)->Unit(benchmark::kMicrosecond);

void BM_MirrorTick(benchmark::State& state) {
  Rig rig(64, 32);
  // One full tick in five, as the timer runs them.
  for (auto _ : state) rig.supervisor->queue()->sync([&] { rig.supervisor->refreshMirror(); });
}
BENCHMARK(BM_MirrorTick)->Unit(benchmark::kMicrosecond);

void BM_KeyFanOutTo32Instances(benchmark::State& state) {
  Rig rig(64, 32);
  const char* keys[] = {"Bb", "D minor", "F#", "C"};
  size_t n = 0;
  for (auto _ : state) {
    // setKey only queues; the sync returns once every instance has read its key back.
    rig.supervisor->setKey(keys[n++ % 4]);
    rig.supervisor->queue()->sync([] {});
  }
}
BENCHMARK(BM_KeyFanOutTo32Instances)->Unit(benchmark::kMillisecond);

}  // namespace
