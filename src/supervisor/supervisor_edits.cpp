// Configuration edits from the windows and the status menu: each changes the live
// configuration on the queue, saves it, brings it into effect and notifies the windows.
// Chain updates and parameter values, which arrive in bursts while a control is
// dragged or typed into, take effect at once and are saved together shortly after.

#include "audio/devices/device_lookup.h"
#include "model/gain.h"
#include "platform/log.h"
#include "supervisor/chain_edits.h"
#include "supervisor/device_supervisor.h"

namespace vorlane {

// The mutation is copied into the queued work, so the caller's objects may go at once. The queue
// then runs the edit in order with every other queued change.
void DeviceSupervisor::editConfig(Mutation mutation, bool reconcileAfter, Config::EmptyChains empty) {
  enqueue([mutation = std::move(mutation), reconcileAfter, empty](DeviceSupervisor& s) {
    s.editOnQueue(mutation, reconcileAfter, empty);
  });
}

// The configuration is changed before the save, because `configFile_` was built over `config_` and
// writes what it holds. Reconciliation comes after the save. The windows are told last, whatever
// the reconcile did.
void DeviceSupervisor::editOnQueue(const Mutation& mutation, bool reconcileAfter, Config::EmptyChains empty) {
  mutation(config_);
  configFile_.save(empty);
  if (reconcileAfter) reconcile(false);
  notifyWindows();
}

void DeviceSupervisor::addChain(Chain chain) {
  editConfig([chain = std::move(chain)](Config& c) { chain_edits::addChain(c, chain); }, true);
}

// Unlike the other edits, this one allows the saved chain list to become empty.
void DeviceSupervisor::removeChain(std::string id) {
  // The user asked for it: an empty list is what they want on disk.
  editConfig([id = std::move(id)](Config& c) { chain_edits::removeChain(c, id); }, true,
             Config::EmptyChains::allow);
}

// When the input is cleared (`device` empty), the output is looked up by the chain's current
// deviceUID before the edit changes anything. An unknown id leaves `output` empty, and
// `chain_edits` decides what that means.
void DeviceSupervisor::setInputDevice(std::string id, std::optional<DeviceInfo> device) {
  enqueue([id = std::move(id), device = std::move(device)](DeviceSupervisor& s) {
    std::optional<DeviceInfo> output;
    for (const auto& chain : s.config_.chains)
      if (chain.id == id) {
        if (!device) output = device_lookup::byUID(s.devices(), chain.deviceUID);
        break;
      }
    // This is already on the queue, so the edit runs at once. The by-reference captures stay valid
    // for its whole run.
    s.editOnQueue([&](Config& c) { chain_edits::setInputDevice(c, id, device, output); }, true,
                  Config::EmptyChains::refuse);
  });
}

void DeviceSupervisor::setOutputDevice(std::string id, DeviceInfo device) {
  editConfig([id = std::move(id), device = std::move(device)](Config& c) { chain_edits::setOutputDevice(c, id, device); },
             true);
}

// No reconcile is asked for. The MIDI wiring is redone after the saved edit instead.
void DeviceSupervisor::setMidiSources(std::vector<std::string> names, std::string id) {
  enqueue([id = std::move(id), names = std::move(names)](DeviceSupervisor& s) {
    s.editOnQueue([&](Config& c) { chain_edits::setMidiSources(c, id, names); }, false, Config::EmptyChains::refuse);
    s.rewireMidi();
  });
}

void DeviceSupervisor::updateChain(Chain chain) {
  enqueue([chain = std::move(chain)](DeviceSupervisor& s) { s.updateChainOnQueue(chain); });
}

// An unknown id is ignored with no save and no notice. The old chain is copied first so the change
// can be classified. `saveSoon` lets a burst of updates share one write.
void DeviceSupervisor::updateChainOnQueue(const Chain& chain) {
  const auto it = std::find_if(config_.chains.begin(), config_.chains.end(),
                               [&](const Chain& c) { return c.id == chain.id; });
  if (it == config_.chains.end()) return;
  const Chain before = *it;
  *it = chain;
  configFile_.saveSoon();

  switch (chain_edits::classify(before, chain)) {
    case chain_edits::ChainChange::rebuild:
      reconcile(true);
      break;
    // The new level goes straight into the live chain's atomic gain with no rebuild. If no live
    // chain matches, only the configuration changes.
    case chain_edits::ChainChange::gainOnly: {
      // A level with no finite factor cannot be taken in place: the rebuild leaves the
      // chain out and shows why.
      const auto gain = linearGain(chain.gainDb);
      if (!gain) {
        reconcile(true);
        break;
      }
      if (const auto engine = engines_.find(chain.deviceKey()); engine != engines_.end())
        for (const auto& live : engine->second->live())
          if (live->resolved().id == chain.id) {
            live->gain.store(*gain, std::memory_order_relaxed);
            break;
          }
      break;
    }
    case chain_edits::ChainChange::nothing:
      break;
  }
  notifyWindows();
}

// The value is stored in the chain's parameters and saved soon. It is applied to the live host, if
// any, as a single-entry map. The windows are notified even when no live chain exists.
void DeviceSupervisor::setPluginParameter(std::string id, std::string name, float value) {
  enqueue([id = std::move(id), name = std::move(name), value](DeviceSupervisor& s) {
    const auto it = std::find_if(s.config_.chains.begin(), s.config_.chains.end(),
                                 [&](const Chain& c) { return c.id == id; });
    if (it == s.config_.chains.end()) return;
    it->pluginParameters[name] = value;
    const std::string key = it->deviceKey();
    s.configFile_.saveSoon();
    if (const auto engine = s.engines_.find(key); engine != s.engines_.end())
      for (const auto& live : engine->second->live())
        if (live->resolved().id == id) {
          if (live->host()) live->host()->applyParameters({{name, value}});
          break;
        }
    s.notifyWindows();
  });
}

// An unchanged value, including both empty, returns with no save. Otherwise the save is immediate
// and the engines are rebuilt. An empty value means the device default.
void DeviceSupervisor::setBufferFrames(std::optional<uint32_t> frames) {
  enqueue([frames](DeviceSupervisor& s) {
    if (frames == s.config_.bufferFrames) return;
    s.config_.bufferFrames = frames;
    s.configFile_.save();
    Log::engine().notice("buffer size → %{public}s",
                         frames ? std::to_string(*frames) + " frames" : std::string("device default"));
    s.reconcile(true);
  });
}

// The meter rate needs no engine rebuild: it is saved and the windows are told.
void DeviceSupervisor::setMeterHz(int hz) {
  enqueue([hz](DeviceSupervisor& s) {
    if (hz == s.config_.meterHz) return;
    s.config_.meterHz = hz;
    s.configFile_.save();
    s.notifyWindows();
  });
}

// The configuration is untouched, and nothing is saved.
void DeviceSupervisor::clearWarnings() {
  enqueue([](DeviceSupervisor& s) {
    for (auto& [key, engine] : s.engines_) engine->clearWarnings();
    s.notifyWindows();
  });
}

void DeviceSupervisor::restartEngines() {
  enqueue([](DeviceSupervisor& s) { s.reconcile(true); });
}

// On success the loaded file replaces the running configuration wholesale and the engines are
// rebuilt.
void DeviceSupervisor::reloadConfig() {
  enqueue([](DeviceSupervisor& s) {
    std::optional<Config> taken = s.configFile_.reload();
    if (!taken) return;  // the running configuration stays; the file's fault is shown
    s.config_ = std::move(*taken);
    s.reconcile(true);
  });
}

}  // namespace vorlane
