// The full tick's pictures: the snapshot of devices and chains, and the vocal chains.

#include <algorithm>
#include <set>

#include "audio/sounds/plugin_state_files.h"
#include "platform/text.h"
#include "supervisor/mirror.h"

namespace vorlane {

// Builds the full picture by reading the supervisor's state through the references in `sources_`.
// The queue alone changes that state, so this is called from the queue. Configuration, health and
// the config file's fault, save failure and kept copies are copied whole. Devices and chain
// statuses are derived below.
SupervisorSnapshot Mirror::snapshot() const {
  const auto& engines = sources_.engines;
  const auto& deviceHealth = sources_.deviceHealth;
  const Config& config = sources_.config;
  SupervisorSnapshot s;
  s.health = sources_.health;
  s.config = config;
  s.configFault = sources_.configFile.loadFault();
  s.saveFailure = sources_.configFile.saveFailure();
  s.keptConfigCopies = sources_.configFile.keptCopies();

  // Engines with no device are skipped here. A missing health entry reads as searching "starting
  // up". So an engine whose health has not been recorded yet still shows as starting.
  for (const auto& [key, engine] : engines) {
    const auto& device = engine->device();
    if (!device) continue;
    const auto health = deviceHealth.find(key);
    s.devices.emplace(key, SupervisorDeviceState{device->name, engine->inputOffset(), engine->outputOffset(),
                                                 device->sampleRate, engine->grantedBufferFrames(),
                                                 engine->inputDropouts(), engine->overloads(), device->inputChannels,
                                                 device->outputChannels,
                                                 health != deviceHealth.end() ? health->second
                                                                              : SupervisorHealth::searching("starting up")});
  }
  // A health entry without a published device still gets a row. Its name is the first matching
  // chain's deviceName, or else the key itself. Its rates, offsets, channel counts and counters
  // stay at their zero defaults.
  for (const auto& [key, health] : deviceHealth) {
    if (s.devices.contains(key)) continue;
    SupervisorDeviceState state;
    state.name = key;
    for (const auto& chain : config.chains)
      if (chain.deviceKey() == key) {
        state.name = chain.deviceName;
        break;
      }
    state.health = health;
    s.devices.emplace(key, std::move(state));
  }

  // The MIDI source names available right now. Each chain's configured sources are checked against
  // this set to list the missing ones.
  std::set<std::string> present;
  for (const auto& source : sources_.router.availableSources()) present.insert(source.name);

  // One status per configured chain, keyed by id. `insert_or_assign` means two chains with the
  // same id leave only the later one's status. The live chain is looked for only on the engine of
  // the chain's own device key.
  for (const auto& chain : config.chains) {
    const std::string key = chain.deviceKey();
    const auto engine = engines.find(key);
    const AudioEngine* e = engine != engines.end() ? engine->second.get() : nullptr;
    const AudioEngine::LiveChain* live = nullptr;
    if (e)
      for (const auto& candidate : e->live())
        if (candidate->resolved().id == chain.id) {
          live = candidate.get();
          break;
        }
    const PluginHost* host = live ? live->host().get() : nullptr;

    SupervisorChainStatus status;
    // A host without an audio unit counts as not loaded, yet its name and patch state are still
    // reported below.
    status.pluginLoaded = host && host->audioUnit();
    status.loadFailure = live ? live->loadFailure() : std::nullopt;
    if (host) {
      status.pluginName = host->name();
      const auto preset = config.pluginPresets.find(host->name());
      // The patch test is true if a saved state file exists for the host's name or the
      // configuration holds a preset under that name. The active preset comes only from the
      // configuration.
      status.hasPatch = PluginStateFiles::hasSavedState(host->name()) || preset != config.pluginPresets.end();
      if (preset != config.pluginPresets.end()) status.activePreset = preset->second;
    }
    if (e)
      if (const auto problem = e->configErrors().find(chain.id); problem != e->configErrors().end())
        status.configError = problem->second;
    // Only enabled chains get a device issue, and only when a health entry exists and is not
    // running. A key with no health entry gives no issue.
    if (chain.enabled)
      if (const auto health = deviceHealth.find(key); health != deviceHealth.end() && !health->second.isRunning())
        status.deviceIssue = health->second.text();
    // Missing names are listed in the chain's own order. A name listed twice and absent is
    // reported twice.
    if (chain.source.isMIDI())
      for (const auto& name : chain.source.midiSources())
        if (!present.contains(name)) status.missingSources.push_back(name);
    s.chainStatus.insert_or_assign(chain.id, std::move(status));
  }
  return s;
}

// Gathers every live chain across all engines. A host counts as vocal if it exposes a key root
// parameter or a correction parameter. Then one entry is made per enabled configured chain: a
// loaded entry when a vocal host is running for it, else a problem entry drawn from `status`.
// Chains that match neither produce nothing.
std::vector<VocalChainState> Mirror::vocalChainStates(const std::map<std::string, SupervisorChainStatus>& status) const {
  std::vector<const AudioEngine::LiveChain*> live;
  std::vector<PluginHost*> vocalHosts;
  std::vector<std::string> vocalNames;
  for (const auto& [key, engine] : sources_.engines)
    for (const auto& chain : engine->live()) {
      live.push_back(chain.get());
      PluginHost* host = chain->host().get();
      if (!host) continue;
      if (host->keyParameters().root || host->correctionParameter()) {
        vocalHosts.push_back(host);
        vocalNames.push_back(host->name());
      }
    }
  const auto isVocal = [&](PluginHost* host) {
    return std::find(vocalHosts.begin(), vocalHosts.end(), host) != vocalHosts.end();
  };

  std::vector<VocalChainState> states;
  for (const auto& chain : sources_.config.chains) {
    if (!chain.enabled) continue;
    const AudioEngine::LiveChain* match = nullptr;
    // The match is by chain id across every engine, not only the chain's device key. It needs a
    // host with an audio unit that is among the vocal hosts.
    for (const auto* candidate : live)
      if (candidate->resolved().id == chain.id && candidate->host() && candidate->host()->audioUnit() &&
          isVocal(candidate->host().get())) {
        match = candidate;
        break;
      }
    if (match) {
      PluginHost& host = *match->host();
      VocalChainState state;
      state.chain = chain.name;
      state.plugin = host.name();
      state.loaded = true;
      // Key fields are filled only when the plug-in has a root parameter and reports a current
      // key. Otherwise they stay unset, as correction does without a correction parameter.
      if (host.keyParameters().root)
        if (const auto current = host.currentKey()) {
          state.current = current->text();
          state.root = current->root;
          state.scale = current->scale;
        }
      if (host.correctionParameter()) state.correction = host.correctionEnabled();
      states.push_back(std::move(state));
      continue;
    }
    if (!chain.plugin || chain.plugin->empty()) continue;
    const std::string& plugin = *chain.plugin;
    using platform::text::containsLowercased;
    // A chain counts as named for two reasons, tested by `containsLowercased`. Its plug-in may
    // match "Tune". Or a loaded vocal host's name may contain the configured name. For example, a
    // configured "Pitch" is named if a running vocal host is called "Pitch Pro".
    const bool named = containsLowercased(plugin, "Tune") ||
                       std::any_of(vocalNames.begin(), vocalNames.end(),
                                   [&](const std::string& name) { return containsLowercased(name, plugin); });
    if (!named) continue;
    VocalChainState state;
    state.chain = chain.name;
    state.plugin = plugin;
    // The first of load failure, configuration error and device issue found in the chain's status
    // replaces "not loaded". A chain absent from `status` keeps "not loaded".
    state.problem = "not loaded";
    if (const auto found = status.find(chain.id); found != status.end()) {
      const SupervisorChainStatus& s = found->second;
      if (s.loadFailure)
        state.problem = s.loadFailure;
      else if (s.configError)
        state.problem = s.configError;
      else if (s.deviceIssue)
        state.problem = s.deviceIssue;
    }
    states.push_back(std::move(state));
  }
  return states;
}

}  // namespace vorlane
