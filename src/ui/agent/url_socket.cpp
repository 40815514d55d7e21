#include "ui/agent/url_socket.h"

#include <cstdlib>
#include <ostream>
#include <thread>

#include "platform/ipc/local_message_client.h"
#include "platform/log.h"
#include "ui/agent/url_command.h"

namespace vorlane::ui {
namespace {

using platform::ipc::LocalExchange;

QUrl toQUrl(const std::string& url) { return QUrl(QString::fromStdString(url)); }

// The pieces of `text` between `separator`s; a separator at the very end ends the last
// piece rather than starting an empty one.
std::vector<std::string> pieces(std::string_view text, char separator) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find(separator, start);
    if (end == std::string_view::npos) end = text.size();
    out.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

const char* outcomeText(const std::string& answer) {
  if (answer == URLSocket::kOK) return ": handed to the running Vorlane";
  if (answer == URLSocket::kUnknown) return ": not a Vorlane command";
  if (answer == URLSocket::kNoDisplay) return ": pairing needs the desktop session";
  return nullptr;
}

// The answer line for one URL.
const char* answerFor(const URLCommand& command, bool canAsk) {
  if (command.kind == URLCommand::Kind::invalid) return URLSocket::kUnknown;
  if (command.kind == URLCommand::Kind::pair && !canAsk) return URLSocket::kNoDisplay;
  return URLSocket::kOK;
}

int didNotTake(std::ostream& err, const std::string& reason) {
  err << "vorlane: the running agent did not take the URL: " << reason << std::endl;
  return 1;
}

// Reports the agent's answers; the exit status.
int report(const std::vector<std::string>& urls, const std::string& answer, std::ostream& out, std::ostream& err) {
  const auto lines = pieces(answer, '\n');
  if (lines.empty()) return didNotTake(err, "it closed without answering");
  bool understood = lines.size() == (urls.empty() ? 1 : urls.size());
  for (const auto& line : lines) understood = understood && outcomeText(line);
  if (!understood) return didNotTake(err, "its answer was not understood");
  if (urls.empty()) {
    if (lines[0] != URLSocket::kOK) return didNotTake(err, "it did not take the request to show its window");
    out << "Vorlane is already running: asked it to show its window." << std::endl;
    return 0;
  }
  int status = 0;
  for (size_t i = 0; i < urls.size(); ++i) {
    const bool ok = lines[i] == URLSocket::kOK;
    (ok ? out : err) << URLCommand::redacted(toQUrl(urls[i])).toStdString() << outcomeText(lines[i]) << std::endl;
    if (!ok) status = 1;
  }
  return status;
}

}  // namespace

std::optional<std::filesystem::path> URLSocket::runtimeFolder() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (!runtime || !*runtime) return std::nullopt;
  return std::filesystem::path(runtime);
}

std::string URLSocket::encode(const std::vector<std::string>& urls) {
  std::string message;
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
    if (end > start) {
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
  if (!senderOf.asker)
    senderOf.asker = [](int pid) { return platform::ProcessTree().launchingProcessForThisProcess(pid); };
  if (!senderOf.name) senderOf.name = [](const platform::ProcessInfo& p) { return AppDelegate::requestingApplication(p); };
  struct Delivery {
    Received received;
    std::function<RequestingApplication(const platform::ProcessInfo&)> name;
  };
  auto delivery = std::make_shared<const Delivery>(Delivery{std::move(received), std::move(senderOf.name)});
  platform::DispatchQueue* queue = delivery_.get();  // outlives the server

  LocalMessageServer::Peers peers;
  peers.user = user;
  peers.accepted = [canAsk, asker = std::move(senderOf.asker), delivery, queue](const PeerCredentials& peer) {
    // Walked now: by the time its message ends, the process that connected may run
    // another program. None in an agent that cannot ask.
    std::optional<platform::ProcessInfo> who = canAsk ? asker(peer.pid) : std::nullopt;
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
        const auto command = URLCommand::parse(toQUrl(url));
        answer += answerFor(command, canAsk);
        answer += '\n';
        pairing = pairing || command.kind == URLCommand::Kind::pair;
      }
      if (urls->empty()) return answer;
      // The desktop entries are read there, so the launch has its answer first.
      queue->async([delivery, urls = std::move(*urls), asker = pairing ? who : std::nullopt]() mutable {
        std::optional<RequestingApplication> sender;
        if (asker) {
          sender = delivery->name(*asker);
          sender->pid = asker->pid;
          sender->executable = asker->executable;
        }
        delivery->received(std::move(urls), std::move(sender));
      });
      return answer;
    });
  };
  auto lastRefusalLogged = std::make_shared<std::optional<platform::Instant>>();
  peers.refused = [&clock, lastRefusalLogged](const PeerCredentials&) {
    const auto now = clock.now();
    if (*lastRefusalLogged && now - **lastRefusalLogged < kRefusalLogInterval) return;
    *lastRefusalLogged = now;
    Log::lifecycle().error("URL socket: refused a connection from another user");
  };
  server_ = std::make_unique<LocalMessageServer>(std::move(path), LocalMessageServer::Handler(), clock,
                                                 LocalMessageServer::Limits{}, std::move(peers));
}

URLSocket::~URLSocket() = default;

AgentLaunch AgentLaunch::reach(const std::optional<std::filesystem::path>& runtime,
                               const std::vector<std::string>& urls, std::ostream& out, std::ostream& err,
                               platform::Duration lockWait) {
  AgentLaunch launch;
  if (!runtime) return launch;
  const auto socket = *runtime / URLSocket::kFileName;
  const std::string message = URLSocket::encode(urls.empty() ? std::vector<std::string>{"vorlane://show"} : urls);
  const auto giveUp = std::chrono::steady_clock::now() + lockWait;
  for (;;) {
    const auto exchange = LocalExchange::run(socket, message);
    if (exchange.outcome == LocalExchange::Outcome::answered) {
      launch.exitStatus = report(urls, exchange.answer, out, err);
      return launch;
    }
    if (exchange.outcome == LocalExchange::Outcome::failed) {
      launch.exitStatus = didNotTake(err, exchange.reason);
      return launch;
    }
    // Nobody answers: whoever takes the lock becomes the agent.
    auto attempt = platform::ipc::InstanceLock::tryTake(*runtime / URLSocket::kLockFileName);
    if (attempt.lock) {
      launch.lock = std::move(attempt.lock);
      return launch;
    }
    if (!attempt.busy) {
      err << "vorlane: cannot take the agent lock: " << attempt.error << std::endl;
      launch.exitStatus = 1;
      return launch;
    }
    // Another launch is becoming the agent: its socket is there in a moment.
    if (std::chrono::steady_clock::now() >= giveUp) {
      launch.exitStatus = didNotTake(err, "another launch holds the agent lock, and nothing answers at " + socket.string());
      return launch;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace vorlane::ui
