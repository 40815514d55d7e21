// The routing window's recurring costs with 32 chains over 4 devices of 32 channels:
// the model's 50 ms refresh against a live supervisor (copy of the publication, meter
// read, meter store update, engine key), and a full view update when a published
// change arrives (rows matched and updated in place) with the meter store fed and the
// window painted, as at 30 Hz.
//
// Windows are drawn on Qt's offscreen platform; the supervisor runs on a simulated
// machine whose devices do not render, with its timers on a manual clock that never
// moves, so only the benchmark drives it.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <cstdlib>
#include <memory>
#include <string>

#include "audio/audio_devices.h"
#include "platform/au/component_registry.h"
#include "platform/clock.h"
#include "platform/dispatch.h"
#include "platform/sim/au_sim_components.h"
#include "platform/sim/midi_sim_system.h"
#include "platform/sim/sim_machine.h"
#include "supervisor/device_supervisor.h"
#include "ui/routing_model.h"
#include "ui/routing_view.h"

namespace {

using namespace vorlane;
namespace sim = platform::sim;

QApplication& app() {
  static QApplication* instance = [] {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    char pattern[] = "/tmp/vorlane-bench-XXXXXX";
    if (const char* home = mkdtemp(pattern)) {
      setenv("HOME", home, 1);
      setenv("XDG_DATA_HOME", (std::string(home) + "/.local/share").c_str(), 1);
    }
    static int argc = 1;
    static char name[] = "bench_routing_model";
    static char* argv[] = {name, nullptr};
    return new QApplication(argc, argv);
  }();
  return *instance;
}

Config thirtyTwoChains() {
  Config config;
  config.bufferFrames = std::nullopt;
  for (int i = 0; i < 32; ++i) {
    Chain c;
    c.name = "Chain " + std::to_string(i);
    c.deviceUID = "DEV" + std::to_string(i % 4);
    const int channel = i / 4 + 1;
    c.source = ChainSource::audioInputs({channel});
    c.outputChannels = {channel};
    config.chains.push_back(c);
  }
  return config;
}

struct Rig {
  platform::ManualClock clock;
  std::shared_ptr<platform::DispatchQueue> mainQueue = platform::DispatchQueue::createPumped("bench-main", clock);
  sim::SimMachine machine{sim::SimMachine::Timing::Manual};
  std::shared_ptr<platform::DispatchQueue> notices = platform::DispatchQueue::createPumped("bench-notices", clock);
  AudioDevices devices{machine, clock, notices};
  platform::au::ComponentRegistry registry;
  sim::SimMidiSystem midi;
  std::shared_ptr<DeviceSupervisor> supervisor;

  Rig() {
    app();
    sim::registerDefaultSimComponents(registry);
    for (int d = 0; d < 4; ++d) {
      sim::DeviceSetup setup;
      setup.uid = "DEV" + std::to_string(d);
      setup.name = "Stage Box " + std::to_string(d);
      setup.inputStreams = setup.outputStreams = {32};
      machine.addDevice(setup);
    }
    DeviceSupervisor::Environment env;
    env.clock = &clock;
    env.engine.hardware = &machine;
    env.engine.devices = &devices;
    env.engine.clock = &clock;
    env.engine.plugins = {&registry, &clock, mainQueue};
    env.engine.stateCheckQueue = mainQueue;
    env.midi = &midi;
    env.mainQueue = mainQueue;
    supervisor = std::make_shared<DeviceSupervisor>(thirtyTwoChains(), env);
    supervisor->queue()->sync([&] {
      supervisor->reconcile(false);
      supervisor->refreshMirror();
    });
  }
  ~Rig() {
    supervisor->stop();
    supervisor->queue()->sync([] {});
    supervisor.reset();
  }
};

ui::RoutingModel::Environment modelEnvironment(const std::shared_ptr<platform::DispatchQueue>& queue,
                                               const platform::au::ComponentRegistry& registry) {
  ui::RoutingModel::Environment env;
  env.mainQueue = queue;
  env.registry = &registry;
  env.popUp = [](QMenu&) {};
  return env;
}

void BM_ModelRefresh(benchmark::State& state) {
  Rig rig;
  ui::RoutingModel model(rig.supervisor, modelEnvironment(rig.mainQueue, rig.registry));
  model.refreshSlow();
  for (auto _ : state) model.tick();
}
BENCHMARK(BM_ModelRefresh)->Unit(benchmark::kMicrosecond);

// A published change (one chain's gain) reaches the view, the meters take a reading
// of every channel, and the whole window is painted once.
void BM_ViewUpdateWithMeters(benchmark::State& state) {
  app();
  platform::ManualClock clock;
  auto queue = platform::DispatchQueue::createPumped("bench-view", clock);
  platform::au::ComponentRegistry registry;
  ui::RoutingModel model(nullptr, modelEnvironment(queue, registry));
  ui::RoutingView view(model);
  view.resize(940, 600);
  const bool paint = state.range(0) != 0;
  ui::RoutingModel::Snapshot snapshot;
  snapshot.config = thirtyTwoChains();
  std::map<std::string, AudioEngine::Meters> readings;
  for (int d = 0; d < 4; ++d) {
    SupervisorDeviceState device;
    device.name = "Stage Box " + std::to_string(d);
    device.inputChannels = device.outputChannels = 32;
    snapshot.devices["DEV" + std::to_string(d)] = device;
    readings["DEV" + std::to_string(d)] = {std::vector<float>(32, -12), std::vector<float>(32, -18)};
  }
  QImage canvas(view.size(), QImage::Format_ARGB32_Premultiplied);
  int n = 0;
  for (auto _ : state) {
    snapshot.config.chains[0].gainDb = float(n++ % 2);
    model.setSnapshot(snapshot);
    model.meters().update(readings, snapshot.devices, {}, {});
    if (paint) view.render(&canvas);
  }
}
BENCHMARK(BM_ViewUpdateWithMeters)->Arg(0)->Arg(1)->ArgName("paint")->Unit(benchmark::kMicrosecond);

}  // namespace
