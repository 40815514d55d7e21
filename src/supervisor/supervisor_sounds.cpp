// Sounds: the remembered sound per plug-in, recall into every instance, save from a
// live instance, delete; and the bounded look-up of a live host for the main thread.

#include <condition_variable>

#include "audio/sounds/plugin_state_files.h"
#include "audio/sounds/preset_store.h"
#include "audio/sounds/slug.h"
#include "platform/log.h"
#include "platform/text.h"
#include "supervisor/device_supervisor.h"

namespace vorlane {

namespace {

// A sound whose slug is empty cannot name a file, so save and delete refuse it with SoundNameError
// before touching any file or the queue.
void requireFileName(const std::string& sound) {
  if (slug(sound).empty()) throw ControlSurface::SoundNameError();
}

}  // namespace

std::optional<std::string> DeviceSupervisor::activePreset(const std::string& plugin) const {
  return mirror_.activePreset(plugin);
}

// Only enqueues: the recall runs later on the supervisor's queue, where engines_ and config_ are
// touched, and the caller gets no result or error.
void DeviceSupervisor::recallPreset(const std::string& sound, const std::string& plugin) {
  enqueue([sound, plugin](DeviceSupervisor& s) { s.applyRecall(sound, plugin); });
}

void DeviceSupervisor::applyRecall(const std::string& sound, const std::string& plugin) {
  // Checked again because this runs from the queue, where a throw would reach no caller; it logs
  // and returns with config_ unchanged.
  if (slug(sound).empty()) {
    Log::engine().error("preset \"%{public}s\" has no file name; not recalled", sound);
    return;
  }
  std::vector<std::string> names;
  std::vector<std::string> ids;
  for (auto& [key, engine] : engines_) {
    // Each engine adds the ids of the instances it reached through the pointer, so ids gathers
    // them across all engines.
    const auto reached = engine->applyPreset(sound, plugin, &ids);
    names.insert(names.end(), reached.begin(), reached.end());
  }
  // The sound now decides key, scale and correction of the instances it reached.
  fanOut_.forgetRememberedFor(ids);
  // Remembered even when no instance was reached; the log then reports 0 instance(s).
  config_.pluginPresets[plugin] = sound;
  configFile_.save();
  Log::engine().notice("preset \"%{public}s\" → %ld instance(s) of %{public}s: %{public}s", sound, long(names.size()),
                       plugin, platform::text::joined(names, ", "));
  notifyWindows();
}

// Runs on the caller's thread; only the config change is enqueued, and a missing live host of this
// plug-in throws StateError::noUnit.
int64_t DeviceSupervisor::savePreset(const std::string& sound, const std::string& plugin, bool force) {
  requireFileName(sound);
  const auto live = liveHost(plugin);
  if (!live) throw PluginHost::StateError::noUnit();

  // The state is read from the unit held here, so a pass that unloads the host
  // meanwhile cannot take it away mid-save.
  const auto files = PluginStateFiles::create(plugin, env_.engine.stateCheckQueue);
  files->setUnit(live->unit);
  // If this throws, the exception reaches the caller, and neither the stored name nor config_ is
  // updated.
  const int64_t bytes =
      files->savePadPatch(PresetStore::url(plugin, sound), force, PresetStore::largestBytes(plugin));
  files->setUnit(nullptr);
  PresetStore::setName(sound, plugin);
  // config_ belongs to the queue, so the remembered sound is set there, after the file is written.
  enqueue([sound, plugin](DeviceSupervisor& s) {
    s.config_.pluginPresets[plugin] = sound;
    s.configFile_.save();
    s.notifyWindows();
  });
  return bytes;
}

void DeviceSupervisor::deletePreset(const std::string& sound, const std::string& plugin) {
  requireFileName(sound);
  PresetStore::trash(sound, plugin);
  // Cleared only if the plug-in still remembers this very sound, so a different sound chosen
  // meanwhile stays.
  enqueue([sound, plugin](DeviceSupervisor& s) {
    const auto found = s.config_.pluginPresets.find(plugin);
    if (found == s.config_.pluginPresets.end() || found->second != sound) return;
    s.config_.pluginPresets.erase(found);
    s.configFile_.save();
    s.notifyWindows();
  });
}

std::optional<DeviceSupervisor::LiveHost> DeviceSupervisor::liveHost(const std::string& plugin) {
  return lookUpLiveHost([plugin](DeviceSupervisor& s) -> std::optional<LiveHost> {
    // The first chain in any engine whose host has this name and a unit wins; hosts without a unit
    // are skipped and the search goes on.
    for (auto& [key, engine] : s.engines_)
      for (const auto& chain : engine->live()) {
        const auto& host = chain->host();
        if (!host || host->name() != plugin) continue;
        auto unit = host->currentUnit();
        if (!unit) continue;
        return LiveHost{host, std::move(unit), host->name()};
      }
    return std::nullopt;
  });
}

std::optional<DeviceSupervisor::LiveHost> DeviceSupervisor::host(const std::string& chainId) {
  return lookUpLiveHost([chainId](DeviceSupervisor& s) -> std::optional<LiveHost> {
    for (auto& [key, engine] : s.engines_)
      for (const auto& chain : engine->live()) {
        // Unlike liveHost, the first chain with this id ends the search, even when its host has no
        // unit.
        if (chain->resolved().id != chainId || !chain->host()) continue;
        auto unit = chain->host()->currentUnit();
        if (!unit) return std::nullopt;  // its plug-in failed to load
        return LiveHost{chain->host(), std::move(unit), chain->host()->name()};
      }
    return std::nullopt;
  });
}

std::optional<DeviceSupervisor::LiveHost> DeviceSupervisor::lookUpLiveHost(
    std::function<std::optional<LiveHost>(DeviceSupervisor&)> work) {
  // On the queue the work runs directly; queueing it and waiting would block until the timeout.
  if (queue_->isCurrent()) return work(*this);

  // Shared with the queued look-up, which may finish after the caller stopped waiting.
  struct Answer {
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
    std::optional<LiveHost> result;
  };
  auto answer = std::make_shared<Answer>();
  // Held weakly so a queued look-up does not keep the supervisor alive; if it is gone, the answer
  // is nullopt.
  std::weak_ptr<DeviceSupervisor> weak = weak_from_this();
  queue_->async([weak, answer, work = std::move(work)] {
    std::optional<LiveHost> result;
    if (auto self = weak.lock()) result = work(*self);
    {
      std::lock_guard g(answer->mutex);
      answer->result = std::move(result);
      answer->done = true;
    }
    answer->cv.notify_all();
  });

  std::unique_lock lock(answer->mutex);
  // The predicate also covers an answer stored before the wait begins.
  const bool done =
      clock_.waitUntil(lock, answer->cv, clock_.now() + env_.hostLookupTimeout, [&] { return answer->done; });
  // After a timeout the queued task still runs later and writes into the shared Answer, whose
  // result is then discarded.
  if (!done) {
    Log::engine().error("live plug-in look-up gave up: the supervisor stayed busy");
    return std::nullopt;
  }
  return std::move(answer->result);
}

}  // namespace vorlane
