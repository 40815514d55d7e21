#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <tuple>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/audio/hardware.h"
#include "platform/clock.h"
#include "platform/sim/device_signal.h"
#include "platform/sim/device_setup.h"

namespace vorlane::platform::sim {

class SimDevice;
class SimOutputUnit;

// A simulated machine's audio hardware. Devices come from a table that tests (or
// the default machine) fill; each device with a started client runs an I/O thread
// at its buffer period, generating its inputs and capturing its outputs. In manual
// timing no thread runs and a test drives cycles itself with `runCycles`.
// Faults of real hardware can be injected.
class SimMachine final : public audio::AudioHardware {
 public:
  enum class Timing { RealTime, Manual };
  enum class Access { Read, Write, Listen };

  // One property write on an output unit, as recorded for tests.
  struct UnitWrite {
    uint64_t unit;  // 1, 2, … in order of creation
    uint32_t property;
    uint32_t scope;
    uint32_t element;
    audio::UnitPropertyValue value;
    audio::OSStatus status;
  };

  explicit SimMachine(Timing timing = Timing::RealTime);
  ~SimMachine() override;
  SimMachine(const SimMachine&) = delete;
  SimMachine& operator=(const SimMachine&) = delete;

  Timing timing() const { return timing_; }

  // --- the device table (each change posts the device-list notice) ------------
  audio::ObjectID addDevice(DeviceSetup setup);
  // The device vanishes: its I/O stops, reads of it fail with '!obj'.
  bool removeDevice(audio::ObjectID device);
  // Changes a row in place (name, streams, rate, …); posts the device-list notice.
  bool changeDevice(audio::ObjectID device, const std::function<void(DeviceSetup&)>& change);
  // Also posts the device's is-alive notice.
  bool setAlive(audio::ObjectID device, bool alive);
  std::optional<DeviceSetup> setup(audio::ObjectID device) const;
  audio::ObjectID deviceWithUID(const std::string& uid) const;  // 0 when none
  std::vector<audio::ObjectID> deviceIDs() const;
  // The description an aggregate was created from; none for other devices.
  std::optional<plist::Dictionary> aggregateDescription(audio::ObjectID device) const;

  // --- signals ------------------------------------------------------------------
  // 0-based channel of the device's inputs (counted across its streams).
  void setInputSignal(audio::ObjectID device, uint32_t channel, Signal signal);
  // Queues samples on an input channel (switching it to pushed samples).
  void pushInput(audio::ObjectID device, uint32_t channel, const std::vector<float>& samples);
  // The latest samples played on an output channel, oldest first.
  std::vector<float> output(audio::ObjectID device, uint32_t channel) const;
  void clearOutput(audio::ObjectID device);

  // --- timing -------------------------------------------------------------------
  // Manual timing: runs `cycles` I/O cycles of the device on the calling thread.
  void runCycles(audio::ObjectID device, int cycles);
  // I/O cycles the device has run (clients called or not).
  uint64_t cycleCount(audio::ObjectID device) const;
  // Whether the device has a started client (output unit or I/O procedure).
  bool isRunning(audio::ObjectID device) const;

  // --- faults ---------------------------------------------------------------------
  // Reads (or writes) of the property fail with `status`; scope 0 matches any scope.
  void failProperty(audio::ObjectID object, uint32_t selector, audio::OSStatus status,
                    Access access = Access::Read, uint32_t scope = 0);
  void clearPropertyFaults();
  void setHALComponentMissing(bool missing);
  // The next new output units fail with `status`; 0 gives no instance with status 0.
  void failOutputUnitInstances(std::optional<audio::OSStatus> status);
  // Setting that unit property (id, scope, element) fails with `status`.
  void failUnitProperty(uint32_t property, uint32_t scope, uint32_t element, audio::OSStatus status);
  void failUnitInitialize(audio::OSStatus status);
  void failUnitStart(audio::OSStatus status);
  void clearUnitFaults();
  // A stalled device's thread keeps running but stops calling its clients.
  void setStalled(audio::ObjectID device, bool stalled);
  // The next `cycles` input pulls of output units on the device fail with `status`.
  void failInputPulls(audio::ObjectID device, int cycles, audio::OSStatus status);
  // Posts the device's processor-overload notice.
  void postOverload(audio::ObjectID device);
  // The next `cycles` cycles of the device hold up for `duration` (real time) with
  // the cycle under way, as a client callback that blocks would.
  void blockCycles(audio::ObjectID device, Duration duration, int cycles = 1);
  void failIOProcCreation(std::optional<audio::OSStatus> status);
  void failDeviceStart(audio::ObjectID device, std::optional<audio::OSStatus> status);
  void failAggregateCreation(std::optional<audio::OSStatus> status);

  // --- reading back for tests --------------------------------------------------------------
  std::vector<UnitWrite> unitWrites() const;
  // Buffer sizes requested of the device, in order.
  std::vector<uint32_t> bufferFrameRequests(audio::ObjectID device) const;
  size_t listenerCount(audio::ObjectID object, const audio::PropertyAddress& address) const;
  size_t ioProcCount(audio::ObjectID device) const;
  size_t outputUnitCount() const;  // instances not yet disposed
  // Property reads answered so far (failed ones included): one per hardware call.
  uint64_t propertyReads() const { return reads_.load(); }

  // --- AudioHardware ----------------------------------------------------------------
  audio::Read<std::vector<audio::ObjectID>> objectList(audio::ObjectID object,
                                                       const audio::PropertyAddress& address) override;
  audio::Read<std::string> stringProperty(audio::ObjectID object, const audio::PropertyAddress& address) override;
  audio::Read<uint32_t> uint32Property(audio::ObjectID object, const audio::PropertyAddress& address) override;
  audio::Read<double> float64Property(audio::ObjectID object, const audio::PropertyAddress& address) override;
  audio::Read<std::vector<uint32_t>> streamConfiguration(audio::ObjectID object,
                                                         const audio::PropertyAddress& address) override;
  audio::OSStatus setUInt32Property(audio::ObjectID object, const audio::PropertyAddress& address,
                                    uint32_t value) override;
  audio::Read<audio::ListenerID> addPropertyListener(audio::ObjectID object, const audio::PropertyAddress& address,
                                                     std::shared_ptr<DispatchQueue> queue,
                                                     audio::PropertyListener listener) override;
  audio::OSStatus removePropertyListener(audio::ObjectID object, const audio::PropertyAddress& address,
                                         audio::ListenerID id) override;
  audio::Read<audio::ObjectID> createAggregateDevice(const plist::Dictionary& description) override;
  audio::OSStatus destroyAggregateDevice(audio::ObjectID device) override;
  audio::Read<audio::IOProcID> createIOProc(audio::ObjectID device, audio::IOProc proc) override;
  audio::OSStatus startDevice(audio::ObjectID device, audio::IOProcID proc) override;
  audio::OSStatus stopDevice(audio::ObjectID device, audio::IOProcID proc) override;
  audio::OSStatus destroyIOProc(audio::ObjectID device, audio::IOProcID proc) override;
  std::optional<audio::ComponentID> findComponent(audio::ComponentID previous,
                                                  const audio::ComponentDescription& description) override;
  audio::OSStatus newOutputUnit(audio::ComponentID component, std::unique_ptr<audio::OutputUnit>& instance) override;

 private:
  friend class SimOutputUnit;
  struct Listener;
  struct PropertyFault {
    audio::ObjectID object;
    uint32_t selector;
    uint32_t scope;
    Access access;
    audio::OSStatus status;
  };

  std::shared_ptr<SimDevice> find(audio::ObjectID device) const;
  std::optional<audio::OSStatus> propertyFault(audio::ObjectID object, const audio::PropertyAddress& address,
                                               Access access) const;
  // Checks faults and that the object is a present device; the device or a status.
  audio::OSStatus checkDeviceRead(audio::ObjectID object, const audio::PropertyAddress& address,
                                  std::shared_ptr<SimDevice>& device) const;
  bool aliveLocked(const SimDevice& device) const;
  void notify(audio::ObjectID object, const audio::PropertyAddress& address);
  void notifyDeviceList();
  void vanish(const std::shared_ptr<SimDevice>& device);
  // Output unit hooks.
  audio::OSStatus unitPropertyFault(uint32_t property, uint32_t scope, uint32_t element) const;
  audio::OSStatus unitCallFault(bool start) const;
  void recordUnitWrite(UnitWrite write);
  void unitDisposed();

  const Timing timing_;
  mutable std::mutex mutex_;
  audio::ObjectID nextID_ = 100;
  std::vector<std::shared_ptr<SimDevice>> devices_;  // in the system's order
  std::map<audio::ObjectID, plist::Dictionary> aggregates_;
  std::vector<std::shared_ptr<Listener>> listeners_;
  audio::ListenerID nextListener_ = 1;
  std::vector<PropertyFault> propertyFaults_;
  std::map<audio::ObjectID, std::vector<uint32_t>> bufferRequests_;
  bool halMissing_ = false;
  std::optional<audio::OSStatus> instanceFault_;
  std::map<std::tuple<uint32_t, uint32_t, uint32_t>, audio::OSStatus> unitPropertyFaults_;
  audio::OSStatus initializeFault_ = 0;
  audio::OSStatus startFault_ = 0;
  std::optional<audio::OSStatus> ioProcFault_;
  std::optional<audio::OSStatus> aggregateFault_;
  std::vector<UnitWrite> unitWrites_;
  uint64_t unitsMade_ = 0;
  size_t unitsAlive_ = 0;
  audio::IOProcID nextIOProc_ = 1;
  mutable std::atomic<uint64_t> reads_{0};
};

}  // namespace vorlane::platform::sim
