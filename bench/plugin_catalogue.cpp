// The catalogue and the find over 200 registered components.

#include <benchmark/benchmark.h>

#include "audio/plugins/plugin_host.h"

namespace {

using namespace vorlane;
namespace au = platform::au;

au::ComponentRegistry& registryOf200() {
  static au::ComponentRegistry registry;
  static bool filled = [] {
    const au::FourCC types[3] = {au::kTypeMusicDevice, au::kTypeEffect, au::kTypeMusicEffect};
    for (int i = 0; i < 200; ++i) {
      // Names in no particular order, some with marks and mixed case.
      const int key = (i * 7919) % 200;
      std::string name = (key % 5 == 0 ? "\u00C9qualiseur " : key % 3 == 0 ? "compressor " : "Reverb ") +
                         std::to_string(key);
      registry.add({name, "Bench", {types[i % 3], au::FourCC(i + 1), au::fourCC("Bnch"), 0, 0}},
                   [](const au::ComponentDescription&, au::InstantiateCompletion) {});
    }
    return true;
  }();
  (void)filled;
  return registry;
}

void availablePlugins(benchmark::State& state) {
  auto& registry = registryOf200();
  for (auto _ : state) benchmark::DoNotOptimize(PluginHost::availablePlugins(registry));
}
BENCHMARK(availablePlugins)->Unit(benchmark::kMicrosecond);

void find(benchmark::State& state) {
  auto& registry = registryOf200();
  // A name near the end of the sorted list, matched ignoring case and marks.
  for (auto _ : state) benchmark::DoNotOptimize(PluginHost::find("reverb 199", registry));
}
BENCHMARK(find)->Unit(benchmark::kMicrosecond);

}  // namespace
