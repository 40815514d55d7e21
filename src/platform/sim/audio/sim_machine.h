#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/audio/hardware.h"
#include "platform/clock.h"
#include "platform/sim/audio/device_setup.h"
#include "platform/sim/audio/device_signal.h"
#include "platform/sim/audio/sim_faults.h"

namespace vorlane::platform::sim {

class SimDevice;
class DeviceGroup;
class SimOutputUnit;

// A simulated machine's audio hardware. Devices come from a table that tests (or
// the default machine) fill. It behaves as real hardware does where the engine and
// the supervisor depend on it:
// - One I/O cycle per device. A device used on its own and inside an aggregate
//   (or by several clients) generates its input once per cycle, gives every client
//   the same input and plays the sum of their outputs. An aggregate's cycle runs its
//   sub-devices' I/O in step: devices linked by aggregates share one cycle, clocked
//   by the aggregate's master sub-device, at the group's smallest buffer size.
// - An aggregate follows its sub-devices by UID: while one is gone (or not alive)
//   the aggregate reads as not alive and its clients are not called; when a device
//   with that UID comes back (a new object) the aggregate binds it and lives again.
// - A cycle that ends after the next one was due posts the device's overload
//   notice (for every device of the cycle with a started client).
// - Table changes post the notices of the properties that changed (name, rate,
//   stream layout per scope, buffer size, is-alive), and the device-list notice.
// - An output unit whose input format asks for more channels than the device now
//   has fails its input pull (-10868) instead of replaying old samples. Its pull
//   fills the buffers it is given, or lends its own for buffers without data.
// - An output unit's render callback gets buffers that are not silent: every
//   sample holds `kStaleOutputSample` (device I/O procedures get zeroed buffers).
//
// Timing. `RealTime`: each group of devices with a started client runs a thread
// that cycles at its period on the machine's clock (the system clock unless one is
// given). `Manual`: no thread runs. A test then drives cycles either with
// `runCycles` (on the calling thread, at once) or, given a `ManualClock`, by
// advancing that clock: every cycle that falls due runs inside `advance`, on the
// advancing thread, one period after the previous one (the first one period after
// the first client started). So "4 s without a render cycle" is
// `setStalled(dev, true); clock.advance(4s);`, deterministically.
//
// Faults and events a test can cause: the fault knobs are on `faults()` (a
// `SimFaults`, documented there), the table's changes on the machine:
// - stall and un-stall a device: `faults().setStalled` (its cycles go on, its clients
//   are not called, so a render counter stops); hold a cycle up: `faults().blockCycles`;
// - vanish and return: `removeDevice`, then `addDevice` with the same setup (same
//   UID, a new object id); not alive: `setAlive(dev, false)`;
// - fail a start: `faults().failDeviceStart` (that device's I/O procedures and output
//   units), `failUnitStart`, `failUnitInitialize`, `failUnitProperty` (each property
//   of the engine's bring-up), `failOutputUnitInstances` (a status, or no instance
//   with 0), `setHALComponentMissing`; a device without inputs or outputs is made
//   with `addDevice`; a device that is not alive refuses to start ('stop');
// - fail aggregate creation: `faults().failAggregateCreation`; I/O procedure
//   creation: `faults().failIOProcCreation`;
// - fail input pulls: `faults().failInputPulls`; fail property reads, writes or
//   listener registrations: `faults().failProperty`; post an overload:
//   `faults().postOverload`;
// - change a device in place (layout, rate, name, buffer size): `changeDevice`.
class SimMachine final : public audio::AudioHardware {
 public:
  enum class Timing { RealTime, Manual };

  // One property write on an output unit, as recorded for tests.
  struct UnitWrite {
    uint64_t unit;  // 1, 2, … in order of creation
    uint32_t property;
    uint32_t scope;
    uint32_t element;
    audio::UnitPropertyValue value;
    audio::OSStatus status;
  };

  // `clock` times the device threads (RealTime) or, when it is a manual clock, drives
  // the cycles as it advances (Manual); it gives every cycle's host time. It must
  // outlive the machine.
  explicit SimMachine(Timing timing = Timing::RealTime, Clock& clock = Clock::system());
  ~SimMachine() override;
  SimMachine(const SimMachine&) = delete;
  SimMachine& operator=(const SimMachine&) = delete;

  Timing timing() const { return timing_; }
  // The fault knobs.
  SimFaults& faults() { return faults_; }
  const SimFaults& faults() const { return faults_; }

  // --- the device table (each change posts the device-list notice) ------------
  // A device with a UID that an aggregate lost is bound into that aggregate again.
  audio::ObjectID addDevice(DeviceSetup setup);
  // The device vanishes: its I/O stops (a cycle under way ends first), reads of it
  // fail with '!obj'; aggregates that contain it read as not alive. Posts its (and
  // those aggregates') is-alive notice.
  bool removeDevice(audio::ObjectID device);
  // Changes a row in place (name, streams, rate, buffer size, alive); posts the
  // notice of each property that changed, on the device and on aggregates that
  // contain it, then the device-list notice.
  bool changeDevice(audio::ObjectID device, const std::function<void(DeviceSetup&)>& change);
  // Also posts the is-alive notice of the device and of aggregates that contain it.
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
  // Runs `cycles` I/O cycles of the device (with every device that shares its cycle)
  // on the calling thread. In manual timing a hold-up from `faults().blockCycles` is not slept:
  // it posts the overload notice when it is longer than a period.
  void runCycles(audio::ObjectID device, int cycles);
  // I/O cycles the device has run (clients called or not).
  uint64_t cycleCount(audio::ObjectID device) const;
  // Whether the device has a started client (output unit or I/O procedure).
  bool isRunning(audio::ObjectID device) const;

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
  friend class SimFaults;
  struct Listener;
  // Runs the cycles that fall due as a manual clock advances.
  struct ClockDriver final : ClockListener {
    SimMachine* machine;
    std::optional<Instant> nextDeadline() override;
    void clockAdvanced(Instant now) override;
  };
  std::shared_ptr<SimDevice> find(audio::ObjectID device) const;
  // Checks faults and that the object is a present device; the device or a status.
  audio::OSStatus checkDeviceRead(audio::ObjectID object, const audio::PropertyAddress& address,
                                  std::shared_ptr<SimDevice>& device) const;
  void notify(audio::ObjectID object, const audio::PropertyAddress& address);
  void notifyDeviceList();
  // Posts the device's processor-overload notice.
  void notifyOverload(audio::ObjectID device);
  // Posts the notice of each property that differs between the two rows.
  void notifyChanges(audio::ObjectID device, const DeviceSetup& before, const DeviceSetup& after);
  void vanish(const std::shared_ptr<SimDevice>& device);
  // The aggregates that contain `device`.
  std::vector<std::shared_ptr<SimDevice>> aggregatesOf(const SimDevice& device) const;
  // Binds `device` into the aggregates that lost a sub-device with its UID.
  void rebindAggregates(const std::shared_ptr<SimDevice>& device);
  // The UID of the master sub-device an aggregate was created with; none when its
  // description names none. Under the table lock.
  const std::string* masterUIDLocked(audio::ObjectID aggregate) const;
  // An aggregate's layout and rate from its sub-devices; posts what changed.
  void refreshAggregate(const std::shared_ptr<SimDevice>& aggregate);
  // Groups the devices that share a cycle again after the table changed.
  void regroup();
  std::shared_ptr<DeviceGroup> groupOfLocked(audio::ObjectID device) const;
  // A device's clients started or stopped: its group's thread or deadline follows.
  void clientsChanged(const std::shared_ptr<SimDevice>& device);
  // Output unit hooks.
  void recordUnitWrite(UnitWrite write);
  void unitDisposed();

  const Timing timing_;
  Clock& clock_;
  ClockDriver driver_;
  SimFaults faults_{*this};
  mutable std::mutex mutex_;
  audio::ObjectID nextID_ = 100;
  std::vector<std::shared_ptr<SimDevice>> devices_;  // in the system's order
  std::vector<std::shared_ptr<DeviceGroup>> groups_;  // every present device in one
  std::vector<std::shared_ptr<DeviceGroup>> due_;     // clockAdvanced's scratch
  std::map<audio::ObjectID, plist::Dictionary> aggregates_;
  std::vector<std::shared_ptr<Listener>> listeners_;
  audio::ListenerID nextListener_ = 1;
  std::map<audio::ObjectID, std::vector<uint32_t>> bufferRequests_;
  std::vector<UnitWrite> unitWrites_;
  uint64_t unitsMade_ = 0;
  size_t unitsAlive_ = 0;
  audio::IOProcID nextIOProc_ = 1;
  mutable std::atomic<uint64_t> reads_{0};
};

}  // namespace vorlane::platform::sim
