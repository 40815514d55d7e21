/*
 * Simulates an audio hardware layer in memory. It keeps a table of SimDevice objects under one
 * table lock and gives tests setters to shape devices, inject input, drive cycles and arm faults,
 * beside the property, listener, I/O-procedure, aggregate-device and output-unit calls a client
 * uses. Reads check armed faults first, then the table. Change notices are queued on each
 * listener's own dispatch queue under that listener's lock, so removal can wait for a running
 * notice. A device's cycle lock is always taken before the table lock, and notices and syncThread
 * calls happen with the table lock released.
 */
#include "platform/sim/sim_machine.h"

#include <algorithm>

#include "platform/sim/device_runtime.h"
#include "platform/sim/machine_output_unit.h"

namespace vorlane::platform::sim {

using namespace audio;

namespace {
// The only component id findComponent and newOutputUnit accept.
constexpr ComponentID kHALComponent = 1;
constexpr ComponentDescription kHALDescription{kComponentTypeOutput, kComponentSubTypeHALOutput,
                                               kComponentManufacturerApple, 0, 0};

// A zero in the wanted field is a wildcard: matches(0, 7) is true, matches(3, 7) is false.
bool matches(uint32_t wanted, uint32_t have) { return wanted == 0 || wanted == have; }

// Null when the key is missing or its value is not a string.
const std::string* stringOf(const plist::Dictionary& d, const char* key) {
  auto it = d.find(key);
  return it == d.end() ? nullptr : it->second.get<std::string>();
}
// Integers pass through, booleans become 1 or 0, and a missing key or any other type gives
// `fallback`. So "stacked": true reads as 1.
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
  // Shared between the registration and every queued notice, so a notice queued before removal can
  // still see `removed` after the registration leaves the table.
  struct State {
    // Recursive, so a block that removes its own listener while running on that thread can lock it
    // again instead of deadlocking.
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

SimMachine::SimMachine(Timing timing) : timing_(timing) {}

SimMachine::~SimMachine() {
  std::vector<std::shared_ptr<SimDevice>> devices;
  {
    std::lock_guard g(mutex_);
    // Devices are taken out under the lock, but vanish runs after release because syncThread may
    // wait on a device's thread.
    devices.swap(devices_);
    listeners_.clear();
  }
  for (auto& d : devices) vanish(d);
}

// --- the device table ------------------------------------------------------------

ObjectID SimMachine::addDevice(DeviceSetup setup) {
  // One generator and one capture per channel are built before locking; each capture is sized by
  // `captureFrames`.
  std::vector<std::shared_ptr<SignalSource>> inputs(setup.inputChannels());
  for (auto& in : inputs) in = std::make_shared<SignalSource>();
  std::vector<std::shared_ptr<OutputCapture>> outputs(setup.outputChannels());
  for (auto& out : outputs) out = std::make_shared<OutputCapture>(setup.captureFrames);
  ObjectID id;
  {
    std::lock_guard g(mutex_);
    id = nextID_++;
    devices_.push_back(std::make_shared<SimDevice>(id, std::move(setup), timing_ == Timing::Manual, std::move(inputs),
                                                   std::move(outputs), std::vector<std::shared_ptr<SimDevice>>{}));
  }
  // Sent after the lock is released, since notify takes the table lock itself.
  notifyDeviceList();
  return id;
}

bool SimMachine::removeDevice(ObjectID device) {
  std::shared_ptr<SimDevice> gone;
  {
    std::lock_guard g(mutex_);
    auto it = std::find_if(devices_.begin(), devices_.end(), [&](const auto& d) { return d->id == device; });
    if (it == devices_.end()) return false;
    gone = *it;
    devices_.erase(it);
    // Removing the id from `aggregates_` too means destroyAggregateDevice then treats it as
    // unknown.
    aggregates_.erase(device);
  }
  vanish(gone);
  // The device's own alive notice goes out before the device-list notice.
  notify(device, {kPropertyDeviceIsAlive, kScopeGlobal, kElementMain});
  notifyDeviceList();
  return true;
}

void SimMachine::vanish(const std::shared_ptr<SimDevice>& device) {
  // The device is marked absent before its thread is synced, so checks on `present` fail from then
  // on.
  device->present = false;
  device->syncThread();
}

bool SimMachine::changeDevice(ObjectID device, const std::function<void(DeviceSetup&)>& change) {
  auto d = find(device);
  if (!d) return false;
  {
    // Cycle lock first, then table lock. This keeps the order every cycle-lock holder follows, and
    // no cycle runs while the layout changes. `change` runs with both held.
    std::lock_guard c(d->cycleMutex);
    DeviceSetup setup;
    {
      std::lock_guard g(mutex_);
      change(d->setup);
      // A copy, so relayoutLocked works from it without the table lock.
      setup = d->setup;
    }
    d->relayoutLocked(setup);
    d->alive = setup.alive;
    // Keeps the runtime size in range: 0 becomes 1, and anything above kMaxCycleFrames becomes
    // kMaxCycleFrames. The table row keeps the raw value.
    d->setBufferFramesLocked(std::clamp<uint32_t>(setup.bufferFrames, 1, kMaxCycleFrames));
  }
  notifyDeviceList();
  return true;
}

bool SimMachine::setAlive(ObjectID device, bool alive) {
  auto d = find(device);
  if (!d) return false;
  {
    std::lock_guard g(mutex_);
    // The table row and the runtime flag are changed together. isAlive still also depends on
    // presence and, for an aggregate, its sub-devices.
    d->setup.alive = alive;
    d->alive = alive;
  }
  notify(device, {kPropertyDeviceIsAlive, kScopeGlobal, kElementMain});
  notifyDeviceList();
  return true;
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
  if (auto d = find(device)) {
    // Under the cycle lock, so these cycles never overlap one run by the device's I/O thread.
    std::lock_guard c(d->cycleMutex);
    d->runCyclesLocked(cycles);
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

// --- faults ------------------------------------------------------------------------

void SimMachine::failProperty(ObjectID object, uint32_t selector, OSStatus status, Access access, uint32_t scope) {
  std::lock_guard g(mutex_);
  propertyFaults_.push_back({object, selector, scope, access, status});
}

void SimMachine::clearPropertyFaults() {
  std::lock_guard g(mutex_);
  propertyFaults_.clear();
}

void SimMachine::setHALComponentMissing(bool missing) {
  std::lock_guard g(mutex_);
  halMissing_ = missing;
}

void SimMachine::failOutputUnitInstances(std::optional<OSStatus> status) {
  std::lock_guard g(mutex_);
  instanceFault_ = status;
}

void SimMachine::failUnitProperty(uint32_t property, uint32_t scope, uint32_t element, OSStatus status) {
  std::lock_guard g(mutex_);
  unitPropertyFaults_[{property, scope, element}] = status;
}

void SimMachine::failUnitInitialize(OSStatus status) {
  std::lock_guard g(mutex_);
  initializeFault_ = status;
}

void SimMachine::failUnitStart(OSStatus status) {
  std::lock_guard g(mutex_);
  startFault_ = status;
}

void SimMachine::clearUnitFaults() {
  std::lock_guard g(mutex_);
  // Property faults, I/O-procedure and aggregate faults are not cleared here. The HAL-missing flag
  // is.
  instanceFault_.reset();
  unitPropertyFaults_.clear();
  initializeFault_ = 0;
  startFault_ = 0;
  halMissing_ = false;
}

void SimMachine::setStalled(ObjectID device, bool stalled) {
  if (auto d = find(device)) d->stalled = stalled;
}

void SimMachine::failInputPulls(ObjectID device, int cycles, OSStatus status) {
  if (auto d = find(device)) {
    // The status is stored before the count, so a cycle that sees a non-zero count also reads the
    // new status.
    d->failPullStatus = status;
    d->failPulls = cycles;
  }
}

void SimMachine::postOverload(ObjectID device) { notify(device, {kPropertyProcessorOverload, kScopeGlobal, kElementMain}); }

void SimMachine::blockCycles(ObjectID device, Duration duration, int cycles) {
  if (auto d = find(device)) {
    // The duration is stored before the cycle count, for the same reason as in failInputPulls.
    d->blockNanos = duration.count();
    d->blockCycles = cycles;
  }
}

void SimMachine::failIOProcCreation(std::optional<OSStatus> status) {
  std::lock_guard g(mutex_);
  ioProcFault_ = status;
}

void SimMachine::failDeviceStart(ObjectID device, std::optional<OSStatus> status) {
  // An empty status clears the fault.
  if (auto d = find(device)) d->startFault = status.value_or(kNoErr);
}

void SimMachine::failAggregateCreation(std::optional<OSStatus> status) {
  std::lock_guard g(mutex_);
  aggregateFault_ = status;
}

std::optional<OSStatus> SimMachine::propertyFault(ObjectID object, const PropertyAddress& address,
                                                  Access access) const {
  std::lock_guard g(mutex_);
  // The first armed fault that matches wins, in arming order. A fault scope of 0 matches any
  // scope.
  for (auto& f : propertyFaults_)
    if (f.object == object && f.selector == address.selector && f.access == access &&
        (f.scope == 0 || f.scope == address.scope))
      return f.status;
  return std::nullopt;
}

OSStatus SimMachine::unitCallFault(bool start) const {
  std::lock_guard g(mutex_);
  // `start` picks the start fault, otherwise the initialize fault.
  return start ? startFault_ : initializeFault_;
}

OSStatus SimMachine::unitPropertyFault(uint32_t property, uint32_t scope, uint32_t element) const {
  std::lock_guard g(mutex_);
  auto it = unitPropertyFaults_.find({property, scope, element});
  // Only an exact (property, scope, element) match fails; anything else gives kNoErr.
  return it == unitPropertyFaults_.end() ? kNoErr : it->second;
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
  // An armed fault is returned even when the object does not exist.
  if (auto fault = propertyFault(object, address, Access::Read)) return *fault;
  device = find(object);
  // A removed device that a caller still holds counts as a bad object.
  if (!device || !device->present) return kHardwareBadObjectError;
  return kNoErr;
}

Read<std::vector<ObjectID>> SimMachine::objectList(ObjectID object, const PropertyAddress& address) {
  ++reads_;
  if (auto fault = propertyFault(object, address, Access::Read)) return Read<std::vector<ObjectID>>::failure(*fault);
  // Only the system object lists anything. Another object yields unknown-property if it exists and
  // bad-object otherwise.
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
      // The transport sits in the table row, so it is read under the table lock. Alive and buffer
      // size come from the device's atomics without it.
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
  // Only the input and output scopes have a stream configuration; global scope is unknown.
  if (address.scope == kScopeInput) return R::success(d->setup.inputStreams);
  if (address.scope == kScopeOutput) return R::success(d->setup.outputStreams);
  return R::failure(kHardwareUnknownPropertyError);
}

OSStatus SimMachine::setUInt32Property(ObjectID object, const PropertyAddress& address, uint32_t value) {
  if (auto fault = propertyFault(object, address, Access::Write)) return *fault;
  auto d = find(object);
  if (!d || !d->present) return kHardwareBadObjectError;
  switch (address.selector) {
    case kPropertyBufferFrameSize: {
      {
        std::lock_guard c(d->cycleMutex);
        std::lock_guard g(mutex_);
        // The raw request is recorded before the grant, so tests see what was asked even when a
        // different size is granted.
        bufferRequests_[object].push_back(value);
        // The grant policy decides the size actually applied. The row and the runtime size are
        // both set under both locks, so no cycle runs between the two updates.
        d->setup.bufferFrames = d->setup.grant.grant(value);
        d->setBufferFramesLocked(d->setup.bufferFrames);
      }
      // Sent once the locks are released, even when the granted size equals the old one.
      notify(object, address);
      return kNoErr;
    }
    case kPropertyDeviceUID:
    case kPropertyName:
    case kPropertyTransportType:
    case kPropertyDeviceIsAlive:
    case kPropertyStreamConfiguration:
    case kPropertyNominalSampleRate:
      // Known read-only properties refuse writes; unknown selectors get unknown-property instead.
      return kHardwareIllegalOperationError;
    default:
      return kHardwareUnknownPropertyError;
  }
}

// --- change notices ----------------------------------------------------------------

Read<ListenerID> SimMachine::addPropertyListener(ObjectID object, const PropertyAddress& address,
                                                 std::shared_ptr<DispatchQueue> queue, PropertyListener listener) {
  // Checks run in order: armed fault, then null queue or block, then existence. The system object
  // is always accepted.
  if (auto fault = propertyFault(object, address, Access::Listen)) return Read<ListenerID>::failure(*fault);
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
      // All three must match. The right id under another address is refused.
      return l->id == id && l->object == object && l->address == address;
    });
    if (it == listeners_.end()) return kHardwareIllegalOperationError;
    removed = *it;
    listeners_.erase(it);
  }
  std::lock_guard running(removed->state->mutex);  // waits for a notice under way
  // Set under the listener's lock, so any notice not yet started sees it and skips the block.
  removed->state->removed = true;  // the block itself may be running on this thread: keep it
  return kNoErr;
}

void SimMachine::notify(ObjectID object, const PropertyAddress& address) {
  std::vector<std::shared_ptr<Listener>> targets;
  {
    std::lock_guard g(mutex_);
    // Listeners are matched exactly on object and address, and each match is queued on its own
    // queue once the table lock is dropped.
    for (auto& l : listeners_)
      if (l->object == object && l->address == address) targets.push_back(l);
  }
  for (auto& l : targets) {
    l->queue->async([state = l->state, address] {
      std::lock_guard running(state->mutex);
      // The `removed` check and the call share one lock hold, so a removal cannot finish between
      // the two.
      if (!state->removed) state->block(std::span<const PropertyAddress>(&address, 1));
    });
  }
}

void SimMachine::notifyDeviceList() { notify(kSystemObject, {kPropertyDevices, kScopeGlobal, kElementMain}); }

// --- aggregate devices ---------------------------------------------------------------

Read<ObjectID> SimMachine::createAggregateDevice(const plist::Dictionary& description) {
  using R = Read<ObjectID>;
  {
    std::lock_guard g(mutex_);
    if (aggregateFault_) return R::failure(*aggregateFault_);
  }
  const std::string* uid = stringOf(description, "uid");
  // A missing or empty uid, or one already used by any device, is refused.
  if (!uid || uid->empty() || deviceWithUID(*uid) != 0) return R::failure(kHardwareIllegalOperationError);
  if (intOf(description, "stacked", 0) != 0) return R::failure(kHardwareUnsupportedOperationError);
  auto list = description.find("subdevices");
  const plist::Array* subList = list == description.end() ? nullptr : list->second.get<plist::Array>();
  // A missing subdevice list, one of another type, or an empty one is refused.
  if (!subList || subList->empty()) return R::failure(kHardwareIllegalOperationError);

  std::vector<std::shared_ptr<SimDevice>> subs;
  for (const auto& entry : *subList) {
    const auto* dict = entry.get<plist::Dictionary>();
    const std::string* subUID = dict ? stringOf(*dict, "uid") : nullptr;
    // Each entry must be a dictionary whose uid names an existing device; otherwise creation fails
    // with bad-device and nothing is added.
    auto d = subUID ? find(deviceWithUID(*subUID)) : nullptr;
    if (!d) return R::failure(kHardwareBadDeviceError);
    subs.push_back(d);
  }
  // The first sub-device clocks the aggregate unless "master" names one of the subs. If several
  // share that uid, the last one wins.
  std::shared_ptr<SimDevice> master = subs.front();
  if (const std::string* masterUID = stringOf(description, "master")) {
    std::lock_guard g(mutex_);
    for (auto& d : subs)
      if (d->setup.uid == *masterUID) master = d;
  }

  // Channels side by side in sub-device order, in both directions; the master's
  // rate and buffer size clock the whole.
  DeviceSetup setup;
  std::vector<std::shared_ptr<SignalSource>> inputs;
  std::vector<std::shared_ptr<OutputCapture>> outputs;
  {
    std::lock_guard g(mutex_);
    setup.uid = *uid;
    if (const std::string* name = stringOf(description, "name")) setup.name = *name;
    setup.transport = kTransportAggregate;
    setup.sampleRate = master->sampleRate();
    setup.bufferFrames = master->bufferFrames();
    setup.grant = master->setup.grant;
    for (auto& d : subs) {
      // Streams and, below, channels are placed side by side in sub-device order. For subs with 2
      // and 4 inputs, aggregate inputs 0–1 are the first sub's and 2–5 the second's. These are the
      // very generators and captures of the subs.
      setup.inputStreams.insert(setup.inputStreams.end(), d->setup.inputStreams.begin(), d->setup.inputStreams.end());
      setup.outputStreams.insert(setup.outputStreams.end(), d->setup.outputStreams.begin(), d->setup.outputStreams.end());
    }
  }
  for (auto& d : subs) {
    for (uint32_t c = 0; c < d->inputChannels(); ++c) inputs.push_back(d->input(c));
    for (uint32_t c = 0; c < d->outputChannels(); ++c) outputs.push_back(d->output(c));
  }
  ObjectID id;
  {
    std::lock_guard g(mutex_);
    id = nextID_++;
    devices_.push_back(std::make_shared<SimDevice>(id, std::move(setup), timing_ == Timing::Manual, std::move(inputs),
                                                   std::move(outputs), std::move(subs)));
    // The description is kept as given, for aggregateDescription.
    aggregates_[id] = description;
  }
  notifyDeviceList();
  return R::success(id);
}

OSStatus SimMachine::destroyAggregateDevice(ObjectID device) {
  {
    std::lock_guard g(mutex_);
    if (!aggregates_.count(device)) return kHardwareBadDeviceError;
  }
  // Once the id is confirmed an aggregate, removal goes through the ordinary device path.
  removeDevice(device);
  return kNoErr;
}

// --- device I/O procedures -----------------------------------------------------------

Read<IOProcID> SimMachine::createIOProc(ObjectID device, IOProc proc) {
  IOProcID id;
  {
    std::lock_guard g(mutex_);
    if (ioProcFault_) return Read<IOProcID>::failure(*ioProcFault_);
    // An id is drawn before the procedure and device are checked.
    id = nextIOProc_++;
  }
  if (!proc) return Read<IOProcID>::failure(kHardwareIllegalOperationError);
  auto d = find(device);
  if (!d || !d->present) return Read<IOProcID>::failure(kHardwareBadDeviceError);
  std::lock_guard c(d->cycleMutex);
  // New procedures start stopped; only startDevice sets them going.
  d->procs.push_back({id, std::move(proc), false});
  return Read<IOProcID>::success(id);
}

OSStatus SimMachine::startDevice(ObjectID device, IOProcID proc) {
  auto d = find(device);
  if (!d || !d->present) return kHardwareBadDeviceError;
  // An armed start fault is reported ahead of the alive check.
  if (OSStatus fault = d->startFault; fault != kNoErr) return fault;
  if (!d->isAlive()) return kHardwareNotRunningError;
  {
    std::lock_guard c(d->cycleMutex);
    auto it = std::find_if(d->procs.begin(), d->procs.end(), [&](const auto& p) { return p.id == proc; });
    if (it == d->procs.end()) return kHardwareIllegalOperationError;
    it->started = true;
    d->clientsChangedLocked();
  }
  // Runs after the cycle lock is released, as syncThread requires.
  d->syncThread();
  return kNoErr;
}

OSStatus SimMachine::stopDevice(ObjectID device, IOProcID proc) {
  auto d = find(device);
  if (!d) return kHardwareBadDeviceError;
  // The cycle lock is held for a whole cycle, so a procedure stopping its own device from inside a
  // cycle would wait on itself.
  if (d->inCycle()) return kHardwareIllegalOperationError;  // cannot wait for itself
  {
    std::lock_guard c(d->cycleMutex);
    auto it = std::find_if(d->procs.begin(), d->procs.end(), [&](const auto& p) { return p.id == proc; });
    if (it == d->procs.end()) return kHardwareIllegalOperationError;
    it->started = false;
    d->clientsChangedLocked();
  }
  d->syncThread();
  return kNoErr;
}

OSStatus SimMachine::destroyIOProc(ObjectID device, IOProcID proc) {
  auto d = find(device);
  if (!d) return kHardwareBadDeviceError;
  if (d->inCycle()) return kHardwareIllegalOperationError;
  {
    std::lock_guard c(d->cycleMutex);
    auto it = std::find_if(d->procs.begin(), d->procs.end(), [&](const auto& p) { return p.id == proc; });
    if (it == d->procs.end()) return kHardwareIllegalOperationError;
    d->procs.erase(it);
    d->clientsChangedLocked();
  }
  d->syncThread();
  return kNoErr;
}

// --- output unit -----------------------------------------------------------------------

std::optional<ComponentID> SimMachine::findComponent(ComponentID previous, const ComponentDescription& description) {
  std::lock_guard g(mutex_);
  // Only one component exists, so a search starting from it or past it ends. A zero-filled
  // description with previous 0 finds it.
  if (halMissing_ || previous >= kHALComponent) return std::nullopt;
  if (matches(description.type, kHALDescription.type) && matches(description.subType, kHALDescription.subType) &&
      matches(description.manufacturer, kHALDescription.manufacturer))
    return kHALComponent;
  return std::nullopt;
}

OSStatus SimMachine::newOutputUnit(ComponentID component, std::unique_ptr<OutputUnit>& instance) {
  // Reset first, so every failure leaves `instance` empty.
  instance.reset();
  std::lock_guard g(mutex_);
  if (component != kHALComponent || halMissing_) return kHardwareBadObjectError;
  if (instanceFault_) return *instanceFault_;
  // Each unit gets the next serial from the pre-incremented counter, while `unitsAlive_` counts
  // units not yet disposed.
  instance = std::make_unique<SimOutputUnit>(*this, ++unitsMade_);
  ++unitsAlive_;
  return kNoErr;
}

}  // namespace vorlane::platform::sim
