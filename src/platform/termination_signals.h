#pragma once

#include <functional>
#include <thread>

namespace vorlane::platform {

// Catches SIGINT and SIGTERM while alive so that a long-running process can end
// cleanly; the previous handlers come back on destruction. One at a time per process.
class TerminationSignals {
 public:
  TerminationSignals();
  ~TerminationSignals();
  TerminationSignals(const TerminationSignals&) = delete;
  TerminationSignals& operator=(const TerminationSignals&) = delete;

  // Blocks until a termination signal has arrived (at once if one already has)
  // and returns its number.
  int wait();
  // Ends a wait without a signal (it then returns 0).
  void interrupt();
};

// Waits for `source` on a thread of its own ("vl-signals") and runs `onSignal` there
// when one arrives; destroying the watch ends the wait without running it.
class TerminationWatch {
 public:
  TerminationWatch(TerminationSignals& source, std::function<void()> onSignal);
  ~TerminationWatch();
  TerminationWatch(const TerminationWatch&) = delete;
  TerminationWatch& operator=(const TerminationWatch&) = delete;

 private:
  TerminationSignals& signals_;
  std::thread thread_;
};

}  // namespace vorlane::platform
