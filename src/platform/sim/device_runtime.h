#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/audio/buffer_list_storage.h"
#include "platform/audio/hardware.h"
#include "platform/sim/device_capture.h"
#include "platform/sim/device_signal.h"
#include "platform/sim/device_setup.h"

namespace vorlane::platform::sim {

class SimOutputUnit;

// One simulated device at run time: its channels' generators and captures, its
// clients (started output units and I/O procedures) and the I/O thread that runs
// a cycle every buffer period while a client is started.
//
// Locks: `cycleMutex` is held for a whole cycle and for every change of clients, so
// a client removed under it is never called again. It may be taken before the
// machine's table lock, never after it.
class SimDevice {
 public:
  struct Proc {
    audio::IOProcID id;
    audio::IOProc proc;
    bool started = false;
  };

  // `inputs`/`outputs`: one generator / capture per channel (an aggregate shares its
  // sub-devices'). `subs`: an aggregate's sub-devices (its liveness follows theirs).
  SimDevice(audio::ObjectID id, DeviceSetup setup, bool manual, std::vector<std::shared_ptr<SignalSource>> inputs,
            std::vector<std::shared_ptr<OutputCapture>> outputs, std::vector<std::shared_ptr<SimDevice>> subs);
  ~SimDevice();
  SimDevice(const SimDevice&) = delete;
  SimDevice& operator=(const SimDevice&) = delete;

  const audio::ObjectID id;
  const bool isAggregate;
  DeviceSetup setup;  // the table row; guarded by the machine's table lock

  std::atomic<bool> present{true};
  std::atomic<bool> alive{true};
  std::atomic<bool> stalled{false};
  std::atomic<int> failPulls{0};
  std::atomic<audio::OSStatus> failPullStatus{0};
  std::atomic<int64_t> blockNanos{0};
  std::atomic<int> blockCycles{0};
  std::atomic<uint64_t> cycles{0};
  std::atomic<audio::OSStatus> startFault{0};

  // Present, alive, and (an aggregate) every sub-device too.
  bool isAlive() const;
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
  // New layout (streams, rate) after a table change.
  void relayoutLocked(const DeviceSetup& setup);
  void runCyclesLocked(int n);
  bool hasStartedClientLocked() const;
  // Records whether a client is started, for `syncThread`.
  void clientsChangedLocked() { wantRunning_ = hasStartedClientLocked(); }

  // Starts or stops the I/O thread to match the clients; call without the cycle lock.
  void syncThread();

  // Inside a cycle of this device on the calling thread (an output unit's pull).
  bool inCycle() const;
  // The input of the current cycle, one buffer per channel.
  const float* cycleInput(uint32_t channel) const;
  uint32_t cycleFrames() const { return cycleFrames_; }

 private:
  void ensureBuffersLocked();
  void runCycleLocked();
  void threadMain();

  const bool manual_;
  const std::vector<std::shared_ptr<SimDevice>> subs_;
  std::atomic<double> rate_;
  std::atomic<uint32_t> frames_;
  std::vector<uint32_t> inStreams_, outStreams_;  // under the cycle lock
  std::vector<std::shared_ptr<SignalSource>> inputs_;
  std::vector<std::shared_ptr<OutputCapture>> outputs_;
  mutable std::mutex channelsMutex_;  // guards the two vectors above against readers off the cycle

  // Cycle storage, made under the cycle lock before cycles run.
  audio::BufferListStorage perChannelIn_;
  audio::BufferListStorage interleavedIn_;
  audio::BufferListStorage interleavedOut_;
  std::vector<float> mix_;  // outputChannels × kMaxCycleFrames
  bool buffersReady_ = false;
  uint32_t cycleFrames_ = 0;
  double sampleTime_ = 0;

  std::atomic<bool> wantRunning_{false};
  std::mutex controlMutex_;  // one thread start or stop at a time
  std::mutex threadMutex_;
  std::condition_variable threadCv_;
  bool stopFlag_ = false;
  std::thread thread_;
};

}  // namespace vorlane::platform::sim
