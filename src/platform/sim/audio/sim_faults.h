#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <tuple>
#include <vector>

#include "platform/audio/hardware.h"
#include "platform/clock.h"

namespace vorlane::platform::sim {

class SimMachine;

// The faults one simulated device has been given. Its cycles and its clients read
// them on the device's I/O thread, so each is an atomic of its own.
struct DeviceFaults {
  // Cycles go on but call no client (`SimFaults::setStalled`).
  std::atomic<bool> stalled{false};
  // Input pulls left to fail, and with what (`SimFaults::failInputPulls`).
  std::atomic<int> failPulls{0};
  std::atomic<audio::OSStatus> failPullStatus{0};
  // Cycles left to hold up, and for how long (`SimFaults::blockCycles`).
  std::atomic<int64_t> blockNanos{0};
  std::atomic<int> blockCycles{0};
  // What starting a client on the device answers; 0 starts (`SimFaults::failDeviceStart`).
  std::atomic<audio::OSStatus> startFault{0};
};

// The faults a test gives a simulated machine's audio hardware, and the state each
// keeps; the machine (`SimMachine::faults`) and its output units ask here before
// they answer. Any thread.
class SimFaults final {
 public:
  enum class Access { Read, Write, Listen };

  explicit SimFaults(SimMachine& machine) : machine_(machine) {}
  SimFaults(const SimFaults&) = delete;
  SimFaults& operator=(const SimFaults&) = delete;

  // --- properties ------------------------------------------------------------------
  // Reads (or writes, or listener registrations) of the property fail with `status`;
  // scope 0 matches any scope.
  void failProperty(audio::ObjectID object, uint32_t selector, audio::OSStatus status, Access access = Access::Read,
                    uint32_t scope = 0);
  void clearPropertyFaults();

  // --- the output unit ---------------------------------------------------------------
  void setHALComponentMissing(bool missing);
  // The next new output units fail with `status`; 0 gives no instance with status 0.
  void failOutputUnitInstances(std::optional<audio::OSStatus> status);
  // Setting that unit property (id, scope, element) fails with `status`.
  void failUnitProperty(uint32_t property, uint32_t scope, uint32_t element, audio::OSStatus status);
  void failUnitInitialize(audio::OSStatus status);
  void failUnitStart(audio::OSStatus status);
  // Every output unit fault above, the missing HAL component included.
  void clearUnitFaults();

  // --- devices -----------------------------------------------------------------------
  // A stalled device keeps its cycles but stops calling its clients (and those of
  // aggregates that contain it) until un-stalled.
  void setStalled(audio::ObjectID device, bool stalled);
  // The next `cycles` input pulls of output units on the device fail with `status`.
  void failInputPulls(audio::ObjectID device, int cycles, audio::OSStatus status);
  // Posts the device's processor-overload notice.
  void postOverload(audio::ObjectID device);
  // The next `cycles` cycles of the device hold up for `duration` with the cycle
  // under way, as a client callback that blocks would: a device thread sleeps it on
  // the machine's clock; a manual clock's next cycle comes that much later. A hold-up
  // past the period posts the overload notice.
  void blockCycles(audio::ObjectID device, Duration duration, int cycles = 1);
  void failIOProcCreation(std::optional<audio::OSStatus> status);
  // Starting an I/O procedure or an output unit on the device fails with `status`
  // (none: starts again).
  void failDeviceStart(audio::ObjectID device, std::optional<audio::OSStatus> status);
  void failAggregateCreation(std::optional<audio::OSStatus> status);

  // --- what the hardware answers -------------------------------------------------------
  // The status an access to the property fails with; none when it is not failed.
  std::optional<audio::OSStatus> property(audio::ObjectID object, const audio::PropertyAddress& address,
                                          Access access) const;
  bool halComponentMissing() const;
  std::optional<audio::OSStatus> outputUnitInstance() const;
  // 0 when the unit property is not failed.
  audio::OSStatus unitProperty(uint32_t property, uint32_t scope, uint32_t element) const;
  audio::OSStatus unitInitialize() const;
  audio::OSStatus unitStart() const;
  std::optional<audio::OSStatus> ioProcCreation() const;
  std::optional<audio::OSStatus> aggregateCreation() const;

 private:
  struct PropertyFault {
    audio::ObjectID object;
    uint32_t selector;
    uint32_t scope;
    Access access;
    audio::OSStatus status;
  };

  SimMachine& machine_;
  mutable std::mutex mutex_;  // takes no other lock while held
  std::vector<PropertyFault> propertyFaults_;
  bool halMissing_ = false;
  std::optional<audio::OSStatus> instanceFault_;
  std::map<std::tuple<uint32_t, uint32_t, uint32_t>, audio::OSStatus> unitPropertyFaults_;
  audio::OSStatus initializeFault_ = 0;
  audio::OSStatus startFault_ = 0;
  std::optional<audio::OSStatus> ioProcFault_;
  std::optional<audio::OSStatus> aggregateFault_;
};

}  // namespace vorlane::platform::sim
