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
#include "platform/ipc/local_message_server.h"
#include "ui/agent/app_delegate.h"
#include "ui/agent/url_command.h"

namespace vorlane::ui {

// vorlane:// URLs handed from a later launch to the agent already running for this
// user, over an owner-only Unix socket in the user's runtime folder. A launch sends
// its URLs (each ended by a NUL, which no argument can hold) and ends its sending
// side; the agent answers one line per URL ("ok", "unknown" or "no-display") and
// closes. Who sent them is read from the socket's peer, never from the message.
class URLSocket {
 public:
  static constexpr const char* kFileName = "vorlane-agent.socket";
  static constexpr const char* kLockFileName = "vorlane-agent.lock";
  static constexpr const char* kOK = "ok";
  static constexpr const char* kUnknown = "unknown";
  static constexpr const char* kNoDisplay = "no-display";

  // The URLs handed on, and the application that asked for them (none when unknown).
  using Received = std::function<void(std::vector<std::string> urls, std::optional<RequestingApplication> sender)>;
  using SenderLookup = std::function<std::optional<RequestingApplication>(int pid)>;

  // Listens at `path`. `canAsk`: whether this agent can put a pairing question to
  // the user (it has a display). `received` runs on the socket's thread. Throws
  // std::system_error when it cannot listen.
  URLSocket(std::filesystem::path path, bool canAsk, Received received,
            platform::Clock& clock = platform::Clock::system(), SenderLookup senderOf = {});
  ~URLSocket();
  URLSocket(const URLSocket&) = delete;
  URLSocket& operator=(const URLSocket&) = delete;

  size_t openConnections() const { return server_->openConnections(); }

  static std::string encode(const std::vector<std::string>& urls);
  // The answer to one URL: "unknown" when invalid, "no-display" for what needs the
  // desktop session (show, pair) when this agent cannot ask, else "ok".
  static const char* answerFor(const URLCommand& command, bool canAsk);
  static std::vector<std::string> decode(std::string_view message);

 private:
  std::unique_ptr<platform::ipc::LocalMessageServer> server_;
};

}  // namespace vorlane::ui
