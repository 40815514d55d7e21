// The supervisor's lifecycle: creation, the start and stop sequences, the device-list
// watch with its debounce, the mirror and watchdog timers, the stall rule, health
// changes and the main-thread callbacks.

#include <cstdio>
#include <cstdlib>
#include <utility>

#include "audio/devices/device_lookup.h"
#include "platform/log.h"
#include "supervisor/device_supervisor.h"

namespace vorlane {

namespace pa = platform::audio;

namespace {
AudioDevices& devicesOf(const AudioEngine::Environment& env) {
  return env.devices ? *env.devices : AudioDevices::shared();
}
}  // namespace

DeviceSupervisor::DeviceSupervisor(LoadedConfig config) : DeviceSupervisor(std::move(config), Environment{}) {}

DeviceSupervisor::DeviceSupervisor(LoadedConfig config, Environment environment)
    : env_(std::move(environment)),
      clock_(env_.clock ? *env_.clock : *env_.engine.clock),
      queue_(platform::DispatchQueue::create(kQueueLabel, clock_)),
      router_(*env_.midi, clock_, env_.mainQueue),
      aggregates_(devicesOf(env_.engine)),
      config_(std::move(config.config)),
      mirror_({engines_, router_, config_, configFile_, health_, deviceHealth_}, clock_),
      fanOut_(engines_),
      configFile_(config_, config,
                  [this](platform::Duration delay, std::function<void()> work) { return runLater(delay, std::move(work)); }) {
  // A refused or failed write, a retry that wrote, a copy kept: the windows and the
  // status item say so at once.
  configFile_.setOnChange([this] {
    mirror_.refreshFull();
    notifyWindows();
  });
}

DeviceSupervisor::~DeviceSupervisor() {
  // Nothing of ours runs on the queue any more: queued work holds a shared reference,
  // timers and the listener a weak one. Stop what is still running, in the stop
  // sequence's order.
  if (watchdog_) watchdog_->cancel();
  mirror_.stopTimer();
  deviceListSubscription_.reset();
  if (reconcileWorkItem_) reconcileWorkItem_->cancel();
  router_.stop();
  for (auto& [key, engine] : engines_) engine->stop();
  // An edit still waiting for its save is written as `configFile_` goes, rather than lost.
}

AudioDevices& DeviceSupervisor::devices() const { return devicesOf(env_.engine); }

std::vector<DeviceInfo> DeviceSupervisor::plainDevices() const {
  return device_lookup::withoutAggregates(devices());
}

void DeviceSupervisor::assertOnQueue(const char* operation) const {
  if (queue_->isCurrent()) return;
  std::fprintf(stderr, "DeviceSupervisor::%s called off the supervisor's queue\n", operation);
  std::abort();
}

void DeviceSupervisor::enqueue(std::function<void(DeviceSupervisor&)> work) {
  queue_->async([self = shared_from_this(), work = std::move(work)] { work(*self); });
}

void DeviceSupervisor::start() {
  enqueue([](DeviceSupervisor& s) { s.startOnQueue(); });
}

void DeviceSupervisor::stop() {
  enqueue([](DeviceSupervisor& s) { s.stopOnQueue(); });
}

void DeviceSupervisor::startOnQueue() {
  aggregates_.removeAll();

  std::weak_ptr<DeviceSupervisor> weak = weak_from_this();
  router_.setOnSourcesChanged([weak] {
    if (auto self = weak.lock()) self->midiSourcesDidChange();
  });
  router_.start();

  deviceListSubscription_.reset();
  deviceListSubscription_ = std::make_unique<AudioDevices::Subscription>(
      *env_.engine.hardware, pa::kSystemObject, AudioDevices::kDeviceListAddress, queue_,
      [weak](std::span<const pa::PropertyAddress>) {
        if (auto self = weak.lock()) self->deviceListDidChange();
      });

  startTimers();
  configFile_.start();
  reconcile(false);
}

void DeviceSupervisor::stopOnQueue() {
  configFile_.quit();
  if (watchdog_) watchdog_->cancel();
  watchdog_.reset();
  mirror_.stopTimer();
  deviceListSubscription_.reset();
  if (reconcileWorkItem_) reconcileWorkItem_->cancel();
  reconcileWorkItem_.reset();
  router_.stop();
  for (auto& [key, engine] : engines_) engine->stop();
  engines_.clear();
  deviceHealth_.clear();
  fanOut_.forgetHosts();
  noticeUnloadedHosts();
  setHealth(Health::searching("stopped"));
}

void DeviceSupervisor::deviceListDidChange() {
  // The device list's own cache is dropped by a notice on another queue; dropping it
  // here as well means the coming pass never reads a list from before the change.
  devices().invalidateCache();
  scheduleReconcile(kReconcileDelay);
}

void DeviceSupervisor::scheduleReconcile(platform::Duration delay) {
  if (reconcileWorkItem_) reconcileWorkItem_->cancel();
  std::weak_ptr<DeviceSupervisor> weak = weak_from_this();
  reconcileWorkItem_ = queue_->asyncAfter(delay, [weak] {
    if (auto self = weak.lock()) self->reconcile(false);
  });
}

void DeviceSupervisor::startTimers() {
  std::weak_ptr<DeviceSupervisor> weak = weak_from_this();
  mirror_.startTimer(*queue_, [weak] {
    if (auto self = weak.lock()) self->refreshMirror();
  });
  if (watchdog_) watchdog_->cancel();
  watchdog_ = queue_->scheduleTimer(kWatchdogInterval, kWatchdogInterval, platform::Duration::zero(), [weak] {
    if (auto self = weak.lock()) self->watchdogTick();
  });
}

void DeviceSupervisor::watchdogTick() {
  assertOnQueue("watchdogTick");
  reconcile(false);
  for (auto& [key, engine] : engines_) {
    if (!engine->state().isRunning()) continue;
    const uint64_t count = engine->renderCount();
    const auto last = lastRenders_.find(key);
    if (last != lastRenders_.end() && last->second == count) {
      const int times = ++stalled_[key];
      if (times > 1) {
        const std::string name = engine->device() ? engine->device()->name : key;
        Log::engine().fault("%{public}s render stalled at %llu cycles — rebuilding", name,
                            static_cast<unsigned long long>(count));
        stalled_.erase(key);
        engine->stop();
      }
    } else {
      stalled_[key] = 0;
    }
    lastRenders_[key] = count;
  }
  noticeUnloadedHosts();
}

void DeviceSupervisor::setHealth(Health health) {
  const Health previous = std::exchange(health_, std::move(health));
  healthDidChange(previous);
}

void DeviceSupervisor::healthDidChange(const Health& previous) {
  if (health_ == previous) return;
  Log::engine().notice("health: %{public}s", health_.label());
  notifyWindows();
}

void DeviceSupervisor::midiSourcesDidChange() {
  if (auto callback = onMidiSourcesChanged_.get()) (*callback)();
}

void DeviceSupervisor::notifyWindows() {
  onHealthChange_.post(*env_.mainQueue);
}

std::shared_ptr<platform::Cancellable> DeviceSupervisor::runLater(platform::Duration delay, std::function<void()> work) {
  std::weak_ptr<DeviceSupervisor> weak = weak_from_this();
  return queue_->asyncAfter(delay, [weak, work = std::move(work)] {
    if (auto self = weak.lock()) work();
  });
}

void DeviceSupervisor::setOnHealthChange(Callback callback) { onHealthChange_.set(std::move(callback)); }
void DeviceSupervisor::setOnMidiSourcesChanged(Callback callback) { onMidiSourcesChanged_.set(std::move(callback)); }
void DeviceSupervisor::setOnHostsUnloaded(Callback callback) { onHostsUnloaded_.set(std::move(callback)); }

}  // namespace vorlane
