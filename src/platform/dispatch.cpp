#include "platform/dispatch.h"
#include "platform/sync_call.h"
#include "platform/thread_name.h"

#include <algorithm>
#include <future>
#include <stdexcept>
#include <utility>

namespace vorlane::platform {
namespace {

// Static initialisation runs on the main thread, before main().
const std::thread::id kMainThread = std::this_thread::get_id();

struct TimerEntry {
  Instant deadline;
  Duration interval;  // zero: one-shot
  std::shared_ptr<Work> work;
  std::shared_ptr<Cancellable> handle;
};

}  // namespace

// The queue's state, shared with its thread so that a queue dropped from its own
// work can let the thread finish the list after the handle is gone.
struct DispatchQueue::Core final : ClockListener, std::enable_shared_from_this<DispatchQueue::Core> {
  Core(std::string l, Clock& c, bool t) : label(std::move(l)), clock(c), threaded(t) {}

  const std::string label;
  Clock& clock;
  const bool threaded;
  std::thread::id owner = std::this_thread::get_id();
  std::mutex mutex;
  std::condition_variable cv;
  std::deque<Work> work;
  std::vector<std::shared_ptr<TimerEntry>> timers;
  bool stopping = false;
  bool woken = false;
  // A timer was added since the pump last chose how long to sleep: it may be due
  // before that, so the pump looks again.
  bool timersChanged = false;
  std::thread thread;
  std::shared_ptr<const Work> wakeHook;  // read and replaced under the mutex

  // Runs the wake hook (if any) off the lock.
  void callWakeHook() {
    std::shared_ptr<const Work> hook;
    {
      std::lock_guard g(mutex);
      hook = wakeHook;
    }
    if (hook && *hook) (*hook)();
  }

  std::optional<Instant> nextDeadline() override {
    std::lock_guard g(mutex);
    return earliestLocked();
  }
  void clockAdvanced(Instant now) override {
    {
      std::lock_guard g(mutex);
      promoteDueLocked(now);
    }
    cv.notify_all();
  }

  std::optional<Instant> earliestLocked() const {
    std::optional<Instant> best;
    for (const auto& t : timers) {
      if (t->handle->isCancelled()) continue;
      if (!best || t->deadline < *best) best = t->deadline;
    }
    return best;
  }

  void promoteDueLocked(Instant now);
  std::shared_ptr<Cancellable> addTimer(Instant deadline, Duration interval, Work w);
  void dropCancelled(const Cancellable* handle);
  bool popLocked(Work& out) {
    if (work.empty()) return false;
    out = std::move(work.front());
    work.pop_front();
    return true;
  }
  // Runs work until `finished()`, or the clock reaches `deadline`, or (threaded) the queue stops.
  bool pump(const std::function<bool()>& finished, Instant deadline);
};

namespace {
// The queues whose work the current thread is running, innermost last.
thread_local std::vector<const DispatchQueue::Core*> currentQueues;

struct CurrentScope {
  explicit CurrentScope(const DispatchQueue::Core* q) { currentQueues.push_back(q); }
  ~CurrentScope() { currentQueues.pop_back(); }
};
}  // namespace

void DispatchQueue::Core::promoteDueLocked(Instant now) {
  // Cancelled entries are left to `dropCancelled`, which lets them go off the lock.
  // Due entries in deadline order, so that two timers keep their relative order.
  // A repeating timer is queued once per period even when its last fire has not run.
  std::vector<std::shared_ptr<TimerEntry>> due;
  for (auto& t : timers)
    if (t->deadline <= now && !t->handle->isCancelled()) due.push_back(t);
  std::stable_sort(due.begin(), due.end(), [](const auto& a, const auto& b) { return a->deadline < b->deadline; });
  for (auto& t : due) {
    work.push_back([t] {
      if (!t->handle->isCancelled()) (*t->work)();
    });
    if (t->interval > Duration::zero()) {
      t->deadline += t->interval;
      // A timer that fell far behind resumes from now instead of firing a burst.
      if (t->deadline <= now) t->deadline = now + t->interval;
    }
  }
  // One-shot work leaves the schedule once queued; a cancel before it runs still holds.
  std::erase_if(timers, [now](const auto& t) {
    return t->interval == Duration::zero() && t->deadline <= now && !t->handle->isCancelled();
  });
}

std::shared_ptr<Cancellable> DispatchQueue::Core::addTimer(Instant deadline, Duration interval, Work w) {
  auto handle = std::make_shared<Cancellable>();
  handle->queue_ = std::static_pointer_cast<Core>(shared_from_this());
  auto entry = std::make_shared<TimerEntry>();
  entry->deadline = deadline;
  entry->interval = interval;
  entry->work = std::make_shared<Work>(std::move(w));
  entry->handle = handle;
  {
    std::lock_guard g(mutex);
    if (stopping) {
      handle->cancelled_.store(true, std::memory_order_release);
      return handle;
    }
    timers.push_back(std::move(entry));
    timersChanged = true;
  }
  cv.notify_all();
  callWakeHook();
  return handle;
}

void DispatchQueue::Core::dropCancelled(const Cancellable* handle) {
  std::shared_ptr<TimerEntry> gone;  // its captured state dies off the lock
  {
    std::lock_guard g(mutex);
    auto it = std::find_if(timers.begin(), timers.end(), [&](const auto& t) { return t->handle.get() == handle; });
    if (it == timers.end()) return;
    gone = std::move(*it);
    timers.erase(it);
  }
  // A fire of a repeating timer already queued keeps the entry until it comes up
  // and skips; otherwise the work and what it captured go here.
}

void Cancellable::cancel() {
  if (cancelled_.exchange(true, std::memory_order_acq_rel)) return;
  if (auto queue = queue_.lock()) queue->dropCancelled(this);
}

bool DispatchQueue::Core::pump(const std::function<bool()>& finished, Instant deadline) {
  CurrentScope scope(this);
  std::unique_lock lock(mutex);
  for (;;) {
    promoteDueLocked(clock.now());
    Work w;
    if (popLocked(w)) {
      lock.unlock();
      w();
      w = nullptr;  // captured state dies off the lock
      lock.lock();
      continue;
    }
    if (threaded && stopping) return true;
    lock.unlock();
    const bool done = finished();
    lock.lock();
    if (done) return true;
    if (clock.now() >= deadline) return false;
    timersChanged = false;
    auto next = earliestLocked();
    Instant until = next ? std::min(*next, deadline) : deadline;
    clock.waitUntil(lock, cv, until, [this] { return !work.empty() || woken || stopping || timersChanged; });
    woken = false;
  }
}

DispatchQueue::DispatchQueue(std::shared_ptr<Core> core) : core_(std::move(core)) {}

std::shared_ptr<DispatchQueue> DispatchQueue::create(std::string label, Clock& clock) {
  auto core = std::make_shared<Core>(std::move(label), clock, true);
  clock.addListener(core.get());
  // The thread goes by the queue's role in the system's tools.
  core->thread = std::thread([core, name = threadNameForLabel(core->label)] {
    nameThisThread(name.c_str());
    core->pump([] { return false; }, Instant::max());
  });
  return std::make_shared<DispatchQueue>(core);
}

std::shared_ptr<DispatchQueue> DispatchQueue::createPumped(std::string label, Clock& clock) {
  auto core = std::make_shared<Core>(std::move(label), clock, false);
  clock.addListener(core.get());
  return std::make_shared<DispatchQueue>(core);
}

const std::shared_ptr<DispatchQueue>& DispatchQueue::main() {
  static const std::shared_ptr<DispatchQueue> queue = [] {
    auto core = std::make_shared<Core>("main", Clock::system(), false);
    core->owner = kMainThread;
    return std::make_shared<DispatchQueue>(core);
  }();
  return queue;
}

bool DispatchQueue::isMainThread() { return std::this_thread::get_id() == kMainThread; }

DispatchQueue::~DispatchQueue() {
  core_->clock.removeListener(core_.get());
  std::vector<std::shared_ptr<TimerEntry>> timers;  // let go off the lock
  {
    std::lock_guard g(core_->mutex);
    core_->stopping = true;
    timers = std::move(core_->timers);
    core_->timers.clear();
  }
  for (auto& t : timers) t->handle->cancelled_.store(true, std::memory_order_release);
  core_->cv.notify_all();
  // A threaded queue's thread finishes the work already submitted, then ends. Dropped
  // from its own work, the queue cannot wait for that: the thread keeps the core alive.
  if (core_->thread.joinable()) {
    if (core_->thread.get_id() == std::this_thread::get_id())
      core_->thread.detach();
    else
      core_->thread.join();
  }
}

const std::string& DispatchQueue::label() const { return core_->label; }
Clock& DispatchQueue::clock() const { return core_->clock; }

void DispatchQueue::async(Work work) {
  // The work may drop the last handle on this queue before we are done here.
  const std::shared_ptr<Core> core = core_;
  {
    std::lock_guard g(core->mutex);
    core->work.push_back(std::move(work));
  }
  core->cv.notify_all();
  core->callWakeHook();
}

void DispatchQueue::sync(const Work& work) {
  if (isCurrent()) {
    work();
    return;
  }
  submitAndWait([this](std::function<void()> w) { async(std::move(w)); }, work);
}

std::shared_ptr<Cancellable> DispatchQueue::asyncAfter(Duration delay, Work work) {
  return core_->addTimer(core_->clock.now() + std::max(delay, Duration::zero()), Duration::zero(), std::move(work));
}

std::shared_ptr<Cancellable> DispatchQueue::scheduleTimer(Duration first, Duration interval, Duration /*leeway*/,
                                                          Work work) {
  if (interval <= Duration::zero()) throw std::invalid_argument("timer interval must be positive");
  return core_->addTimer(core_->clock.now() + std::max(first, Duration::zero()), interval, std::move(work));
}

size_t DispatchQueue::pendingTimers() const {
  std::lock_guard g(core_->mutex);
  return core_->timers.size();
}

bool DispatchQueue::isCurrent() const {
  if (!currentQueues.empty() && currentQueues.back() == core_.get()) return true;
  // The owning thread of a pumped queue is on it even between pumps (the main thread).
  return !core_->threaded && std::this_thread::get_id() == core_->owner;
}

void DispatchQueue::wake() {
  {
    std::lock_guard g(core_->mutex);
    core_->woken = true;
  }
  core_->cv.notify_all();
  core_->callWakeHook();
}

void DispatchQueue::setWakeHook(Work hook) {
  auto shared = hook ? std::make_shared<const Work>(std::move(hook)) : nullptr;
  std::shared_ptr<const Work> old;  // let go off the lock
  {
    std::lock_guard g(core_->mutex);
    old = std::exchange(core_->wakeHook, std::move(shared));
  }
}

void DispatchQueue::runPending() {
  if (core_->threaded) throw std::logic_error("runPending on a threaded queue");
  CurrentScope scope(core_.get());
  size_t count = 0;
  {
    std::lock_guard g(core_->mutex);
    core_->promoteDueLocked(core_->clock.now());
    count = core_->work.size();
  }
  for (; count > 0; --count) {
    Work w;
    {
      std::lock_guard g(core_->mutex);
      if (!core_->popLocked(w)) return;
    }
    w();
  }
}

std::optional<Instant> DispatchQueue::nextDeadline() const { return core_->nextDeadline(); }

bool DispatchQueue::runUntil(const std::function<bool()>& done, Instant deadline) {
  if (core_->threaded) throw std::logic_error("runUntil on a threaded queue");
  return core_->pump(done, deadline);
}

void DispatchQueue::runFor(Duration d) {
  runUntil([] { return false; }, core_->clock.now() + d);
}

}  // namespace vorlane::platform
