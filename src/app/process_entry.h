#pragma once

namespace vorlane::app {

// The process entry: dispatches a diagnostics switch or starts the agent.
int runProcess(int argc, char** argv);

}  // namespace vorlane::app
