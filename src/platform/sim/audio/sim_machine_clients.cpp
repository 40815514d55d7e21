// The clients of a device: I/O procedures and HAL output units.

#include <algorithm>

#include "platform/sim/audio/device_runtime.h"
#include "platform/sim/audio/machine_output_unit.h"
#include "platform/sim/audio/sim_machine.h"

namespace vorlane::platform::sim {

using namespace audio;

namespace {

// The only component this machine offers. findComponent enumerates it once, and newOutputUnit
// accepts no other id.
constexpr ComponentID kHALComponent = 1;
constexpr ComponentDescription kHALDescription{kComponentTypeOutput, kComponentSubTypeHALOutput,
                                               kComponentManufacturerApple, 0, 0};

// A zero field in the wanted description matches any value.
bool matches(uint32_t wanted, uint32_t have) { return wanted == 0 || wanted == have; }

// Applies `change` to the device's procedure `proc` (given the list and its place in
// it) under the cycle lock, then recounts the started clients.
template <typename Change>
OSStatus changeProc(SimDevice& d, IOProcID proc, Change change) {
  std::lock_guard c(d.cycleMutex);
  auto it = std::find_if(d.procs.begin(), d.procs.end(), [&](const auto& p) { return p.id == proc; });
  // A proc id unknown on this device gives kHardwareIllegalOperationError, and no recount happens.
  if (it == d.procs.end()) return kHardwareIllegalOperationError;
  change(d.procs, it);
  // The recount runs under the same cycle lock as the change, so a cycle never sees the list and
  // the started state disagree.
  d.clientsChangedLocked();
  return kNoErr;
}

}  // namespace

// The id is drawn before the proc and device are checked, so a failed call still uses up an id. A
// new proc starts out stopped.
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

// Checks presence, then the device's injected start fault, then liveness. An aggregate is alive
// only if all of its sub-devices are. On success the device's group is rescheduled.
OSStatus SimMachine::startDevice(ObjectID device, IOProcID proc) {
  auto d = find(device);
  if (!d || !d->present) return kHardwareBadDeviceError;
  if (OSStatus fault = d->faults.startFault; fault != kNoErr) return fault;
  if (!d->isAlive()) return kHardwareNotRunningError;
  const OSStatus status = changeProc(*d, proc, [](auto&, auto it) { it->started = true; });
  if (status == kNoErr) clientsChanged(d);
  return status;
}

OSStatus SimMachine::stopDevice(ObjectID device, IOProcID proc) {
  auto d = find(device);
  if (!d) return kHardwareBadDeviceError;
  // Unlike start, stop does not require the device to be present, so procs on a vanished device
  // can still be stopped.
  if (d->lockedByThisThread()) return kHardwareIllegalOperationError;  // cannot wait for itself
  const OSStatus status = changeProc(*d, proc, [](auto&, auto it) { it->started = false; });
  if (status == kNoErr) clientsChanged(d);
  return status;
}

OSStatus SimMachine::destroyIOProc(ObjectID device, IOProcID proc) {
  auto d = find(device);
  if (!d) return kHardwareBadDeviceError;
  if (d->lockedByThisThread()) return kHardwareIllegalOperationError;
  // Erasing invalidates `it`, so the change lambda must not touch it afterwards.
  const OSStatus status = changeProc(*d, proc, [](auto& procs, auto it) { procs.erase(it); });
  if (status == kNoErr) clientsChanged(d);
  return status;
}

// Iteration: previous 0 with a matching description yields component 1. Calling again with
// previous 1 yields nothing. For example, type 0 with subType 0 matches any manufacturer.
std::optional<ComponentID> SimMachine::findComponent(ComponentID previous, const ComponentDescription& description) {
  if (faults_.halComponentMissing() || previous >= kHALComponent) return std::nullopt;
  if (matches(description.type, kHALDescription.type) && matches(description.subType, kHALDescription.subType) &&
      matches(description.manufacturer, kHALDescription.manufacturer))
    return kHALComponent;
  return std::nullopt;
}

OSStatus SimMachine::newOutputUnit(ComponentID component, std::unique_ptr<OutputUnit>& instance) {
  // Cleared first, so every failure leaves `instance` null.
  instance.reset();
  if (component != kHALComponent || faults_.halComponentMissing()) return kHardwareBadObjectError;
  if (auto fault = faults_.outputUnitInstance()) return *fault;
  std::lock_guard g(mutex_);
  // Pre-increment numbers units from 1. unitsAlive_ counts live instances alongside.
  instance = std::make_unique<SimOutputUnit>(*this, ++unitsMade_);
  ++unitsAlive_;
  return kNoErr;
}

}  // namespace vorlane::platform::sim
