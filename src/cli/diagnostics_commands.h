#pragma once

// The diagnostics commands behind the command-line switches. The process entry
// (app/) knows the switches and their arguments; it reaches these commands through
// its `ProcessServices::runDiagnostic`, which the program's `main` fills with
// `runDiagnostic` below. A switch without a row here answers that it is not
// available in this build.

#include <functional>
#include <iosfwd>
#include <map>

#include "app/command_line.h"
#include "cli/diagnostics_environment.h"

namespace vorlane::Diagnostics {

// Runs one command with the arguments the entry read; answers the exit status.
using Command = std::function<int(const Environment& env, const app::CommandLine& line)>;
using CommandTable = std::map<app::CommandLine::Command, Command>;

// One row per built command.
const CommandTable& commandTable();

// Runs the command of `line` in `env`, or reports on `err` that it is not available.
int runDiagnostic(const app::CommandLine& line, const Environment& env, std::ostream& err,
                  const CommandTable& table = commandTable());
// The same on the program's own machine, printing to `out`.
int runDiagnostic(const app::CommandLine& line, std::ostream& out, std::ostream& err);

}  // namespace vorlane::Diagnostics
