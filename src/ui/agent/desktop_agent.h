#pragma once

#include <functional>
#include <string>
#include <vector>

#include "model/config.h"

namespace vorlane::ui {

// The agent of the desktop, one per user: hands vorlane:// arguments (or, with none,
// a request to show the window) to the agent already running, reports what became
// of them and ends; or else becomes the agent: with a display that opens, the status
// item, its menu and Qt's event loop as the main queue; without one, the headless agent.
// `arguments` are the launch's arguments as given (without the program's path), copied
// before `argv`, which Qt reads, had its URLs' secrets hidden. Returns the exit status.
int runDesktopAgent(int argc, char** argv, const std::vector<std::string>& arguments,
                    const std::function<LoadedConfig()>& loadConfig);

}  // namespace vorlane::ui
