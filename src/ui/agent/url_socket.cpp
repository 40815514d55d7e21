/*
 * Serves a local message socket over which later launches hand URLs to the running agent. A
 * message is a list of URLs, each ended by a NUL byte. The handler answers at once with one line
 * per URL from answerFor, then queues the URLs on a delivery queue. When a pair URL is among them,
 * the sender's name goes with the URLs. Refused connections from another user are logged at most
 * once per kRefusalLogInterval.
 */
#include "ui/agent/url_socket.h"

#include "platform/log.h"
#include "ui/agent/url_command.h"

namespace vorlane::ui {
const char* URLSocket::answerFor(const URLCommand& command, bool canAsk) {
  if (command.kind == URLCommand::Kind::invalid) return kUnknown;
  // Showing a window and asking about a pairing both need the desktop session.
  if ((command.kind == URLCommand::Kind::pair || command.kind == URLCommand::Kind::show) && !canAsk) return kNoDisplay;
  return kOK;
}

std::string URLSocket::encode(const std::vector<std::string>& urls) {
  std::string message;
  // Each URL is followed by a NUL, so {"a","b"} becomes "a\0b\0", which decode splits back into
  // the same two.
  for (const auto& u : urls) {
    message += u;
    message += '\0';
  }
  return message;
}

std::optional<std::vector<std::string>> URLSocket::decode(std::string_view message) {
  std::vector<std::string> urls;
  size_t start = 0;
  while (start < message.size()) {
    size_t end = message.find('\0', start);
    if (end == std::string_view::npos) end = message.size();
    // Empty pieces, from two NULs in a row, are skipped. A last piece without its closing NUL
    // still counts.
    if (end > start) {
      // The check comes before each add, so kMaxPieces URLs pass. One more rejects the whole
      // message, not just the extra URL.
      if (urls.size() == kMaxPieces) return std::nullopt;
      urls.emplace_back(message.substr(start, end - start));
    }
    start = end + 1;
  }
  return urls;
}

URLSocket::URLSocket(std::filesystem::path path, bool canAsk, Received received, platform::Clock& clock,
                     SenderLookup senderOf, std::optional<unsigned> user)
    : delivery_(platform::DispatchQueue::create("com.quessa.agent.url-delivery")) {
  using platform::ipc::LocalMessageServer;
  using platform::ipc::PeerCredentials;
  // Defaults fill whichever of the two lookups the caller left empty.
  if (!senderOf.asker)
    senderOf.asker = [](int pid) { return platform::ProcessTree().launchingProcessForThisProcess(pid); };
  if (!senderOf.name) senderOf.name = [](const platform::ProcessInfo& p) { return AppDelegate::requestingApplication(p); };
  struct Delivery {
    Received received;
    std::function<RequestingApplication(const platform::ProcessInfo&)> name;
  };
  // Shared and const: every connection's handler and every queued delivery hold these same
  // callbacks.
  auto delivery = std::make_shared<const Delivery>(Delivery{std::move(received), std::move(senderOf.name)});
  platform::DispatchQueue* queue = delivery_.get();  // outlives the server

  LocalMessageServer::Peers peers;
  peers.user = user;
  peers.accepted = [canAsk, asker = std::move(senderOf.asker), delivery, queue](const PeerCredentials& peer) {
    // Walked now: by the time its message ends, the process that connected may run
    // another program. None in an agent that cannot ask.
    std::optional<platform::ProcessInfo> who = canAsk ? asker(peer.pid) : std::nullopt;
    // One handler per accepted connection, holding the process found when that connection was
    // accepted.
    return LocalMessageServer::Handler([canAsk, who, delivery, queue](std::string message, const PeerCredentials&)
                                           -> std::optional<std::string> {
      auto urls = decode(message);
      if (!urls) {
        Log::lifecycle().error("URL socket: a message of more than %d URLs dropped", static_cast<int>(kMaxPieces));
        return std::nullopt;
      }
      std::string answer;
      bool pairing = false;
      for (const auto& url : *urls) {
        const auto command = URLCommand::parse(urlOf(url));
        answer += answerFor(command, canAsk);
        answer += '\n';
        pairing = pairing || command.kind == URLCommand::Kind::pair;
      }
      // A message with no URLs gets an empty answer, and nothing is queued.
      if (urls->empty()) return answer;
      // The desktop entries are read there, so the launch has its answer first.
      queue->async([delivery, urls = std::move(*urls), asker = pairing ? who : std::nullopt]() mutable {
        // The sender is looked up only when the agent can ask and a pair URL came; otherwise
        // received gets nullopt.
        std::optional<RequestingApplication> sender;
        if (asker) {
          sender = delivery->name(*asker);
          // The process as it was when it connected, which the question looks at again.
          sender->pid = asker->pid;
          sender->executable = asker->executable;
        }
        // received runs on the delivery queue, with the URLs in the order the message carried
        // them.
        delivery->received(std::move(urls), std::move(sender));
      });
      return answer;
    });
  };
  // Shared by every copy of refused, so the throttle holds across all connections. Before anything
  // is logged, the first refusal always logs.
  auto lastRefusalLogged = std::make_shared<std::optional<platform::Instant>>();
  // clock is held by reference, so it must outlive this socket's server.
  peers.refused = [&clock, lastRefusalLogged](const PeerCredentials&) {
    const auto now = clock.now();
    if (*lastRefusalLogged && now - **lastRefusalLogged < kRefusalLogInterval) return;
    *lastRefusalLogged = now;
    Log::lifecycle().error("URL socket: refused a connection from another user");
  };
  // The server gets an empty default handler. Each accepted peer's handler comes from
  // peers.accepted instead.
  server_ = std::make_unique<LocalMessageServer>(std::move(path), LocalMessageServer::Handler(), clock,
                                                 LocalMessageServer::Limits{}, std::move(peers));
}

URLSocket::~URLSocket() = default;

}  // namespace vorlane::ui
