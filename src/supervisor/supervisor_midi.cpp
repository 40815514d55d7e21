// MIDI routing: every connected source plays every loaded instrument of a running MIDI
// chain; a chain's source list decides only which sources are connected.

#include <set>

#include "supervisor/device_supervisor.h"

namespace vorlane {

namespace au = platform::au;

void DeviceSupervisor::rewireMidi() {
  assertOnQueue("rewireMidi");
  std::vector<std::shared_ptr<PluginHost>> instruments;
  for (const auto& [key, engine] : engines_)
    for (const auto& chain : engine->live())
      if (chain->resolved().isMIDI && chain->host() && chain->host()->audioUnit())
        instruments.push_back(chain->host());

  if (instruments.empty()) {
    router_.setOnBytes({});
    router_.connect({});
    return;
  }
  router_.setOnBytes(
      [instruments = std::move(instruments)](const std::vector<uint8_t>& bytes) { sendMidi(bytes, instruments); });

  std::set<std::string> wanted;
  for (const auto& chain : config_.chains)
    if (chain.enabled && chain.source.isMIDI())
      wanted.insert(chain.source.midiSources().begin(), chain.source.midiSources().end());
  // The router reconnects only when this list or the sources present changed.
  router_.connect(std::vector<std::string>(wanted.begin(), wanted.end()));
}

void DeviceSupervisor::sendMidi(const std::vector<uint8_t>& bytes, const std::vector<std::shared_ptr<PluginHost>>& hosts) {
  if (bytes.empty()) return;
  for (const auto& host : hosts) {
    // The unit is read under the host's own lock: the queue may be unloading it.
    const auto unit = host->currentUnit();
    if (!unit) continue;
    const auto midi = unit->scheduleMidiEventBlock();
    if (!midi || !*midi) continue;
    (*midi)(au::kEventTimeImmediate, 0, bytes.size(), bytes.data());
  }
}

}  // namespace vorlane
