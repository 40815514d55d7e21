// The clients of a device: I/O procedures and HAL output units.

#include <algorithm>

#include "platform/sim/audio/device_runtime.h"
#include "platform/sim/audio/machine_output_unit.h"
#include "platform/sim/audio/sim_machine.h"

namespace vorlane::platform::sim {

using namespace audio;

namespace {

constexpr ComponentID kHALComponent = 1;
constexpr ComponentDescription kHALDescription{kComponentTypeOutput, kComponentSubTypeHALOutput,
                                               kComponentManufacturerApple, 0, 0};

bool matches(uint32_t wanted, uint32_t have) { return wanted == 0 || wanted == have; }

}  // namespace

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
