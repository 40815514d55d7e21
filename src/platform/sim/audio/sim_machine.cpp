#include "platform/sim/audio/sim_machine.h"

#include <algorithm>

#include "platform/sim/audio/device_group.h"
#include "platform/sim/audio/device_runtime.h"
#include "platform/sim/audio/machine_output_unit.h"

namespace vorlane::platform::sim {

using namespace audio;

namespace {
constexpr ComponentID kHALComponent = 1;
constexpr ComponentDescription kHALDescription{kComponentTypeOutput, kComponentSubTypeHALOutput,
                                               kComponentManufacturerApple, 0, 0};

bool matches(uint32_t wanted, uint32_t have) { return wanted == 0 || wanted == have; }

const std::string* stringOf(const plist::Dictionary& d, const char* key) {
  auto it = d.find(key);
  return it == d.end() ? nullptr : it->second.get<std::string>();
}
int64_t intOf(const plist::Dictionary& d, const char* key, int64_t fallback) {
  auto it = d.find(key);
  if (it == d.end()) return fallback;
  if (auto* i = it->second.get<int64_t>()) return *i;
  if (auto* b = it->second.get<bool>()) return *b ? 1 : 0;
  return fallback;
}
}  // namespace

// One registration of a property listener. Its lock is held while the listener
// runs, so removal waits for a running notice and no notice starts afterwards.
struct SimMachine::Listener {
  struct State {
    std::recursive_mutex mutex;
    bool removed = false;
    PropertyListener block;
  };
  ListenerID id;
  ObjectID object;
  PropertyAddress address;
  std::shared_ptr<DispatchQueue> queue;
  std::shared_ptr<State> state;
};

SimMachine::SimMachine(Timing timing, Clock& clock) : timing_(timing), clock_(clock) {
  driver_.machine = this;
  if (timing_ == Timing::Manual) clock_.addListener(&driver_);
}

SimMachine::~SimMachine() {
  if (timing_ == Timing::Manual) clock_.removeListener(&driver_);  // waits out an advance
  std::vector<std::shared_ptr<SimDevice>> devices;
  std::vector<std::shared_ptr<DeviceGroup>> groups;
  {
    std::lock_guard g(mutex_);
    devices.swap(devices_);
    groups.swap(groups_);
    due_.clear();
    listeners_.clear();
  }
  for (auto& g : groups) g->retire();
  for (auto& d : devices) d->present = false;
}

// --- the device table ------------------------------------------------------------

ObjectID SimMachine::addDevice(DeviceSetup setup) {
  std::shared_ptr<SimDevice> device;
  {
    std::lock_guard g(mutex_);
    device = std::make_shared<SimDevice>(nextID_++, std::move(setup));
    devices_.push_back(device);
  }
  rebindAggregates(device);
  regroup();
  notifyDeviceList();
  return device->id;
}

bool SimMachine::removeDevice(ObjectID device) {
  std::shared_ptr<SimDevice> gone;
  {
    std::lock_guard g(mutex_);
    auto it = std::find_if(devices_.begin(), devices_.end(), [&](const auto& d) { return d->id == device; });
    if (it == devices_.end()) return false;
    gone = *it;
    devices_.erase(it);
    aggregates_.erase(device);
  }
  const auto containers = aggregatesOf(*gone);
  vanish(gone);
  regroup();
  notify(device, {kPropertyDeviceIsAlive, kScopeGlobal, kElementMain});
  for (const auto& a : containers) notify(a->id, {kPropertyDeviceIsAlive, kScopeGlobal, kElementMain});
  notifyDeviceList();
  return true;
}

void SimMachine::vanish(const std::shared_ptr<SimDevice>& device) {
  device->present = false;
  if (!device->lockedByThisThread()) {
    std::lock_guard c(device->cycleMutex);  // a cycle under way ends first
  }
}

std::vector<std::shared_ptr<SimDevice>> SimMachine::aggregatesOf(const SimDevice& device) const {
  std::lock_guard g(mutex_);
  std::vector<std::shared_ptr<SimDevice>> found;
  for (const auto& d : devices_)
    if (d->isAggregate && d->contains(device)) found.push_back(d);
  return found;
}

void SimMachine::rebindAggregates(const std::shared_ptr<SimDevice>& device) {
  std::vector<std::shared_ptr<SimDevice>> waiting;
  std::string uid;
  {
    std::lock_guard g(mutex_);
    uid = device->setup.uid;
    for (const auto& d : devices_)
      if (d->isAggregate && std::count(d->subUIDs.begin(), d->subUIDs.end(), uid)) waiting.push_back(d);
  }
  for (const auto& a : waiting) {
    bool bound = false;
    {
      std::lock_guard c(a->cycleMutex);
      const auto subs = a->subs();
      for (size_t slot = 0; slot < subs.size(); ++slot) {
        if (a->subUIDs[slot] != uid || subs[slot]->present) continue;
        a->rebindLocked(slot, device);
        bound = true;
      }
    }
    if (!bound) continue;
    refreshAggregate(a);
    notify(a->id, {kPropertyDeviceIsAlive, kScopeGlobal, kElementMain});
  }
}

void SimMachine::refreshAggregate(const std::shared_ptr<SimDevice>& aggregate) {
  DeviceSetup before, after;
  {
    std::lock_guard c(aggregate->cycleMutex);
    {
      std::lock_guard g(mutex_);
      before = aggregate->setup;
      const auto subs = aggregate->subs();
      std::shared_ptr<SimDevice> master = subs.empty() ? nullptr : subs.front();
      auto description = aggregates_.find(aggregate->id);
      const std::string* masterUID =
          description == aggregates_.end() ? nullptr : stringOf(description->second, "master");
      DeviceSetup& setup = aggregate->setup;
      setup.inputStreams.clear();
      setup.outputStreams.clear();
      for (const auto& d : subs) {
        if (masterUID && d->setup.uid == *masterUID) master = d;
        setup.inputStreams.insert(setup.inputStreams.end(), d->setup.inputStreams.begin(), d->setup.inputStreams.end());
        setup.outputStreams.insert(setup.outputStreams.end(), d->setup.outputStreams.begin(),
                                   d->setup.outputStreams.end());
      }
      if (master) setup.sampleRate = master->sampleRate();
      after = setup;
    }
    aggregate->relayoutLocked(after);
  }
  notifyChanges(aggregate->id, before, after);
}

void SimMachine::notifyChanges(ObjectID device, const DeviceSetup& before, const DeviceSetup& after) {
  const auto post = [&](uint32_t selector, uint32_t scope) { notify(device, {selector, scope, kElementMain}); };
  if (before.name != after.name) post(kPropertyName, kScopeGlobal);
  if (before.sampleRate != after.sampleRate) post(kPropertyNominalSampleRate, kScopeGlobal);
  if (before.inputStreams != after.inputStreams) post(kPropertyStreamConfiguration, kScopeInput);
  if (before.outputStreams != after.outputStreams) post(kPropertyStreamConfiguration, kScopeOutput);
  if (before.bufferFrames != after.bufferFrames) post(kPropertyBufferFrameSize, kScopeGlobal);
  if (before.alive != after.alive) post(kPropertyDeviceIsAlive, kScopeGlobal);
}

bool SimMachine::changeDevice(ObjectID device, const std::function<void(DeviceSetup&)>& change) {
  auto d = find(device);
  if (!d) return false;
  DeviceSetup before, after;
  {
    std::lock_guard c(d->cycleMutex);
    {
      std::lock_guard g(mutex_);
      before = d->setup;
      change(d->setup);
      after = d->setup;
    }
    d->relayoutLocked(after);
    d->alive = after.alive;
    d->setBufferFramesLocked(std::clamp<uint32_t>(after.bufferFrames, 1, kMaxCycleFrames));
  }
  notifyChanges(device, before, after);
  for (const auto& a : aggregatesOf(*d)) {
    refreshAggregate(a);
    if (before.alive != after.alive) notify(a->id, {kPropertyDeviceIsAlive, kScopeGlobal, kElementMain});
  }
  notifyDeviceList();
  return true;
}

bool SimMachine::setAlive(ObjectID device, bool alive) {
  auto d = find(device);
  if (!d) return false;
  {
    std::lock_guard g(mutex_);
    d->setup.alive = alive;
    d->alive = alive;
  }
  notify(device, {kPropertyDeviceIsAlive, kScopeGlobal, kElementMain});
  for (const auto& a : aggregatesOf(*d)) notify(a->id, {kPropertyDeviceIsAlive, kScopeGlobal, kElementMain});
  notifyDeviceList();
  return true;
}

// --- groups of devices that share a cycle ------------------------------------------

void SimMachine::regroup() {
  std::vector<std::shared_ptr<DeviceGroup>> retired, fresh;
  {
    std::lock_guard g(mutex_);
    // Union-find over the present devices, joined through each aggregate's present subs.
    std::map<ObjectID, ObjectID> parent;
    std::map<ObjectID, std::shared_ptr<SimDevice>> byID;
    for (const auto& d : devices_) {
      parent[d->id] = d->id;
      byID[d->id] = d;
    }
    const auto root = [&](ObjectID id) {
      while (parent[id] != id) id = parent[id] = parent[parent[id]];
      return id;
    };
    for (const auto& d : devices_) {
      if (!d->isAggregate) continue;
      for (const auto& sub : d->subs())
        if (sub->present && byID.count(sub->id) && byID[sub->id] == sub) parent[root(sub->id)] = root(d->id);
    }
    std::map<ObjectID, std::vector<std::shared_ptr<SimDevice>>> components;
    for (const auto& [id, d] : byID) components[root(id)].push_back(d);  // in order of id

    std::vector<std::shared_ptr<DeviceGroup>> groups;
    for (auto& component : components) {
      auto& members = component.second;
      auto kept = std::find_if(groups_.begin(), groups_.end(), [&](const auto& g) { return g->sameMembers(members); });
      if (kept != groups_.end()) {
        groups.push_back(*kept);
        continue;
      }
      // The clock: the master sub-device of the group's first aggregate.
      std::shared_ptr<SimDevice> clock;
      for (const auto& d : members) {
        if (!d->isAggregate || clock) continue;
        auto description = aggregates_.find(d->id);
        const std::string* masterUID =
            description == aggregates_.end() ? nullptr : stringOf(description->second, "master");
        for (const auto& m : members)
          if (!m->isAggregate && masterUID && m->setup.uid == *masterUID) clock = m;
      }
      if (!clock) {
        for (const auto& m : members)
          if (!m->isAggregate && !clock) clock = m;
      }
      if (!clock) clock = members.front();
      auto group = std::make_shared<DeviceGroup>(members, clock, clock_, [this](ObjectID id) { notifyOverload(id); });
      // Keep the cycle's phase of a group it grew out of.
      for (const auto& old : groups_) {
        if (!old->next) continue;
        for (const auto& m : members)
          if (std::count(old->members().begin(), old->members().end(), m) && (!group->next || *old->next < *group->next))
            group->next = old->next;
      }
      if (!group->wanted()) group->next.reset();
      else if (!group->next) group->next = clock_.now() + group->period();
      groups.push_back(group);
      fresh.push_back(group);
    }
    for (const auto& old : groups_)
      if (std::find(groups.begin(), groups.end(), old) == groups.end()) retired.push_back(old);
    groups_.swap(groups);
  }
  for (const auto& g : retired) g->retire();
  if (timing_ == Timing::RealTime)
    for (const auto& g : fresh) g->sync();
}

std::shared_ptr<DeviceGroup> SimMachine::groupOfLocked(ObjectID device) const {
  for (const auto& g : groups_)
    for (const auto& m : g->members())
      if (m->id == device) return g;
  return nullptr;
}

void SimMachine::clientsChanged(const std::shared_ptr<SimDevice>& device) {
  std::shared_ptr<DeviceGroup> group;
  {
    std::lock_guard g(mutex_);
    group = groupOfLocked(device->id);
    if (!group) return;
    if (!group->wanted()) group->next.reset();
    else if (!group->next) group->next = clock_.now() + group->period();
  }
  if (timing_ == Timing::RealTime) group->sync();
}

std::optional<Instant> SimMachine::ClockDriver::nextDeadline() {
  std::lock_guard g(machine->mutex_);
  std::optional<Instant> next;
  for (const auto& group : machine->groups_)
    if (group->next && (!next || *group->next < *next)) next = group->next;
  return next;
}

// Runs, on the advancing thread, each cycle that is due by `now`. A hold-up makes
// the next cycle that much later and, past the period, posts the overload notice.
void SimMachine::ClockDriver::clockAdvanced(Instant now) {
  auto& due = machine->due_;
  due.clear();
  {
    std::lock_guard g(machine->mutex_);
    for (const auto& group : machine->groups_)
      if (group->next && *group->next <= now) due.push_back(group);
  }
  for (const auto& group : due) {
    for (;;) {
      const Duration hold = group->runCycle(false);
      const Duration period = group->period();
      bool late = false, again = false;
      {
        std::lock_guard g(machine->mutex_);
        if (!group->next) break;
        late = hold > period;
        *group->next += late ? hold : period;
        again = *group->next <= now && group->wanted();
      }
      if (late) group->postOverloads();
      if (!again) break;
    }
  }
  due.clear();
}

std::optional<DeviceSetup> SimMachine::setup(ObjectID device) const {
  std::lock_guard g(mutex_);
  for (auto& d : devices_)
    if (d->id == device) return d->setup;
  return std::nullopt;
}

ObjectID SimMachine::deviceWithUID(const std::string& uid) const {
  std::lock_guard g(mutex_);
  for (auto& d : devices_)
    if (d->setup.uid == uid) return d->id;
  return 0;
}

std::vector<ObjectID> SimMachine::deviceIDs() const {
  std::lock_guard g(mutex_);
  std::vector<ObjectID> ids;
  for (auto& d : devices_) ids.push_back(d->id);
  return ids;
}

std::optional<plist::Dictionary> SimMachine::aggregateDescription(ObjectID device) const {
  std::lock_guard g(mutex_);
  auto it = aggregates_.find(device);
  if (it == aggregates_.end()) return std::nullopt;
  return it->second;
}

std::shared_ptr<SimDevice> SimMachine::find(ObjectID device) const {
  std::lock_guard g(mutex_);
  for (auto& d : devices_)
    if (d->id == device) return d;
  return nullptr;
}

// --- signals and timing ----------------------------------------------------------

void SimMachine::setInputSignal(ObjectID device, uint32_t channel, Signal signal) {
  if (auto d = find(device))
    if (auto in = d->input(channel)) in->set(signal);
}

void SimMachine::pushInput(ObjectID device, uint32_t channel, const std::vector<float>& samples) {
  if (auto d = find(device))
    if (auto in = d->input(channel)) in->push(samples);
}

std::vector<float> SimMachine::output(ObjectID device, uint32_t channel) const {
  if (auto d = find(device))
    if (auto out = d->output(channel)) return out->read();
  return {};
}

void SimMachine::clearOutput(ObjectID device) {
  if (auto d = find(device))
    for (uint32_t c = 0; c < d->outputChannels(); ++c) d->output(c)->clear();
}

void SimMachine::runCycles(ObjectID device, int cycles) {
  std::shared_ptr<DeviceGroup> group;
  {
    std::lock_guard g(mutex_);
    group = groupOfLocked(device);
  }
  if (!group) return;
  const bool sleep = timing_ == Timing::RealTime;
  for (int i = 0; i < cycles; ++i) {
    const Duration hold = group->runCycle(sleep);
    if (!sleep && hold > group->period()) group->postOverloads();
  }
}

uint64_t SimMachine::cycleCount(ObjectID device) const {
  auto d = find(device);
  return d ? d->cycles.load() : 0;
}

bool SimMachine::isRunning(ObjectID device) const {
  auto d = find(device);
  if (!d) return false;
  std::lock_guard c(d->cycleMutex);
  return d->hasStartedClientLocked();
}

void SimMachine::notifyOverload(ObjectID device) {
  notify(device, {kPropertyProcessorOverload, kScopeGlobal, kElementMain});
}

// --- reading back for tests -----------------------------------------------------------------

std::vector<SimMachine::UnitWrite> SimMachine::unitWrites() const {
  std::lock_guard g(mutex_);
  return unitWrites_;
}

void SimMachine::recordUnitWrite(UnitWrite write) {
  std::lock_guard g(mutex_);
  unitWrites_.push_back(std::move(write));
}

void SimMachine::unitDisposed() {
  std::lock_guard g(mutex_);
  --unitsAlive_;
}

std::vector<uint32_t> SimMachine::bufferFrameRequests(ObjectID device) const {
  std::lock_guard g(mutex_);
  auto it = bufferRequests_.find(device);
  return it == bufferRequests_.end() ? std::vector<uint32_t>{} : it->second;
}

size_t SimMachine::listenerCount(ObjectID object, const PropertyAddress& address) const {
  std::lock_guard g(mutex_);
  return size_t(std::count_if(listeners_.begin(), listeners_.end(), [&](const auto& l) {
    return l->object == object && l->address == address;
  }));
}

size_t SimMachine::ioProcCount(ObjectID device) const {
  auto d = find(device);
  if (!d) return 0;
  std::lock_guard c(d->cycleMutex);
  return d->procs.size();
}

size_t SimMachine::outputUnitCount() const {
  std::lock_guard g(mutex_);
  return unitsAlive_;
}

// --- properties ----------------------------------------------------------------------

OSStatus SimMachine::checkDeviceRead(ObjectID object, const PropertyAddress& address,
                                     std::shared_ptr<SimDevice>& device) const {
  ++reads_;
  if (auto fault = faults_.property(object, address, SimFaults::Access::Read)) return *fault;
  device = find(object);
  if (!device || !device->present) return kHardwareBadObjectError;
  return kNoErr;
}

Read<std::vector<ObjectID>> SimMachine::objectList(ObjectID object, const PropertyAddress& address) {
  ++reads_;
  if (auto fault = faults_.property(object, address, SimFaults::Access::Read)) return Read<std::vector<ObjectID>>::failure(*fault);
  if (object != kSystemObject) {
    return Read<std::vector<ObjectID>>::failure(find(object) ? kHardwareUnknownPropertyError : kHardwareBadObjectError);
  }
  if (address.selector != kPropertyDevices) return Read<std::vector<ObjectID>>::failure(kHardwareUnknownPropertyError);
  return Read<std::vector<ObjectID>>::success(deviceIDs());
}

Read<std::string> SimMachine::stringProperty(ObjectID object, const PropertyAddress& address) {
  std::shared_ptr<SimDevice> d;
  if (OSStatus s = checkDeviceRead(object, address, d); s != kNoErr) return Read<std::string>::failure(s);
  std::lock_guard g(mutex_);
  switch (address.selector) {
    case kPropertyDeviceUID: return Read<std::string>::success(d->setup.uid);
    case kPropertyName: return Read<std::string>::success(d->setup.name);
    case kPropertyManufacturer: return Read<std::string>::success("Vorlane Simulated Audio");
    default: return Read<std::string>::failure(kHardwareUnknownPropertyError);
  }
}

Read<uint32_t> SimMachine::uint32Property(ObjectID object, const PropertyAddress& address) {
  std::shared_ptr<SimDevice> d;
  if (OSStatus s = checkDeviceRead(object, address, d); s != kNoErr) return Read<uint32_t>::failure(s);
  switch (address.selector) {
    case kPropertyTransportType: {
      std::lock_guard g(mutex_);
      return Read<uint32_t>::success(d->setup.transport);
    }
    case kPropertyDeviceIsAlive: return Read<uint32_t>::success(d->isAlive() ? 1 : 0);
    case kPropertyBufferFrameSize: return Read<uint32_t>::success(d->bufferFrames());
    default: return Read<uint32_t>::failure(kHardwareUnknownPropertyError);
  }
}

Read<double> SimMachine::float64Property(ObjectID object, const PropertyAddress& address) {
  std::shared_ptr<SimDevice> d;
  if (OSStatus s = checkDeviceRead(object, address, d); s != kNoErr) return Read<double>::failure(s);
  if (address.selector != kPropertyNominalSampleRate) return Read<double>::failure(kHardwareUnknownPropertyError);
  return Read<double>::success(d->sampleRate());
}

Read<std::vector<uint32_t>> SimMachine::streamConfiguration(ObjectID object, const PropertyAddress& address) {
  using R = Read<std::vector<uint32_t>>;
  std::shared_ptr<SimDevice> d;
  if (OSStatus s = checkDeviceRead(object, address, d); s != kNoErr) return R::failure(s);
  if (address.selector != kPropertyStreamConfiguration) return R::failure(kHardwareUnknownPropertyError);
  std::lock_guard g(mutex_);
  if (address.scope == kScopeInput) return R::success(d->setup.inputStreams);
  if (address.scope == kScopeOutput) return R::success(d->setup.outputStreams);
  return R::failure(kHardwareUnknownPropertyError);
}

OSStatus SimMachine::setUInt32Property(ObjectID object, const PropertyAddress& address, uint32_t value) {
  if (auto fault = faults_.property(object, address, SimFaults::Access::Write)) return *fault;
  auto d = find(object);
  if (!d || !d->present) return kHardwareBadObjectError;
  switch (address.selector) {
    case kPropertyBufferFrameSize: {
      {
        std::lock_guard g(mutex_);
        bufferRequests_[object].push_back(value);
      }
      // An aggregate's buffer size is its sub-devices' too.
      std::vector<std::shared_ptr<SimDevice>> targets{d};
      for (const auto& sub : d->subs())
        if (sub->present) targets.push_back(sub);
      for (const auto& t : targets) {
        uint32_t before;
        {
          std::lock_guard c(t->cycleMutex);
          std::lock_guard g(mutex_);
          before = t->setup.bufferFrames;
          t->setup.bufferFrames = t->setup.grant.grant(value);
          t->setBufferFramesLocked(t->setup.bufferFrames);
        }
        // The device asked is told even when it keeps its size.
        if (t == d || before != t->bufferFrames()) notify(t->id, address);
      }
      return kNoErr;
    }
    case kPropertyDeviceUID:
    case kPropertyName:
    case kPropertyTransportType:
    case kPropertyDeviceIsAlive:
    case kPropertyStreamConfiguration:
    case kPropertyNominalSampleRate:
      return kHardwareIllegalOperationError;
    default:
      return kHardwareUnknownPropertyError;
  }
}

// --- change notices ----------------------------------------------------------------

Read<ListenerID> SimMachine::addPropertyListener(ObjectID object, const PropertyAddress& address,
                                                 std::shared_ptr<DispatchQueue> queue, PropertyListener listener) {
  if (auto fault = faults_.property(object, address, SimFaults::Access::Listen)) return Read<ListenerID>::failure(*fault);
  if (!queue || !listener) return Read<ListenerID>::failure(kHardwareIllegalOperationError);
  if (object != kSystemObject && !find(object)) return Read<ListenerID>::failure(kHardwareBadObjectError);
  auto state = std::make_shared<Listener::State>();
  state->block = std::move(listener);
  std::lock_guard g(mutex_);
  const ListenerID id = nextListener_++;
  listeners_.push_back(std::make_shared<Listener>(Listener{id, object, address, std::move(queue), std::move(state)}));
  return Read<ListenerID>::success(id);
}

OSStatus SimMachine::removePropertyListener(ObjectID object, const PropertyAddress& address, ListenerID id) {
  std::shared_ptr<Listener> removed;
  {
    std::lock_guard g(mutex_);
    auto it = std::find_if(listeners_.begin(), listeners_.end(), [&](const auto& l) {
      return l->id == id && l->object == object && l->address == address;
    });
    if (it == listeners_.end()) return kHardwareIllegalOperationError;
    removed = *it;
    listeners_.erase(it);
  }
  std::lock_guard running(removed->state->mutex);  // waits for a notice under way
  removed->state->removed = true;  // the block itself may be running on this thread: keep it
  return kNoErr;
}

void SimMachine::notify(ObjectID object, const PropertyAddress& address) {
  std::vector<std::shared_ptr<Listener>> targets;
  {
    std::lock_guard g(mutex_);
    for (auto& l : listeners_)
      if (l->object == object && l->address == address) targets.push_back(l);
  }
  for (auto& l : targets) {
    l->queue->async([state = l->state, address] {
      std::lock_guard running(state->mutex);
      if (!state->removed) state->block(std::span<const PropertyAddress>(&address, 1));
    });
  }
}

void SimMachine::notifyDeviceList() { notify(kSystemObject, {kPropertyDevices, kScopeGlobal, kElementMain}); }

// --- aggregate devices ---------------------------------------------------------------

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
    auto d = subUID ? find(deviceWithUID(*subUID)) : nullptr;
    if (!d) return R::failure(kHardwareBadDeviceError);
    subs.push_back(d);
  }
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
    setup.grant = master->setup.grant;
    for (auto& d : subs) {
      setup.inputStreams.insert(setup.inputStreams.end(), d->setup.inputStreams.begin(), d->setup.inputStreams.end());
      setup.outputStreams.insert(setup.outputStreams.end(), d->setup.outputStreams.begin(), d->setup.outputStreams.end());
    }
  }
  ObjectID id;
  {
    std::lock_guard g(mutex_);
    id = nextID_++;
    devices_.push_back(std::make_shared<SimDevice>(id, std::move(setup), std::move(subs)));
    aggregates_[id] = description;
  }
  regroup();
  notifyDeviceList();
  return R::success(id);
}

OSStatus SimMachine::destroyAggregateDevice(ObjectID device) {
  {
    std::lock_guard g(mutex_);
    if (!aggregates_.count(device)) return kHardwareBadDeviceError;
  }
  removeDevice(device);
  return kNoErr;
}

// --- device I/O procedures -----------------------------------------------------------

Read<IOProcID> SimMachine::createIOProc(ObjectID device, IOProc proc) {
  if (auto fault = faults_.ioProcCreation()) return Read<IOProcID>::failure(*fault);
  IOProcID id;
  {
    std::lock_guard g(mutex_);
    id = nextIOProc_++;
  }
  if (!proc) return Read<IOProcID>::failure(kHardwareIllegalOperationError);
  auto d = find(device);
  if (!d || !d->present) return Read<IOProcID>::failure(kHardwareBadDeviceError);
  std::lock_guard c(d->cycleMutex);
  d->procs.push_back({id, std::move(proc), false});
  return Read<IOProcID>::success(id);
}

OSStatus SimMachine::startDevice(ObjectID device, IOProcID proc) {
  auto d = find(device);
  if (!d || !d->present) return kHardwareBadDeviceError;
  if (OSStatus fault = d->faults.startFault; fault != kNoErr) return fault;
  if (!d->isAlive()) return kHardwareNotRunningError;
  {
    std::lock_guard c(d->cycleMutex);
    auto it = std::find_if(d->procs.begin(), d->procs.end(), [&](const auto& p) { return p.id == proc; });
    if (it == d->procs.end()) return kHardwareIllegalOperationError;
    it->started = true;
    d->clientsChangedLocked();
  }
  clientsChanged(d);
  return kNoErr;
}

OSStatus SimMachine::stopDevice(ObjectID device, IOProcID proc) {
  auto d = find(device);
  if (!d) return kHardwareBadDeviceError;
  if (d->lockedByThisThread()) return kHardwareIllegalOperationError;  // cannot wait for itself
  {
    std::lock_guard c(d->cycleMutex);
    auto it = std::find_if(d->procs.begin(), d->procs.end(), [&](const auto& p) { return p.id == proc; });
    if (it == d->procs.end()) return kHardwareIllegalOperationError;
    it->started = false;
    d->clientsChangedLocked();
  }
  clientsChanged(d);
  return kNoErr;
}

OSStatus SimMachine::destroyIOProc(ObjectID device, IOProcID proc) {
  auto d = find(device);
  if (!d) return kHardwareBadDeviceError;
  if (d->lockedByThisThread()) return kHardwareIllegalOperationError;
  {
    std::lock_guard c(d->cycleMutex);
    auto it = std::find_if(d->procs.begin(), d->procs.end(), [&](const auto& p) { return p.id == proc; });
    if (it == d->procs.end()) return kHardwareIllegalOperationError;
    d->procs.erase(it);
    d->clientsChangedLocked();
  }
  clientsChanged(d);
  return kNoErr;
}

// --- output unit -----------------------------------------------------------------------

std::optional<ComponentID> SimMachine::findComponent(ComponentID previous, const ComponentDescription& description) {
  if (faults_.halComponentMissing() || previous >= kHALComponent) return std::nullopt;
  if (matches(description.type, kHALDescription.type) && matches(description.subType, kHALDescription.subType) &&
      matches(description.manufacturer, kHALDescription.manufacturer))
    return kHALComponent;
  return std::nullopt;
}

OSStatus SimMachine::newOutputUnit(ComponentID component, std::unique_ptr<OutputUnit>& instance) {
  instance.reset();
  if (component != kHALComponent || faults_.halComponentMissing()) return kHardwareBadObjectError;
  if (auto fault = faults_.outputUnitInstance()) return *fault;
  std::lock_guard g(mutex_);
  instance = std::make_unique<SimOutputUnit>(*this, ++unitsMade_);
  ++unitsAlive_;
  return kNoErr;
}

}  // namespace vorlane::platform::sim
