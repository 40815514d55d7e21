// AudioDevices::all(): warm (served from the 1 s cache) and cold (enumerating 64
// simulated devices, six property reads each).
#include <benchmark/benchmark.h>

#include "audio/devices/audio_devices.h"
#include "platform/clock.h"
#include "platform/sim/audio/sim_machine.h"

namespace {

using namespace vorlane;

// Sixty-four identical simulated devices behind one AudioDevices; the members must stay in this
// order, since the devices are built from the machine and clock declared above them.
struct Machine64 {
  platform::ManualClock clock;
  platform::sim::SimMachine machine{platform::sim::SimMachine::Timing::Manual};
  // The manual clock is never advanced here, so no time passes between calls as the devices see
  // it.
  AudioDevices devices{machine, clock};

  Machine64() {
    for (int i = 0; i < 64; ++i) {
      platform::sim::DeviceSetup setup;
      setup.uid = "bench.device." + std::to_string(i);
      setup.name = "Bench Device " + std::to_string(i);
      setup.inputStreams = {2, 6};
      setup.outputStreams = {8};
      setup.captureFrames = 16;
      machine.addDevice(setup);
    }
  }
};

void BM_AllWarm(benchmark::State& state) {
  Machine64 m;
  // Fills the cache before timing, so every timed call is a warm one.
  m.devices.all();
  for (auto _ : state) benchmark::DoNotOptimize(m.devices.all());
}
BENCHMARK(BM_AllWarm);

void BM_AllCold(benchmark::State& state) {
  Machine64 m;
  for (auto _ : state) {
    // Dropping the cache each turn forces a full enumeration of all 64 devices.
    m.devices.invalidateCache();
    benchmark::DoNotOptimize(m.devices.all());
  }
}
BENCHMARK(BM_AllCold);

}  // namespace
