// Aggregate devices: made from a description, bound to their sub-devices by UID and
// laid out again as those come, go or change.

#include <algorithm>

#include "platform/sim/audio/device_runtime.h"
#include "platform/sim/audio/sim_machine.h"

namespace vorlane::platform::sim {

using namespace audio;

namespace {

// Looks up `key` and returns a pointer to its string value, or null when the key is absent or
// holds something that is not a string.
const std::string* stringOf(const plist::Dictionary& d, const char* key) {
  auto it = d.find(key);
  return it == d.end() ? nullptr : it->second.get<std::string>();
}
// Reads an integer and accepts a bool as 1 or 0, so `"stacked": true` reads as 1. A missing key or
// any other type gives `fallback`.
int64_t intOf(const plist::Dictionary& d, const char* key, int64_t fallback) {
  auto it = d.find(key);
  if (it == d.end()) return fallback;
  if (auto* i = it->second.get<int64_t>()) return *i;
  if (auto* b = it->second.get<bool>()) return *b ? 1 : 0;
  return fallback;
}

}  // namespace

// The caller must hold mutex_. The pointer refers into the stored description, so it is only valid
// while that entry stays in aggregates_. A non-aggregate, or a description with no string
// "master", gives null.
const std::string* SimMachine::masterUIDLocked(ObjectID aggregate) const {
  auto description = aggregates_.find(aggregate);
  return description == aggregates_.end() ? nullptr : stringOf(description->second, "master");
}

// Copies the shared pointers under mutex_, so the caller can use the result after the lock is
// released.
std::vector<std::shared_ptr<SimDevice>> SimMachine::aggregatesOf(const SimDevice& device) const {
  std::lock_guard g(mutex_);
  std::vector<std::shared_ptr<SimDevice>> found;
  for (const auto& d : devices_)
    if (d->isAggregate && d->contains(device)) found.push_back(d);
  return found;
}

// Runs when a device with a given UID becomes available. Each aggregate that lists that UID gets
// the device rebound into every slot whose current sub-device is no longer present. Only those
// aggregates are laid out again and told they are alive.
void SimMachine::rebindAggregates(const std::shared_ptr<SimDevice>& device) {
  std::vector<std::shared_ptr<SimDevice>> waiting;
  std::string uid;
  {
    std::lock_guard g(mutex_);
    uid = device->setup.uid;
    for (const auto& d : devices_)
      if (d->isAggregate && std::count(d->subUIDs.begin(), d->subUIDs.end(), uid)) waiting.push_back(d);
  }
  // The candidate list is gathered first and mutex_ is released. Each aggregate's cycleMutex is
  // then taken on its own, in the same order refreshAggregate and setUInt32Property use: cycle
  // lock before machine lock.
  for (const auto& a : waiting) {
    bool bound = false;
    {
      std::lock_guard c(a->cycleMutex);
      const auto subs = a->subs();
      for (size_t slot = 0; slot < subs.size(); ++slot) {
        // A slot whose sub-device is still present keeps it. If the UID appears in two slots, both
        // are rebound.
        if (a->subUIDs[slot] != uid || subs[slot]->present) continue;
        a->rebindLocked(slot, device);
        bound = true;
      }
    }
    // An aggregate with nothing to rebind is left alone: no relayout and no alive notice.
    if (!bound) continue;
    refreshAggregate(a);
    notify(a->id, {kPropertyDeviceIsAlive, kScopeGlobal, kElementMain});
  }
}

// Rebuilds the aggregate's stream lists by concatenating its sub-devices' lists in slot order. For
// example, subs with inputs {2} and {1,1} give {2,1,1}. The sample rate is taken from the master.
// Property changes are computed from before/after copies and reported only after both locks are
// released.
void SimMachine::refreshAggregate(const std::shared_ptr<SimDevice>& aggregate) {
  DeviceSetup before, after;
  {
    std::lock_guard c(aggregate->cycleMutex);
    {
      std::lock_guard g(mutex_);
      before = aggregate->setup;
      const auto subs = aggregate->subs();
      // The first sub is the master unless the description names one. With no subs the sample rate
      // is left as it was.
      std::shared_ptr<SimDevice> master = subs.empty() ? nullptr : subs.front();
      const std::string* masterUID = masterUIDLocked(aggregate->id);
      DeviceSetup& setup = aggregate->setup;
      setup.inputStreams.clear();
      setup.outputStreams.clear();
      for (const auto& d : subs) {
        // If a UID appears twice, the last matching sub wins.
        if (masterUID && d->setup.uid == *masterUID) master = d;
        setup.inputStreams.insert(setup.inputStreams.end(), d->setup.inputStreams.begin(), d->setup.inputStreams.end());
        setup.outputStreams.insert(setup.outputStreams.end(), d->setup.outputStreams.begin(),
                                   d->setup.outputStreams.end());
      }
      if (master) setup.sampleRate = master->sampleRate();
      after = setup;
    }
    // The runtime layout changes under cycleMutex alone, after mutex_ is released, so no cycle
    // sees a half-built layout.
    aggregate->relayoutLocked(after);
  }
  notifyChanges(aggregate->id, before, after);
}

// Returns a copy, so the caller never holds a reference into aggregates_.
std::optional<plist::Dictionary> SimMachine::aggregateDescription(ObjectID device) const {
  std::lock_guard g(mutex_);
  auto it = aggregates_.find(device);
  if (it == aggregates_.end()) return std::nullopt;
  return it->second;
}

// Checks run in this order: an injected fault, a non-empty unused "uid", no "stacked" flag, a
// non-empty "subdevices" array, and every entry a dictionary whose "uid" names a known device. Any
// failure returns before an id is taken or anything is registered.
Read<ObjectID> SimMachine::createAggregateDevice(const plist::Dictionary& description) {
  using R = Read<ObjectID>;
  if (auto fault = faults_.aggregateCreation()) return R::failure(*fault);
  const std::string* uid = stringOf(description, "uid");
  if (!uid || uid->empty() || deviceWithUID(*uid) != 0) return R::failure(kHardwareIllegalOperationError);
  if (intOf(description, "stacked", 0) != 0) return R::failure(kHardwareUnsupportedOperationError);
  auto list = description.find("subdevices");
  const plist::Array* subList = list == description.end() ? nullptr : list->second.get<plist::Array>();
  if (!subList || subList->empty()) return R::failure(kHardwareIllegalOperationError);

  std::vector<std::shared_ptr<SimDevice>> subs;
  for (const auto& entry : *subList) {
    const auto* dict = entry.get<plist::Dictionary>();
    const std::string* subUID = dict ? stringOf(*dict, "uid") : nullptr;
    // One unknown or malformed entry fails the whole creation with kHardwareBadDeviceError.
    auto d = subUID ? find(deviceWithUID(*subUID)) : nullptr;
    if (!d) return R::failure(kHardwareBadDeviceError);
    subs.push_back(d);
  }
  // subs is non-empty here, because an empty list was rejected above. A "master" UID that matches
  // no sub leaves the first sub as master.
  std::shared_ptr<SimDevice> master = subs.front();
  if (const std::string* masterUID = stringOf(description, "master")) {
    std::lock_guard g(mutex_);
    for (auto& d : subs)
      if (d->setup.uid == *masterUID) master = d;
  }

  // Channels side by side in sub-device order, in both directions; the master's
  // rate and buffer size clock the whole.
  DeviceSetup setup;
  {
    std::lock_guard g(mutex_);
    setup.uid = *uid;
    if (const std::string* name = stringOf(description, "name")) setup.name = *name;
    setup.transport = kTransportAggregate;
    setup.sampleRate = master->sampleRate();
    setup.bufferFrames = master->bufferFrames();
    // The aggregate takes the master's buffer-size grant, so later buffer requests are granted by
    // the same rule.
    setup.grant = master->setup.grant;
    for (auto& d : subs) {
      setup.inputStreams.insert(setup.inputStreams.end(), d->setup.inputStreams.begin(), d->setup.inputStreams.end());
      setup.outputStreams.insert(setup.outputStreams.end(), d->setup.outputStreams.begin(), d->setup.outputStreams.end());
    }
  }
  ObjectID id;
  {
    std::lock_guard g(mutex_);
    // Ids are drawn only after validation succeeds, so failed creations do not use up ids.
    id = nextID_++;
    devices_.push_back(std::make_shared<SimDevice>(id, std::move(setup), std::move(subs)));
    aggregates_[id] = description;
  }
  // Regrouping and the device-list notice both run after mutex_ is released.
  regroup();
  notifyDeviceList();
  return R::success(id);
}

// Only ids recorded as aggregates can be destroyed here. Any other id, even an existing device,
// gives kHardwareBadDeviceError.
OSStatus SimMachine::destroyAggregateDevice(ObjectID device) {
  {
    std::lock_guard g(mutex_);
    if (!aggregates_.count(device)) return kHardwareBadDeviceError;
  }
  removeDevice(device);
  return kNoErr;
}

}  // namespace vorlane::platform::sim
