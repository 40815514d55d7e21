/*
 * Runs queued functions one at a time, in submission order, on one thread. Two counters let drain
 * wait for exactly the work queued before it. The destructor sets `stopping_`, but the loop
 * returns only once the queue is empty.
 */
#include "platform/sim/midi/midi_thread.h"

#include "platform/thread_name.h"

namespace vorlane::platform::sim {

MidiThread::MidiThread() : thread_([this] { run(); }) {}

MidiThread::~MidiThread() {
  {
    std::lock_guard g(mutex_);
    stopping_ = true;
  }
  workReady_.notify_all();
  thread_.join();
}

void MidiThread::async(std::function<void()> work) {
  {
    std::lock_guard g(mutex_);
    work_.push_back(std::move(work));
    ++submitted_;
  }
  workReady_.notify_one();
}

void MidiThread::drain() {
  if (isCurrent()) return;
  std::unique_lock lock(mutex_);
  // This is a snapshot, so work queued after this point is not waited for.
  const std::uint64_t target = submitted_;
  workDone_.wait(lock, [&] { return completed_ >= target; });
}

void MidiThread::run() {
  nameThisThread("vl-midi-sim");
  std::unique_lock lock(mutex_);
  for (;;) {
    workReady_.wait(lock, [&] { return !work_.empty() || stopping_; });
    if (work_.empty()) return;  // stopping, and everything has run
    auto work = std::move(work_.front());
    work_.pop_front();
    lock.unlock();
    work();
    // The work's captures are released before relocking, so destructors it triggers never run
    // under `mutex_`.
    work = nullptr;  // captured state dies off the lock
    lock.lock();
    ++completed_;
    workDone_.notify_all();
  }
}

}  // namespace vorlane::platform::sim
