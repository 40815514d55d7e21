#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"

namespace vorlane::platform {

using Work = std::function<void()>;

class Cancellable;

// A serial queue: work runs one item at a time, in the order it was submitted.
// A threaded queue runs its work on a thread of its own. A pumped queue runs work
// only while its owning thread pumps it (`runUntil`, `runFor`); the main queue is
// the pumped queue of the main thread, and may be pumped re-entrantly while
// something on the main thread waits.
//
// Timers and delayed work follow the queue's clock: under a `ManualClock` they fire
// when the test advances time, and are queued at that moment.
class DispatchQueue final {
 public:
  static std::shared_ptr<DispatchQueue> create(std::string label, Clock& clock = Clock::system());
  static std::shared_ptr<DispatchQueue> createPumped(std::string label, Clock& clock = Clock::system());
  // The main thread's queue (system clock).
  static const std::shared_ptr<DispatchQueue>& main();
  static bool isMainThread();

  ~DispatchQueue();
  DispatchQueue(const DispatchQueue&) = delete;
  DispatchQueue& operator=(const DispatchQueue&) = delete;

  void async(Work work);
  // Runs `work` on the queue and waits for it. Called on the queue itself, it runs inline.
  void sync(const Work& work);
  std::shared_ptr<Cancellable> asyncAfter(Duration delay, Work work);
  // A repeating timer: first fire after `first`, then every `interval` (> 0). The
  // leeway is accepted for the record; at most one fire is pending at a time.
  std::shared_ptr<Cancellable> scheduleTimer(Duration first, Duration interval, Duration leeway, Work work);

  // Timers and delayed work still scheduled: neither queued to run nor cancelled.
  size_t pendingTimers() const;

  bool isCurrent() const;
  const std::string& label() const;
  Clock& clock() const;

  // Pumped queues only, on the owning thread: runs work until `done()` is true or
  // the clock reaches `deadline`. Returns done(). Another thread that makes done()
  // true calls `wake`.
  bool runUntil(const std::function<bool()>& done, Instant deadline);
  bool runUntil(const std::function<bool()>& done) { return runUntil(done, Instant::max()); }
  void runFor(Duration d);
  void wake();

  // Pumped queues driven by another event loop (the main queue under a GUI toolkit):
  // `hook` runs, on whichever thread, whenever work or a timer is added or the queue
  // is woken, so that the loop comes back and calls `runPending`. None: no hook.
  void setWakeHook(Work hook);
  // On the owning thread: queues the timers now due and runs the work queued at
  // the moment of the call (work it adds waits for the next call).
  void runPending();
  // The earliest deadline of the timers still scheduled.
  std::optional<Instant> nextDeadline() const;

  struct Core;
  explicit DispatchQueue(std::shared_ptr<Core> core);

 private:
  std::shared_ptr<Core> core_;
};

// A handle on delayed work or a timer. After `cancel` returns, the work does not
// start again (a run already under way finishes), and the queue has let go of it
// and of everything it captured.
class Cancellable {
 public:
  void cancel();
  bool isCancelled() const { return cancelled_.load(std::memory_order_acquire); }

 private:
  friend class DispatchQueue;
  friend struct DispatchQueue::Core;
  std::atomic<bool> cancelled_{false};
  std::weak_ptr<DispatchQueue::Core> queue_;  // set once, before the handle is shared
};

}  // namespace vorlane::platform
