#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.h"
#include "platform/dispatch.h"
#include "platform/ipc/instance_lock.h"
#include "platform/ipc/local_message_server.h"
#include "platform/process_tree.h"
#include "ui/agent/app_delegate.h"

namespace vorlane::ui {

// vorlane:// URLs handed from a later launch to the agent already running for this
// user, over an owner-only Unix socket in the user's runtime folder. A launch sends
// its URLs (each ended by a NUL, which no argument can hold) and ends its sending
// side; the agent answers one line per URL ("ok", "unknown" or "no-display") and
// closes. Empty pieces are passed over; a message of more than kMaxPieces URLs is
// closed unanswered and none of it is handed on. Who sent them is read from the
// socket's peer, never from the message.
class URLSocket {
 public:
  static constexpr const char* kFileName = "vorlane-agent.socket";
  static constexpr const char* kLockFileName = "vorlane-agent.lock";
  static constexpr const char* kOK = "ok";
  static constexpr const char* kUnknown = "unknown";
  static constexpr const char* kNoDisplay = "no-display";
  static constexpr size_t kMaxPieces = 16;
  // A refused connection of another user is logged at most this often.
  static constexpr platform::Duration kRefusalLogInterval = std::chrono::seconds(1);

  // $XDG_RUNTIME_DIR; none when it is not set.
  static std::optional<std::filesystem::path> runtimeFolder();

  // The URLs handed on, and the application that asked for them (none when unknown).
  using Received = std::function<void(std::vector<std::string> urls, std::optional<RequestingApplication> sender)>;
  // Who asked for a pair URL. `asker`: the process that asked, walked up from the
  // socket's peer as its connection is accepted (default:
  // `ProcessTree::launchingProcessForThisProcess`). `name`: the application that
  // process's program is (default: `AppDelegate::requestingApplication`), looked up
  // once the socket has answered. Neither runs in an agent that cannot ask.
  struct SenderLookup {
    std::function<std::optional<platform::ProcessInfo>(int pid)> asker;
    std::function<RequestingApplication(const platform::ProcessInfo& asker)> name;
  };

  // Listens at `path`. `canAsk`: whether this agent can put a pairing question to
  // the user (it has a display). `received` runs off the socket's thread, one
  // message at a time in the order they came. `user`: whose connections are taken
  // (none: this process's user). Throws std::system_error when it cannot listen.
  URLSocket(std::filesystem::path path, bool canAsk, Received received,
            platform::Clock& clock = platform::Clock::system(), SenderLookup senderOf = {},
            std::optional<unsigned> user = std::nullopt);
  ~URLSocket();
  URLSocket(const URLSocket&) = delete;
  URLSocket& operator=(const URLSocket&) = delete;

  size_t openConnections() const { return server_->openConnections(); }

  static std::string encode(const std::vector<std::string>& urls);
  // The message's URLs, empty pieces passed over; none when it holds more than
  // kMaxPieces (counted without building the rest).
  static std::optional<std::vector<std::string>> decode(std::string_view message);

 private:
  // Declared first, so that it goes last: the server hands it work until it stops.
  std::shared_ptr<platform::DispatchQueue> delivery_;
  std::unique_ptr<platform::ipc::LocalMessageServer> server_;
};

// What a launch that would become the agent does first: hand its URLs (with none, a
// request to show the window) to the user's running agent, or else become the agent.
struct AgentLaunch {
  static constexpr platform::Duration kLockWait = std::chrono::seconds(10);

  std::optional<int> exitStatus;                       // set: done, end with this status
  std::unique_ptr<platform::ipc::InstanceLock> lock;  // this launch is the agent: held for the whole run

  // With `runtime` none there is no place to meet: the launch becomes the agent
  // without a lock. Only a missing socket or a refused connection means that no agent
  // runs; the one launch that then takes the lock becomes the agent, and the others
  // keep trying to reach it for up to `lockWait`. Prints the outcome on `out`, and
  // what went wrong on `err`.
  static AgentLaunch reach(const std::optional<std::filesystem::path>& runtime, const std::vector<std::string>& urls,
                           std::ostream& out, std::ostream& err, platform::Duration lockWait = kLockWait);
};

}  // namespace vorlane::ui
