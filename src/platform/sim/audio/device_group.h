#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/sim/audio/device_runtime.h"

namespace vorlane::platform::sim {

// Devices that share hardware run their I/O in one cycle: a physical device and
// every aggregate that contains it (and so, transitively, the aggregate's other
// sub-devices). A group runs its cycles on its own thread at the period of its
// clock device (the master sub-device of its first aggregate, else its one
// device), or on whichever thread a test drives it from. Its member list never
// changes: the machine makes new groups when devices or aggregates come and go.
class DeviceGroup : public std::enable_shared_from_this<DeviceGroup> {
 public:
  // `members` sorted by object id; `overload` posts a device's overload notice.
  DeviceGroup(std::vector<std::shared_ptr<SimDevice>> members, std::shared_ptr<SimDevice> clock, Clock& time,
              std::function<void(audio::ObjectID)> overload);
  ~DeviceGroup();
  DeviceGroup(const DeviceGroup&) = delete;
  DeviceGroup& operator=(const DeviceGroup&) = delete;

  const std::vector<std::shared_ptr<SimDevice>>& members() const { return members_; }
  bool sameMembers(const std::vector<std::shared_ptr<SimDevice>>& members) const { return members == members_; }
  // A present member has a started client.
  bool wanted() const;
  // The cycle's length: the smallest buffer of the group at the clock's rate.
  Duration period() const;

  // Runs one cycle on the calling thread. A hold-up asked for with `blockCycles`
  // is slept inside the cycle when `sleepHold`, else only returned.
  Duration runCycle(bool sleepHold);
  // Posts the overload notice of every member with a started client.
  void postOverloads();

  // Threaded timing: starts or stops the thread to match `wanted`.
  void sync();
  // Stops for good (no thread starts again) and joins the thread, unless called from it.
  void retire();

  // Manual timing on a clock that steps its listeners: when the next cycle is due.
  // Guarded by the machine's table lock.
  std::optional<Instant> next;

 private:
  void threadMain();
  uint32_t frames() const;

  const std::vector<std::shared_ptr<SimDevice>> members_;
  const std::shared_ptr<SimDevice> clock_;
  Clock& time_;
  const std::function<void(audio::ObjectID)> overload_;

  std::mutex controlMutex_;  // one thread start or stop at a time
  bool retired_ = false;     // under controlMutex_
  std::mutex threadMutex_;
  std::condition_variable threadCv_;
  bool stopFlag_ = false;  // under threadMutex_
  std::thread thread_;
};

}  // namespace vorlane::platform::sim
