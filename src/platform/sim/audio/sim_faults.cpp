/*
 * Stores the faults a test sets on the simulated audio hardware and answers the machine's and
 * output units' queries about them. Machine-wide faults (property, output-unit, I/O procedure and
 * aggregate) live in this object under `mutex_`. Per-device faults are written straight into that
 * device's atomic `DeviceFaults`, found through the machine's table, so they never take `mutex_`.
 * Setters and queries pair up by name.
 */
#include "platform/sim/audio/sim_faults.h"

#include "platform/sim/audio/device_runtime.h"
#include "platform/sim/audio/sim_machine.h"

namespace vorlane::platform::sim {

using namespace audio;

// --- properties ----------------------------------------------------------------------

void SimFaults::failProperty(ObjectID object, uint32_t selector, OSStatus status, Access access, uint32_t scope) {
  std::lock_guard g(mutex_);
  // Duplicates are kept: a lookup returns the first match in insertion order, so an earlier fault
  // wins over a later one for the same access.
  propertyFaults_.push_back({object, selector, scope, access, status});
}

void SimFaults::clearPropertyFaults() {
  std::lock_guard g(mutex_);
  propertyFaults_.clear();
}

std::optional<OSStatus> SimFaults::property(ObjectID object, const PropertyAddress& address, Access access) const {
  std::lock_guard g(mutex_);
  // A fault's scope of 0 matches any address scope. For example, `failProperty(dev, sel, st)`
  // fails reads at input and output scope alike, but not writes or listener registrations.
  for (auto& f : propertyFaults_)
    if (f.object == object && f.selector == address.selector && f.access == access &&
        (f.scope == 0 || f.scope == address.scope))
      return f.status;
  return std::nullopt;
}

// --- the output unit -----------------------------------------------------------------

void SimFaults::setHALComponentMissing(bool missing) {
  std::lock_guard g(mutex_);
  halMissing_ = missing;
}

void SimFaults::failOutputUnitInstances(std::optional<OSStatus> status) {
  std::lock_guard g(mutex_);
  instanceFault_ = status;
}

void SimFaults::failUnitProperty(uint32_t property, uint32_t scope, uint32_t element, OSStatus status) {
  std::lock_guard g(mutex_);
  // Keyed by the (property, scope, element) triple, so setting the same triple again replaces the
  // status; a status of 0 reads the same as no fault.
  unitPropertyFaults_[{property, scope, element}] = status;
}

void SimFaults::failUnitInitialize(OSStatus status) {
  std::lock_guard g(mutex_);
  initializeFault_ = status;
}

void SimFaults::failUnitStart(OSStatus status) {
  std::lock_guard g(mutex_);
  startFault_ = status;
}

void SimFaults::clearUnitFaults() {
  std::lock_guard g(mutex_);
  instanceFault_.reset();
  unitPropertyFaults_.clear();
  // 0 is what `unitInitialize` and `unitStart` answer when nothing is failed.
  initializeFault_ = 0;
  startFault_ = 0;
  halMissing_ = false;
}

bool SimFaults::halComponentMissing() const {
  std::lock_guard g(mutex_);
  return halMissing_;
}

std::optional<OSStatus> SimFaults::outputUnitInstance() const {
  std::lock_guard g(mutex_);
  return instanceFault_;
}

OSStatus SimFaults::unitProperty(uint32_t property, uint32_t scope, uint32_t element) const {
  std::lock_guard g(mutex_);
  auto it = unitPropertyFaults_.find({property, scope, element});
  return it == unitPropertyFaults_.end() ? kNoErr : it->second;
}

OSStatus SimFaults::unitInitialize() const {
  std::lock_guard g(mutex_);
  return initializeFault_;
}

OSStatus SimFaults::unitStart() const {
  std::lock_guard g(mutex_);
  return startFault_;
}

// --- devices -------------------------------------------------------------------------

void SimFaults::setStalled(ObjectID device, bool stalled) {
  // Goes through the machine's table lock rather than `mutex_`; an unknown device id is ignored.
  if (auto d = machine_.find(device)) d->faults.stalled = stalled;
}

void SimFaults::failInputPulls(ObjectID device, int cycles, OSStatus status) {
  if (auto d = machine_.find(device)) {
    d->faults.failPullStatus = status;
    d->faults.failPulls = cycles;
  }
}

void SimFaults::postOverload(ObjectID device) { machine_.notifyOverload(device); }

void SimFaults::blockCycles(ObjectID device, Duration duration, int cycles) {
  if (auto d = machine_.find(device)) {
    d->faults.blockNanos = duration.count();
    d->faults.blockCycles = cycles;
  }
}

void SimFaults::failIOProcCreation(std::optional<OSStatus> status) {
  std::lock_guard g(mutex_);
  ioProcFault_ = status;
}

void SimFaults::failDeviceStart(ObjectID device, std::optional<OSStatus> status) {
  // No status is stored as `kNoErr`, which lets starts succeed again.
  if (auto d = machine_.find(device)) d->faults.startFault = status.value_or(kNoErr);
}

void SimFaults::failAggregateCreation(std::optional<OSStatus> status) {
  std::lock_guard g(mutex_);
  aggregateFault_ = status;
}

std::optional<OSStatus> SimFaults::ioProcCreation() const {
  std::lock_guard g(mutex_);
  return ioProcFault_;
}

std::optional<OSStatus> SimFaults::aggregateCreation() const {
  std::lock_guard g(mutex_);
  return aggregateFault_;
}

}  // namespace vorlane::platform::sim
