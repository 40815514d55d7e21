#pragma once

#include <functional>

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
};

// The agent as it stands: logs its launch, loads the configuration and runs until
// a termination signal, then logs its clean shutdown. Returns the exit status.
int runAgent(const std::function<Config()>& loadConfig, TerminationSignals& signals);

}  // namespace vorlane::app
