#include "platform/sim/audio/device_group.h"

#include <algorithm>
#include <optional>

#include "platform/thread_name.h"

namespace vorlane::platform::sim {

DeviceGroup::DeviceGroup(std::vector<std::shared_ptr<SimDevice>> members, std::shared_ptr<SimDevice> clock,
                         Clock& time, std::function<void(audio::ObjectID)> overload)
    : members_(std::move(members)), clock_(std::move(clock)), time_(time), overload_(std::move(overload)) {}

DeviceGroup::~DeviceGroup() {
  // The thread holds the group, so it is gone or is this very thread ending.
  if (thread_.joinable()) {
    if (thread_.get_id() == std::this_thread::get_id())
      thread_.detach();
    else
      thread_.join();
  }
}

bool DeviceGroup::wanted() const {
  return std::any_of(members_.begin(), members_.end(), [](const auto& d) { return d->present && d->hasClients; });
}

uint32_t DeviceGroup::frames() const {
  uint32_t frames = kMaxCycleFrames;
  for (const auto& d : members_)
    if (d->present) frames = std::min(frames, d->bufferFrames());
  return std::max<uint32_t>(frames, 1);
}

Duration DeviceGroup::period() const {
  const double rate = clock_->sampleRate() > 0 ? clock_->sampleRate() : 48000.0;
  return std::chrono::duration_cast<Duration>(std::chrono::duration<double>(double(frames()) / rate));
}

Duration DeviceGroup::runCycle(bool sleepHold) {
  for (const auto& d : members_) d->cycleMutex.lock();  // in order of object id
  std::optional<SimDevice::HeldLocks> held(std::in_place, members_);
  const uint32_t n = frames();
  int64_t hold = 0;
  for (const auto& d : members_)
    if (d->present) hold = std::max(hold, d->takeHoldLocked());
  // A hold-up is a cycle under way that does not finish, as a blocked client's would.
  if (hold > 0 && sleepHold) time_.sleepFor(Duration(hold));
  for (const auto& d : members_)
    if (d->present && !d->isAggregate) d->beginCycleLocked(n, members_);
  for (const auto& d : members_)
    if (d->present && d->isAggregate) d->beginCycleLocked(n, members_);
  const audio::TimeStamp now{0, uint64_t(time_.now().count())};
  for (const auto& d : members_)
    if (d->present) d->runClientsLocked(now);
  for (const auto& d : members_)
    if (d->present) d->endCycleLocked();
  held.reset();
  for (auto it = members_.rbegin(); it != members_.rend(); ++it) (*it)->cycleMutex.unlock();
  return Duration(hold);
}

void DeviceGroup::postOverloads() {
  for (const auto& d : members_)
    if (d->present && d->hasClients) overload_(d->id);
}

void DeviceGroup::sync() {
  std::lock_guard ctl(controlMutex_);
  const bool want = wanted() && !retired_;
  const bool onThread = thread_.joinable() && thread_.get_id() == std::this_thread::get_id();
  if (want) {
    std::unique_lock t(threadMutex_);
    if (thread_.joinable() && (!stopFlag_ || onThread)) {
      stopFlag_ = false;  // still running (or asked to stop from its own cycle): keep it
      return;
    }
    t.unlock();
    if (thread_.joinable()) thread_.join();
    stopFlag_ = false;
    thread_ = std::thread([self = shared_from_this()] {
      nameThisThread("vl-device-io");
      self->threadMain();
    });
  } else if (thread_.joinable()) {
    {
      std::lock_guard t(threadMutex_);
      stopFlag_ = true;
    }
    threadCv_.notify_all();
    if (!onThread) thread_.join();  // from its own cycle it ends after this cycle
  }
}

void DeviceGroup::retire() {
  {
    std::lock_guard ctl(controlMutex_);
    retired_ = true;
  }
  sync();
}

// The hardware's clock: a cycle every period. A cycle that ends after the next one
// was due is an overload: the notice is posted and the clock starts afresh from now
// rather than bursting to catch up.
void DeviceGroup::threadMain() {
  Instant next = time_.now();
  std::unique_lock t(threadMutex_);
  while (!stopFlag_) {
    t.unlock();
    runCycle(true);
    next += period();
    const Instant now = time_.now();
    if (now > next) {
      postOverloads();
      next = now;
    }
    t.lock();
    time_.waitUntil(t, threadCv_, next, [this] { return stopFlag_; });
  }
}

}  // namespace vorlane::platform::sim
