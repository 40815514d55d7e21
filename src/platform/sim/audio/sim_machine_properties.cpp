// Device property reads and writes, each failed first by a fault a test set.

#include <algorithm>

#include "platform/sim/audio/device_runtime.h"
#include "platform/sim/audio/sim_machine.h"

namespace vorlane::platform::sim {

using namespace audio;

// Every read is counted, even one that fails. The device out-parameter is set before the presence
// check, so it can be non-null on failure.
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
  // A device id gives kHardwareUnknownPropertyError, and an unknown id gives
  // kHardwareBadObjectError. Only the system object lists devices.
  if (object != kSystemObject) {
    return Read<std::vector<ObjectID>>::failure(find(object) ? kHardwareUnknownPropertyError : kHardwareBadObjectError);
  }
  if (address.selector != kPropertyDevices) return Read<std::vector<ObjectID>>::failure(kHardwareUnknownPropertyError);
  return Read<std::vector<ObjectID>>::success(deviceIDs());
}

Read<std::string> SimMachine::stringProperty(ObjectID object, const PropertyAddress& address) {
  std::shared_ptr<SimDevice> d;
  if (OSStatus s = checkDeviceRead(object, address, d); s != kNoErr) return Read<std::string>::failure(s);
  // setup fields can be changed by other threads, so they are read under mutex_.
  std::lock_guard g(mutex_);
  switch (address.selector) {
    case kPropertyDeviceUID: return Read<std::string>::success(d->setup.uid);
    case kPropertyName: return Read<std::string>::success(d->setup.name);
    // The same manufacturer string is reported for every device.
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
    // An aggregate reads as alive only if it and every sub-device, at any depth, are alive.
    case kPropertyDeviceIsAlive: return Read<uint32_t>::success(d->isAlive() ? 1 : 0);
    case kPropertyBufferFrameSize: return Read<uint32_t>::success(d->bufferFrames());
    default: return Read<uint32_t>::failure(kHardwareUnknownPropertyError);
  }
}

Read<double> SimMachine::float64Property(ObjectID object, const PropertyAddress& address) {
  std::shared_ptr<SimDevice> d;
  if (OSStatus s = checkDeviceRead(object, address, d); s != kNoErr) return Read<double>::failure(s);
  if (address.selector != kPropertyNominalSampleRate) return Read<double>::failure(kHardwareUnknownPropertyError);
  // Reports the runtime rate, which for an aggregate follows its master after a relayout.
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
  // Global scope has no stream configuration.
  return R::failure(kHardwareUnknownPropertyError);
}

OSStatus SimMachine::setUInt32Property(ObjectID object, const PropertyAddress& address, uint32_t value) {
  // An injected fault fails a write before the object is even looked up.
  if (auto fault = faults_.property(object, address, SimFaults::Access::Write)) return *fault;
  auto d = find(object);
  if (!d || !d->present) return kHardwareBadObjectError;
  switch (address.selector) {
    case kPropertyBufferFrameSize: {
      {
        std::lock_guard g(mutex_);
        // Every request is recorded as asked, before the grant may change it.
        bufferRequests_[object].push_back(value);
      }
      // An aggregate's buffer size is its sub-devices' too.
      std::vector<std::shared_ptr<SimDevice>> targets{d};
      // Only present sub-devices follow the aggregate's buffer size.
      for (const auto& sub : d->subs())
        if (sub->present) targets.push_back(sub);
      for (const auto& t : targets) {
        uint32_t before;
        {
          // The cycle lock comes before the machine lock, matching refreshAggregate. A running
          // cycle therefore finishes before its size changes.
          std::lock_guard c(t->cycleMutex);
          std::lock_guard g(mutex_);
          before = t->setup.bufferFrames;
          // The grant maps the requested size to what the device accepts. The same value goes into
          // both setup and the running cycle.
          t->setup.bufferFrames = t->setup.grant.grant(value);
          t->setBufferFramesLocked(t->setup.bufferFrames);
        }
        // The device asked is told even when it keeps its size.
        if (t == d || before != t->bufferFrames()) notify(t->id, address);
      }
      return kNoErr;
    }
    // Known read-only properties give kHardwareIllegalOperationError. Unknown ones give
    // kHardwareUnknownPropertyError.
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

}  // namespace vorlane::platform::sim
