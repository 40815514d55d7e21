#pragma once

#include <chrono>
#include <filesystem>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/ipc/instance_lock.h"
#include "platform/ipc/runtime_folder.h"

namespace vorlane::ui {

// What a launch that would become the agent does first: hand its URLs (with none, a
// request to show the window) to the user's running agent, or else become the agent.
struct AgentLaunch {
  static constexpr platform::Duration kLockWait = std::chrono::seconds(10);

  std::optional<int> exitStatus;                      // set: done, end with this status
  std::unique_ptr<platform::ipc::InstanceLock> lock;  // this launch is the agent: held for the whole run
  // Where the agent listens for later launches: the lock's folder. None when no
  // runtime folder is usable: the agent then runs without the one-agent guard.
  std::optional<std::filesystem::path> folder;

  // Asks the socket in every usable folder, creating nothing, and hands over to the
  // first agent that answers. Only a missing socket or a refused connection means
  // that no agent runs there; when none does, a launch becomes the agent when it takes
  // the lock in the first usable folder and finds the lock of every other usable
  // folder free (tested without making anything). A launch that finds a lock taken
  // lets its own go, asks every usable folder's socket again and tries again after a
  // random 20-60 ms, for up to `lockWait`. A folder that fails moves on to the next; a
  // failing agent ends the launch with status 1. Prints the outcome on `out`, and
  // what went wrong on `err`.
  static AgentLaunch reach(platform::ipc::RuntimeFolders& folders, const std::vector<std::string>& urls,
                           std::ostream& out, std::ostream& err, platform::Duration lockWait = kLockWait);

  // The line that a launch prints for `url` when the agent answered `answer` to it
  // (the URL redacted as the log redacts it); empty for an answer not understood.
  static std::string outcomeLine(const std::string& url, const std::string& answer);
};

}  // namespace vorlane::ui
