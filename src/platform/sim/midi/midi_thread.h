#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace vorlane::platform::sim {

// The simulated MIDI system's own thread: runs submitted work one item at a time, in
// order. It keeps no clock, so a system that lives until the process exits never
// touches anything torn down at exit.
class MidiThread {
 public:
  MidiThread();
  // Finishes the work already submitted, then ends the thread. Never called from that work.
  ~MidiThread();
  MidiThread(const MidiThread&) = delete;
  MidiThread& operator=(const MidiThread&) = delete;

  void async(std::function<void()> work);
  // Returns once everything submitted before the call has run (at once on the thread itself).
  void drain();
  bool isCurrent() const { return std::this_thread::get_id() == thread_.get_id(); }

 private:
  void run();

  std::mutex mutex_;
  std::condition_variable workReady_;
  std::condition_variable workDone_;
  std::deque<std::function<void()>> work_;
  std::uint64_t submitted_ = 0;
  std::uint64_t completed_ = 0;
  bool stopping_ = false;
  std::thread thread_;  // last: starts once the rest exists
};

}  // namespace vorlane::platform::sim
