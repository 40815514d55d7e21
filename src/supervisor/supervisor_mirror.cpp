// The published state: the mirror tick (cheap fields every tick, the rest every fifth),
// the snapshot, the vocal chains, the meter read and the device lists.

#include <algorithm>
#include <set>

#include "audio/sounds/plugin_state_files.h"
#include "platform/text.h"
#include "supervisor/device_supervisor.h"

namespace vorlane {

namespace {

std::optional<std::string> keyText(PluginHost& host) {
  const auto current = host.currentKey();
  return current ? std::optional(current->text()) : std::nullopt;
}

// Whether `haystack` contains `needle`, ignoring case.
bool containsIgnoringCase(std::string_view haystack, std::string_view needle) {
  return platform::text::lowercased(haystack).find(platform::text::lowercased(needle)) != std::string::npos;
}

}  // namespace

void DeviceSupervisor::refreshMirror() {
  assertOnQueue("refreshMirror");
  const double t0 = clock_.absoluteTime();
  const int countdown = slowCountdown_ - 1;
  const bool full = countdown <= 0;
  slowCountdown_ = full ? kFullTickEvery : countdown;

  // Only this queue replaces the publication, so the current one is read without the lock.
  auto next = std::make_shared<UIState>(*mirrorState_);
  next->engines.clear();
  for (const auto& [key, engine] : engines_) next->engines.emplace(key, engine);
  next->midiActivity = router_.activity();
  next->midiNotes = router_.recentNotes(kNoteWindowSeconds);

  if (full) {
    next->snapshot = snapshot();
    next->pluginPresets = config_.pluginPresets;
    next->rangeCapable.clear();
    next->keyCapable.clear();
    next->keyChains.clear();
    next->loadedPlugins.clear();
    for (const auto& [key, engine] : engines_) {
      for (const auto& chain : engine->live()) {
        const auto& host = chain->host();
        if (!host || !host->audioUnit()) continue;
        const ResolvedChain& resolved = chain->resolved();
        if (host->supportsVocalRange()) next->rangeCapable.insert(resolved.id);
        if (host->keyParameters().root) {
          next->keyCapable.insert(resolved.id);
          next->keyChains.push_back({resolved.name, host->name(), keyText(*host)});
        }
        if (std::find(next->loadedPlugins.begin(), next->loadedPlugins.end(), host->name()) == next->loadedPlugins.end())
          next->loadedPlugins.push_back(host->name());
      }
    }
    std::sort(next->loadedPlugins.begin(), next->loadedPlugins.end());
    next->vocals = vocalChainStates(next->snapshot.chainStatus);
  }
  next->publishMs = (clock_.absoluteTime() - t0) * 1000;

  std::shared_ptr<const UIState> previous = std::move(next);
  {
    std::lock_guard g(mirrorLock_);
    mirrorState_.swap(previous);
  }
  // The previous publication goes here, after the lock is let go.
}

DeviceSupervisor::Snapshot DeviceSupervisor::snapshot() {
  assertOnQueue("snapshot");
  Snapshot s;
  s.health = health_;
  s.config = config_;

  for (const auto& [key, engine] : engines_) {
    const auto& device = engine->device();
    if (!device) continue;
    const auto health = deviceHealth_.find(key);
    s.devices.emplace(key, DeviceState{device->name, engine->inputOffset(), engine->outputOffset(),
                                       device->sampleRate, engine->grantedBufferFrames(), engine->inputDropouts(),
                                       engine->overloads(), device->inputChannels, device->outputChannels,
                                       health != deviceHealth_.end() ? health->second
                                                                     : Health::searching("starting up")});
  }
  for (const auto& [key, health] : deviceHealth_) {
    if (s.devices.contains(key)) continue;
    DeviceState state;
    state.name = key;
    for (const auto& chain : config_.chains)
      if (chain.deviceKey() == key) {
        state.name = chain.deviceName;
        break;
      }
    state.health = health;
    s.devices.emplace(key, std::move(state));
  }

  std::set<std::string> present;
  for (const auto& source : router_.availableSources()) present.insert(source.name);

  for (const auto& chain : config_.chains) {
    const std::string key = chain.deviceKey();
    const auto engine = engines_.find(key);
    const AudioEngine* e = engine != engines_.end() ? engine->second.get() : nullptr;
    const AudioEngine::LiveChain* live = nullptr;
    if (e)
      for (const auto& candidate : e->live())
        if (candidate->resolved().id == chain.id) {
          live = candidate.get();
          break;
        }
    const PluginHost* host = live ? live->host().get() : nullptr;

    ChainStatus status;
    status.pluginLoaded = host && host->audioUnit();
    status.loadFailure = live ? live->loadFailure() : std::nullopt;
    if (host) {
      status.pluginName = host->name();
      const auto preset = config_.pluginPresets.find(host->name());
      status.hasPatch = PluginStateFiles::hasSavedState(host->name()) || preset != config_.pluginPresets.end();
      if (preset != config_.pluginPresets.end()) status.activePreset = preset->second;
    }
    if (e)
      if (const auto problem = e->configErrors().find(chain.id); problem != e->configErrors().end())
        status.configError = problem->second;
    if (chain.enabled)
      if (const auto health = deviceHealth_.find(key); health != deviceHealth_.end() && !health->second.isRunning())
        status.deviceIssue = health->second.text();
    if (chain.source.isMIDI())
      for (const auto& name : chain.source.midiSources())
        if (!present.contains(name)) status.missingSources.push_back(name);
    s.chainStatus.insert_or_assign(chain.id, std::move(status));
  }
  return s;
}

std::vector<VocalChainState> DeviceSupervisor::vocalChainStates(const std::map<std::string, ChainStatus>& status) {
  assertOnQueue("vocalChainStates");
  std::vector<const AudioEngine::LiveChain*> live;
  std::vector<PluginHost*> vocalHosts;
  std::vector<std::string> vocalNames;
  for (const auto& [key, engine] : engines_)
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
  for (const auto& chain : config_.chains) {
    if (!chain.enabled) continue;
    const AudioEngine::LiveChain* match = nullptr;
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
    const bool named = containsIgnoringCase(plugin, "Tune") ||
                       std::any_of(vocalNames.begin(), vocalNames.end(),
                                   [&](const std::string& name) { return containsIgnoringCase(name, plugin); });
    if (!named) continue;
    VocalChainState state;
    state.chain = chain.name;
    state.plugin = plugin;
    state.problem = "not loaded";
    if (const auto found = status.find(chain.id); found != status.end()) {
      const ChainStatus& s = found->second;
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

DeviceSupervisor::UIState DeviceSupervisor::published() const {
  std::lock_guard g(mirrorLock_);
  return *mirrorState_;
}

std::map<std::string, AudioEngine::Meters> DeviceSupervisor::meters() const {
  std::map<std::string, std::shared_ptr<const AudioEngine>> engines;
  {
    std::lock_guard g(mirrorLock_);
    engines = mirrorState_->engines;
  }
  std::map<std::string, AudioEngine::Meters> result;
  for (const auto& [key, engine] : engines) {
    std::lock_guard g(engine->metersLock());
    AudioEngine::Meters meters;
    meters.input = AudioEngine::drainPeaks(engine->inputPeaks());
    meters.output = AudioEngine::drainPeaks(engine->outputPeaks());
    result.emplace(key, std::move(meters));
  }
  return result;
}

std::vector<DeviceInfo> DeviceSupervisor::outputDevices() {
  auto all = devices().all();
  std::erase_if(all, [](const DeviceInfo& d) { return d.outputChannels < 1; });
  return all;
}

std::vector<DeviceInfo> DeviceSupervisor::inputDevices() {
  auto all = devices().all();
  std::erase_if(all, [](const DeviceInfo& d) { return d.inputChannels < 1; });
  return all;
}

std::vector<VocalChainState> DeviceSupervisor::vocals() const {
  std::lock_guard g(mirrorLock_);
  return mirrorState_->vocals;
}

std::vector<std::string> DeviceSupervisor::loadedPlugins() const {
  std::lock_guard g(mirrorLock_);
  return mirrorState_->loadedPlugins;
}

}  // namespace vorlane
