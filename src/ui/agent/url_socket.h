#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.h"
#include "platform/dispatch.h"
#include "platform/ipc/local_message_server.h"
#include "platform/process_tree.h"
#include "ui/agent/app_delegate.h"
#include "ui/agent/url_command.h"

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
  // The answer to one URL: "unknown" when invalid, "no-display" for what needs the
  // desktop session (show, pair) when this agent cannot ask, else "ok".
  static const char* answerFor(const URLCommand& command, bool canAsk);

 private:
  // Declared first, so that it goes last: the server hands it work until it stops.
  std::shared_ptr<platform::DispatchQueue> delivery_;
  std::unique_ptr<platform::ipc::LocalMessageServer> server_;
};

}  // namespace vorlane::ui
