#pragma once

#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "model/config.h"

namespace vorlane::app {

// What the process entry calls out to, so that dispatch can run inside a test.
struct ProcessServices {
  // The configuration with what was wrong with config.json, for the agent to show.
  std::function<LoadedConfig()> loadConfig;
  std::function<std::string()> configFile;  // where config.json is, for the help text
  // Names of the installed plug-in units, in catalogue order.
  std::function<std::vector<std::string>()> installedUnitNames;
  // Runs one diagnostics command with its arguments filled in; returns the exit status.
  // The diagnostics live above this layer: the program's `main` puts them here. Left
  // as it is, every diagnostics switch answers that it is not available in this build.
  std::function<int(const CommandLine&, std::ostream& out, std::ostream& err)> runDiagnostic;
  // Runs the agent with the launch's arguments as given (without the program's path)
  // until it ends; returns the exit status. The agent lives above this layer too: the
  // program's `main` puts it here. Left as it is, it answers that it is not available
  // in this build.
  std::function<int(const std::vector<std::string>& arguments)> runAgent;

  // The services of the shipped program.
  static ProcessServices standard();
};

// Dispatches the arguments (without the program's path) and returns the exit
// status. Prints go to `out` (one line each); errors of unavailable commands to `err`.
int runCommandLine(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err,
                   const ProcessServices& services);

// The process entry: copies the arguments, hides the secrets of every vorlane: URL
// among them in `argv` (every local user can read a process's arguments, and the
// journal stores them with each line it logs), then dispatches the copy to a
// diagnostics switch or the agent.
int runProcess(int argc, char** argv, const ProcessServices& services = ProcessServices::standard());

}  // namespace vorlane::app
