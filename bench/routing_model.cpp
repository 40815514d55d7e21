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

#include "supervisor_bench_rig.h"
#include "ui/routing/routing_model.h"
#include "ui/routing/routing_view.h"

namespace {

using namespace vorlane;

QApplication& app() {
  static QApplication* instance = [] {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    bench::useScratchHome();
    static int argc = 1;
    static char name[] = "bench_routing_model";
    static char* argv[] = {name, nullptr};
    return new QApplication(argc, argv);
  }();
  return *instance;
}

Config thirtyTwoChains() { return bench::spreadChains(32, 0); }

struct Rig : bench::SupervisorBenchRig {
  Rig() : SupervisorBenchRig((app(), thirtyTwoChains())) {}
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
