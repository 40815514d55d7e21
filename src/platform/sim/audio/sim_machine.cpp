// The machine's device table, the signals on its channels, its change notices and
// what tests read back. Aggregates, cycles, properties and clients are in
// sim_machine_*.cpp.

#include "platform/sim/audio/sim_machine.h"

#include <algorithm>

#include "platform/sim/audio/device_group.h"
#include "platform/sim/audio/device_runtime.h"

namespace vorlane::platform::sim {

using namespace audio;

// One registration of a property listener. Its lock is held while the listener
// runs, so removal waits for a running notice and no notice starts afterwards.
struct SimMachine::Listener {
  // Shared between the `Listener` and every queued notice, so a notice queued before removal still
  // finds its lock and flag after the `Listener` is erased. The mutex is recursive so a block that
  // removes its own listener locks it again on the same thread instead of deadlocking.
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

// Only manual timing registers the driver, so advancing the clock runs the cycles that fall due;
// real time registers nothing.
SimMachine::SimMachine(Timing timing, Clock& clock) : timing_(timing), clock_(clock) {
  driver_.machine = this;
  if (timing_ == Timing::Manual) clock_.addListener(&driver_);
}

// Unregistering first means no advance can run a cycle while the table is torn down; groups are
// retired and devices marked absent only after the table lock is released.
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

ObjectID SimMachine::addDevice(DeviceSetup setup) {
  std::shared_ptr<SimDevice> device;
  {
    std::lock_guard g(mutex_);
    // Ids start at 100 and only grow, so a device re-added with the same setup gets a new object
    // id.
    device = std::make_shared<SimDevice>(nextID_++, std::move(setup));
    devices_.push_back(device);
  }
  // Rebinding comes before `regroup`, so the new grouping already includes the links of any
  // aggregate that took this device back.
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
    // Drops the description if the removed device was an aggregate; otherwise this erases nothing.
    aggregates_.erase(device);
  }
  // Collected before the device vanishes, so the containing aggregates' is-alive notices can
  // follow the device's own.
  const auto containers = aggregatesOf(*gone);
  vanish(gone);
  regroup();
  notify(device, {kPropertyDeviceIsAlive, kScopeGlobal, kElementMain});
  for (const auto& a : containers) notify(a->id, {kPropertyDeviceIsAlive, kScopeGlobal, kElementMain});
  notifyDeviceList();
  return true;
}

void SimMachine::vanish(const std::shared_ptr<SimDevice>& device) {
  // Once `present` is cleared, later cycles skip the device. Taking and dropping the cycle lock
  // then waits out a cycle already under way. The wait is skipped when this thread already holds
  // that lock, which would otherwise deadlock.
  device->present = false;
  if (!device->lockedByThisThread()) {
    std::lock_guard c(device->cycleMutex);  // a cycle under way ends first
  }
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
    // Lock order is the cycle lock, then the table lock. A cycle therefore never sees a
    // half-changed row.
    std::lock_guard c(d->cycleMutex);
    {
      std::lock_guard g(mutex_);
      before = d->setup;
      change(d->setup);
      after = d->setup;
    }
    d->relayoutLocked(after);
    d->alive = after.alive;
    // The buffer size is clamped into [1, kMaxCycleFrames]; for example, a requested 0 becomes 1.
    d->setBufferFramesLocked(std::clamp<uint32_t>(after.bufferFrames, 1, kMaxCycleFrames));
  }
  // Notices are posted only after both locks are released.
  notifyChanges(device, before, after);
  for (const auto& a : aggregatesOf(*d)) {
    refreshAggregate(a);
    // Aggregates are refreshed on every change, but get an is-alive notice only when `alive`
    // actually flipped.
    if (before.alive != after.alive) notify(a->id, {kPropertyDeviceIsAlive, kScopeGlobal, kElementMain});
  }
  notifyDeviceList();
  return true;
}

bool SimMachine::setAlive(ObjectID device, bool alive) {
  auto d = find(device);
  if (!d) return false;
  {
    // Unlike `changeDevice`, this takes only the table lock. Its notices go out even when the
    // value did not change.
    std::lock_guard g(mutex_);
    d->setup.alive = alive;
    d->alive = alive;
  }
  notify(device, {kPropertyDeviceIsAlive, kScopeGlobal, kElementMain});
  for (const auto& a : aggregatesOf(*d)) notify(a->id, {kPropertyDeviceIsAlive, kScopeGlobal, kElementMain});
  notifyDeviceList();
  return true;
}

std::optional<DeviceSetup> SimMachine::setup(ObjectID device) const {
  std::lock_guard g(mutex_);
  for (auto& d : devices_)
    if (d->id == device) return d->setup;
  return std::nullopt;
}

// Returns the first match; 0 cannot be a device id because ids start at 100.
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

std::shared_ptr<SimDevice> SimMachine::find(ObjectID device) const {
  std::lock_guard g(mutex_);
  for (auto& d : devices_)
    if (d->id == device) return d;
  return nullptr;
}

// --- signals and timing ---------------------------------------------------------

void SimMachine::setInputSignal(ObjectID device, uint32_t channel, Signal signal) {
  // An unknown device or an out-of-range channel is ignored.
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

uint64_t SimMachine::cycleCount(ObjectID device) const {
  auto d = find(device);
  // 0 for a device that is not in the table.
  return d ? d->cycles.load() : 0;
}

bool SimMachine::isRunning(ObjectID device) const {
  auto d = find(device);
  if (!d) return false;
  // `hasStartedClientLocked` requires the cycle lock.
  std::lock_guard c(d->cycleMutex);
  return d->hasStartedClientLocked();
}

// --- change notices ----------------------------------------------------------------

Read<ListenerID> SimMachine::addPropertyListener(ObjectID object, const PropertyAddress& address,
                                                 std::shared_ptr<DispatchQueue> queue, PropertyListener listener) {
  // The injected fault is checked before the arguments and before the object, so it wins even for
  // a null queue or an unknown object. The system object needs no table entry.
  if (auto fault = faults_.property(object, address, SimFaults::Access::Listen)) return Read<ListenerID>::failure(*fault);
  if (!queue || !listener) return Read<ListenerID>::failure(kHardwareIllegalOperationError);
  if (object != kSystemObject && !find(object)) return Read<ListenerID>::failure(kHardwareBadObjectError);
  auto state = std::make_shared<Listener::State>();
  state->block = std::move(listener);
  std::lock_guard g(mutex_);
  // Listener ids start at 1 and are never reused.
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
    // Object, address and id must all match; any mismatch reports an illegal operation.
    if (it == listeners_.end()) return kHardwareIllegalOperationError;
    removed = *it;
    listeners_.erase(it);
  }
  // After the erase, no new notice targets this listener. Taking the lock waits for a block that
  // is running on another thread, and setting `removed` silences notices already queued.
  std::lock_guard running(removed->state->mutex);  // waits for a notice under way
  removed->state->removed = true;  // the block itself may be running on this thread: keep it
  return kNoErr;
}

void SimMachine::notify(ObjectID object, const PropertyAddress& address) {
  std::vector<std::shared_ptr<Listener>> targets;
  {
    std::lock_guard g(mutex_);
    // Targets are gathered under the table lock and dispatched outside it. Each notice carries
    // exactly one address.
    for (auto& l : listeners_)
      if (l->object == object && l->address == address) targets.push_back(l);
  }
  for (auto& l : targets) {
    // Captures only the shared state, not the `Listener`, so the notice outlives the erased
    // registration.
    l->queue->async([state = l->state, address] {
      std::lock_guard running(state->mutex);
      if (!state->removed) state->block(std::span<const PropertyAddress>(&address, 1));
    });
  }
}

void SimMachine::notifyDeviceList() { notify(kSystemObject, {kPropertyDevices, kScopeGlobal, kElementMain}); }

void SimMachine::notifyOverload(ObjectID device) {
  notify(device, {kPropertyProcessorOverload, kScopeGlobal, kElementMain});
}

// --- reading back for tests -------------------------------------------------------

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
  // An empty list for a device that was never asked for a buffer size.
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
  // The cycle lock guards `procs`.
  std::lock_guard c(d->cycleMutex);
  return d->procs.size();
}

size_t SimMachine::outputUnitCount() const {
  std::lock_guard g(mutex_);
  return unitsAlive_;
}

}  // namespace vorlane::platform::sim
