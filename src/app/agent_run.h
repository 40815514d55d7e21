#pragma once

#include <functional>

#include "app/headless_agent.h"
#include "model/config.h"
#include "platform/termination_signals.h"

namespace vorlane::app {

using platform::TerminationSignals;

// The agent without a status item: logs its launch, loads the configuration, starts
// the supervisor and the control server, and serves the main queue until a
// termination signal or the control server's quit; then stops them and logs its
// clean shutdown. Returns the exit status.
int runAgent(const std::function<LoadedConfig()>& loadConfig, TerminationSignals& termination,
             HeadlessAgent::Setup setup = {});

}  // namespace vorlane::app
