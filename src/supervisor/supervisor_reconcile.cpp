// The reconcile pass: engines brought into line with the configuration and the
// devices present; device resolution by UID, then by name; aggregates for pairs;
// pinning a device found by name; each key's health and the overall health.

#include <algorithm>
#include <exception>
#include <optional>
#include <set>

#include "audio/devices/device_lookup.h"
#include "platform/log.h"
#include "platform/text.h"
#include "supervisor/device_supervisor.h"

namespace vorlane {

namespace pa = platform::audio;

namespace {

// Where a device use's chains run during one pass.
struct Target {
  DeviceInfo device;
  int inputOffset = 0;
  int outputOffset = 0;
  std::optional<int> inputCount;
  std::optional<int> outputCount;
  bool pair = false;
};

bool isAlive(pa::AudioHardware& hardware, const DeviceInfo& device) {
  const auto alive =
      hardware.uint32Property(device.id, {pa::kPropertyDeviceIsAlive, pa::kScopeGlobal, pa::kElementMain});
  return alive.ok() && alive.value != 0;
}

}  // namespace

void DeviceSupervisor::reconcile(bool force) {
  assertOnQueue("reconcile");
  const std::vector<Config::DeviceUse> uses = config_.deviceUses();
  std::set<std::string> wanted;
  for (const auto& use : uses) wanted.insert(use.key);

  for (auto it = engines_.begin(); it != engines_.end();) {
    if (wanted.contains(it->first)) {
      ++it;
      continue;
    }
    it->second->stop();
    deviceHealth_.erase(it->first);
    it = engines_.erase(it);
  }
  // A key no enabled chain uses any more keeps no health, engine or not.
  std::erase_if(deviceHealth_, [&](const auto& entry) { return !wanted.contains(entry.first); });

  if (force)
    for (auto& [key, engine] : engines_) engine->stop();

  const auto stopKey = [&](const std::string& key) {
    if (auto it = engines_.find(key); it != engines_.end()) it->second->stop();
  };

  for (const auto& use : uses) {
    Target target;
    if (!use.inputUID.empty()) {
      // Both sides by UID; a side given one of the agent's own aggregates (picked from
      // an older menu, or written by hand) counts as not connected.
      const bool sidesPresent =
          device_lookup::byUID(devices(), use.inputUID) && device_lookup::byUID(devices(), use.uid);
      const auto combined = sidesPresent ? aggregates_.combine(use.inputUID, use.uid) : std::nullopt;
      if (!combined) {
        stopKey(use.key);
        deviceHealth_.insert_or_assign(
            use.key, Health::searching(use.inputName + " → " + use.name + ": one of the pair is not connected"));
        continue;
      }
      target.device = combined->device;
      target.inputOffset = combined->input.inputOffset;
      target.outputOffset = combined->output.outputOffset;
      target.inputCount = combined->input.device.inputChannels;
      target.outputCount = combined->output.device.outputChannels;
      target.pair = true;
    } else {
      const auto found = resolveDevice(use);
      if (!found) {
        stopKey(use.key);
        const std::string what = use.name.empty() ? "device " + use.uid : use.name;
        deviceHealth_.insert_or_assign(use.key, Health::searching(what + " not present"));
        continue;
      }
      target.device = *found;
    }

    auto& engine = engines_[use.key];
    if (!engine) engine = std::make_shared<AudioEngine>(env_.engine);

    // A running engine takes its re-resolved chains in place when it runs on this very
    // device object and already pulls the input they need. One bound to a device that
    // left and came back under the same UID is started again, and so is one whose
    // chains now need the input it does not pull: only a start turns input on. That
    // start cuts the notes of every chain on the device, so it says which chain asked.
    std::optional<std::string> needsInput;
    const auto updatedInPlace = [&] {
      const auto& running = engine->device();
      if (!engine->state().isRunning() || !running || running->uid != target.device.uid ||
          running->id != target.device.id)
        return false;
      const auto resolution = config_.resolve(use.key, target.device, target.inputOffset, target.outputOffset,
                                              target.inputCount, target.outputCount);
      if (!engine->inputEnabled())
        if (const auto* chain = AudioEngine::chainNeedingInput(resolution.chains)) {
          needsInput = chain->name;
          return false;
        }
      engine->updateChains(resolution.chains, resolution.problems, target.device.sampleRate);
      return true;
    };
    if (updatedInPlace()) {
      deviceHealth_.insert_or_assign(use.key, Health::running(target.device.name));
    } else if (isAlive(*env_.engine.hardware, target.device)) {
      if (needsInput)
        Log::engine().notice("restarting the engine of %{public}s: \"%{public}s\" needs its input", target.device.name,
                             *needsInput);
      try {
        engine->start(target.device, use.key, config_, target.inputOffset, target.outputOffset, target.inputCount,
                      target.outputCount);
        deviceHealth_.insert_or_assign(use.key, Health::running(target.device.name));
        lastFailure_.erase(use.key);
        if (!target.pair) pinDevice(target.device, use.key);
      } catch (const std::exception& e) {
        engine->stop();
        const std::string text = e.what();
        const auto last = lastFailure_.find(use.key);
        if (last == lastFailure_.end() || last->second != text) {
          Log::engine().fault("%{public}s: %{public}s", target.device.name, text);
          lastFailure_.insert_or_assign(use.key, text);
        }
        deviceHealth_.insert_or_assign(use.key, Health::failed(text));
      }
    } else {
      engine->stop();
      deviceHealth_.insert_or_assign(use.key, Health::searching(target.device.name + " present but not alive"));
    }
  }

  fanOut_.applyRememberedToNewHosts();
  rewireMidi();
  setHealth(overallHealth());
  noticeUnloadedHosts();
}

void DeviceSupervisor::noticeUnloadedHosts() {
  const auto same = [](const auto& a, const auto& b) { return !a.owner_before(b) && !b.owner_before(a); };
  decltype(runningHosts_) now;
  for (auto& [key, engine] : engines_)
    for (const auto& chain : engine->live())
      if (const auto& host = chain->host(); host && host->audioUnit())
        now.emplace_back(host, std::weak_ptr<platform::au::AudioUnit>(host->audioUnit()));
  const bool went = std::any_of(runningHosts_.begin(), runningHosts_.end(), [&](const auto& had) {
    return std::none_of(now.begin(), now.end(), [&](const auto& has) {
      return same(had.first, has.first) && same(had.second, has.second);
    });
  });
  runningHosts_ = std::move(now);
  if (!went) return;
  onHostsUnloaded_.post(*env_.mainQueue);
}

std::optional<DeviceInfo> DeviceSupervisor::resolveDevice(const Config::DeviceUse& use) {
  if (auto found = device_lookup::byUID(devices(), use.uid)) return found;
  const bool outputOnly = config_.isOutputOnly(use.key);
  const auto found = device_lookup::byName(devices(), use.name, [&](const DeviceInfo& device) {
    return device.outputChannels >= 1 && (outputOnly || device.inputChannels >= 1);
  });
  if (found && !use.uid.empty())
    Log::device().notice("pinned UID %{public}s absent; adopting %{public}s by name", use.uid, found->name);
  return found;
}

void DeviceSupervisor::pinDevice(const DeviceInfo& device, const std::string& key) {
  bool changed = false;
  for (auto& chain : config_.chains) {
    if (chain.deviceKey() != key || chain.deviceUID == device.uid) continue;
    chain.deviceUID = device.uid;
    chain.deviceName = device.name;
    changed = true;
  }
  if (!changed) return;
  configFile_.save();
  Log::config().notice("pinned %{public}s → %{public}s", device.name, device.uid);
}

DeviceSupervisor::Health DeviceSupervisor::overallHealth() const {
  if (deviceHealth_.empty())
    return Health::searching(config_.chains.empty() ? "no chains configured" : "no devices");
  for (const auto& [key, health] : deviceHealth_)
    if (health.isFailed()) return health;
  for (const auto& [key, health] : deviceHealth_)
    if (health.isSearching()) return health;
  std::vector<std::string> names;
  for (const auto& [key, engine] : engines_)
    if (engine->device()) names.push_back(engine->device()->name);
  std::sort(names.begin(), names.end());
  return Health::running(platform::text::joined(names, ", "));
}

}  // namespace vorlane
