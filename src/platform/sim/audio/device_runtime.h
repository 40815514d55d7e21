#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "platform/audio/buffer_list_storage.h"
#include "platform/audio/hardware.h"
#include "platform/sim/audio/device_capture.h"
#include "platform/sim/audio/device_setup.h"
#include "platform/sim/audio/device_signal.h"
#include "platform/sim/audio/sim_faults.h"

namespace vorlane::platform::sim {

class SimOutputUnit;

// One simulated device at run time: a physical device with its channels'
// generators and captures, or an aggregate that borrows the channels of its
// sub-devices; its clients (started output units and I/O procedures). Cycles are
// run by the device's group (`DeviceGroup`): every device that shares hardware with
// it runs its I/O in the same cycle, so a physical device's input is generated once
// per cycle and every client's output is summed into its mix.
//
// Locks: `cycleMutex` is held for a whole cycle and for every change of clients or
// of an aggregate's binding, so a client removed under it is never called again.
// A cycle holds the cycle locks of its whole group, taken in order of object id; no
// other code holds two of them at once. A cycle lock may be taken before the
// machine's table lock, never after it.
class SimDevice {
 public:
  struct Proc {
    audio::IOProcID id;
    audio::IOProc proc;
    bool started = false;
  };

  // A physical device (no `subs`), or an aggregate of `subs` in channel order.
  SimDevice(audio::ObjectID id, DeviceSetup setup, std::vector<std::shared_ptr<SimDevice>> subs = {});
  SimDevice(const SimDevice&) = delete;
  SimDevice& operator=(const SimDevice&) = delete;

  const audio::ObjectID id;
  const bool isAggregate;
  // An aggregate's sub-device UIDs, in channel order (the binding follows them).
  const std::vector<std::string> subUIDs;
  DeviceSetup setup;  // the table row; guarded by the machine's table lock

  std::atomic<bool> present{true};
  std::atomic<bool> alive{true};
  DeviceFaults faults;  // what `SimFaults` gave this device
  std::atomic<uint64_t> cycles{0};
  // Whether a client is started (kept by `clientsChangedLocked`).
  std::atomic<bool> hasClients{false};

  // Present, alive, and (an aggregate) every sub-device bound, present and alive.
  bool isAlive() const;
  // Stalled itself, or (an aggregate) through a stalled sub-device.
  bool isStalled() const;
  // Whether `device` is one of this aggregate's bound sub-devices.
  bool contains(const SimDevice& device) const;
  std::vector<std::shared_ptr<SimDevice>> subs() const;
  std::shared_ptr<SignalSource> input(uint32_t channel) const;
  std::shared_ptr<OutputCapture> output(uint32_t channel) const;
  uint32_t inputChannels() const;
  uint32_t outputChannels() const;
  double sampleRate() const { return rate_.load(); }
  uint32_t bufferFrames() const { return frames_.load(); }

  // Under the cycle lock.
  std::mutex cycleMutex;
  std::vector<SimOutputUnit*> units;
  std::vector<Proc> procs;
  void setBufferFramesLocked(uint32_t frames) { frames_ = frames; }
  // New layout (streams, rate) after a table change; an aggregate takes its
  // channels from its sub-devices again.
  void relayoutLocked(const DeviceSetup& setup);
  // An aggregate binds `sub` in place of the sub-device at `slot` (same UID).
  void rebindLocked(size_t slot, std::shared_ptr<SimDevice> sub);
  bool hasStartedClientLocked() const;
  void clientsChangedLocked() { hasClients = hasStartedClientLocked(); }

  // One cycle, with the cycle locks of the whole group held, in three steps over the
  // group: `beginCycleLocked` for the physical devices first (fresh input, silent
  // mix), then for the aggregates (which point into their sub-devices' buffers);
  // `runClientsLocked` for every device; `endCycleLocked` for every device (a
  // physical device plays its mix). Storage is made beforehand, so a cycle of an
  // unchanged layout does not allocate.
  // `group`: the devices whose cycle locks are held (an aggregate uses only the
  // sub-devices among them).
  void beginCycleLocked(uint32_t frames, std::span<const std::shared_ptr<SimDevice>> group);
  void runClientsLocked(const audio::TimeStamp& now);
  void endCycleLocked();
  // The hold-up asked for this cycle (`SimFaults::blockCycles`), in nanoseconds; 0 for none.
  int64_t takeHoldLocked();

  // Inside a cycle of this device on the calling thread (an output unit's pull).
  bool inCycle() const;
  // The calling thread holds this device's cycle lock (it runs a cycle of its
  // group): whatever waits for that lock must not be done from here.
  bool lockedByThisThread() const;
  // Marks, for the calling thread and its lifetime, the devices whose cycle locks it holds.
  class HeldLocks {
   public:
    explicit HeldLocks(std::span<const std::shared_ptr<SimDevice>> devices);
    ~HeldLocks();
    HeldLocks(const HeldLocks&) = delete;
    HeldLocks& operator=(const HeldLocks&) = delete;

   private:
    std::span<const std::shared_ptr<SimDevice>> previous_;
  };
  // The input of the current cycle, one buffer per channel.
  const float* cycleInput(uint32_t channel) const;
  uint32_t cycleInputChannels() const { return uint32_t(inPtr_.size()); }
  uint32_t cycleFrames() const { return cycleFrames_; }

 private:
  void ensureBuffersLocked();
  void bindChannelsLocked();  // inputs_/outputs_ of an aggregate from its subs

  std::vector<std::shared_ptr<SimDevice>> subs_;  // changed under the cycle lock and channelsMutex_
  std::atomic<double> rate_;
  std::atomic<uint32_t> frames_;
  std::vector<uint32_t> inStreams_, outStreams_;  // under the cycle lock
  std::vector<std::shared_ptr<SignalSource>> inputs_;
  std::vector<std::shared_ptr<OutputCapture>> outputs_;
  mutable std::mutex channelsMutex_;  // guards the vectors above against readers off the cycle

  // Cycle storage, made under the cycle lock before cycles run.
  audio::BufferListStorage perChannelIn_;  // a physical device's generated input
  std::vector<float> mix_;                 // a physical device's output, channels × kMaxCycleFrames
  audio::BufferListStorage interleavedIn_;
  audio::BufferListStorage interleavedOut_;
  std::vector<const float*> inPtr_;  // this cycle's input, per channel
  std::vector<float*> outPtr_;       // the mix each output channel adds into
  bool buffersReady_ = false;
  bool allBound_ = false;  // an aggregate: every sub-device runs in this cycle
  uint32_t cycleFrames_ = 0;
  double sampleTime_ = 0;
};

}  // namespace vorlane::platform::sim
