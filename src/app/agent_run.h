#pragma once

#include <functional>

#include "app/headless_agent.h"
#include "model/config.h"

namespace vorlane::app {

// Catches SIGINT and SIGTERM while alive so that the agent can end cleanly; the
// previous handlers come back on destruction. One at a time per process.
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

// The agent without a status item: logs its launch, loads the configuration, starts
// the supervisor and the control server, and serves the main queue until a
// termination signal or the control server's quit; then stops them and logs its
// clean shutdown. Returns the exit status.
int runAgent(const std::function<Config()>& loadConfig, TerminationSignals& termination,
             HeadlessAgent::Setup setup = {});

}  // namespace vorlane::app
