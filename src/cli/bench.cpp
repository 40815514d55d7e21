/*
 * Times each look-up in the table of rows, where each row pairs a label with a call. Each call
 * runs once to warm up and then kCalls times under the environment's clock. The line printed for
 * it gives the average per call in milliseconds and the last call's result.
 */
#include <chrono>
#include <filesystem>
#include <functional>

#include "audio/midi/midi_input_router.h"
#include "audio/sounds/plugin_state_files.h"
#include "audio/sounds/preset_store.h"
#include "cli/bench_probe.h"
#include "cli/tool_names.h"
#include "platform/format.h"

namespace vorlane::Diagnostics {

void bench(const Environment& env) {
  struct Row {
    const char* label;
    std::function<long long()> call;
  };
  // Built once, outside the rows, so constructing the router is not part of any timed call.
  const MidiInputRouter router(*env.midi, *env.clock, env.mainQueue);
  const Row rows[] = {
      {"PluginHost.availablePlugins()", [&] { return (long long)PluginHost::availablePlugins(*env.registry).size(); }},
      {"PluginHost.find(\"Waves Tune\")", [&] { return PluginHost::find("Waves Tune", *env.registry) ? 1LL : 0LL; }},
      {"MidiInputRouter.availableSources()", [&] { return (long long)router.availableSources().size(); }},
      {"AudioDevices.all()", [&] { return (long long)env.devices->all().size(); }},
      {"PluginHost.hasSavedState()",
       [&] { return std::filesystem::exists(PluginStateFiles::stateFileURL(kTunePlugin)) ? 1LL : 0LL; }},
      {"PresetStore.list()", [&] { return (long long)PresetStore::list(kTunePlugin).size(); }},
  };
  constexpr int kCalls = 20;
  env.print("per call, averaged over 20:\n");
  for (const Row& row : rows) {
    row.call();  // warm-up: fills whatever cache the call keeps
    long long result = 0;
    const platform::Instant started = env.clock->now();
    for (int i = 0; i < kCalls; ++i) result = row.call();
    // The span covers all kCalls calls, so dividing and scaling by 1000 gives ms per call: 0.1 s
    // over 20 calls prints 5.00 ms.
    const double seconds = std::chrono::duration<double>(env.clock->now() - started).count();
    env.print(platform::format("  %-34@ %7.2f ms   (%d)", row.label, seconds / kCalls * 1000, int(result)));
  }
  env.print("\nThe 20 Hz tick may spend at most 50 ms; a plugin editor wants most of that.");
}

}  // namespace vorlane::Diagnostics
