#include "ui/agent/url_socket.h"

#include "ui/agent/url_command.h"

namespace vorlane::ui {
namespace {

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

}  // namespace

const char* URLSocket::answerFor(const URLCommand& command, bool canAsk) {
  if (command.kind == URLCommand::Kind::invalid) return kUnknown;
  // Showing a window and asking about a pairing both need the desktop session.
  if ((command.kind == URLCommand::Kind::pair || command.kind == URLCommand::Kind::show) && !canAsk) return kNoDisplay;
  return kOK;
}

std::string URLSocket::encode(const std::vector<std::string>& urls) {
  std::string message;
  for (const auto& u : urls) {
    message += u;
    message += '\0';
  }
  return message;
}

std::vector<std::string> URLSocket::decode(std::string_view message) { return pieces(message, '\0'); }

URLSocket::URLSocket(std::filesystem::path path, bool canAsk, Received received, platform::Clock& clock,
                     SenderLookup senderOf) {
  if (!senderOf) senderOf = [](int pid) { return AppDelegate::requestingApplication(pid); };
  auto handle = [canAsk, received = std::move(received), senderOf = std::move(senderOf)](
                    std::string message, const platform::ipc::PeerCredentials& peer) {
    auto urls = decode(message);
    std::string answer;
    bool pairing = false;
    for (const auto& url : urls) {
      const auto command = URLCommand::parse(toQUrl(url));
      answer += answerFor(command, canAsk);
      answer += '\n';
      pairing = pairing || command.kind == URLCommand::Kind::pair;
    }
    // Looked up while the sender still waits for its answer, so its process is there.
    std::optional<RequestingApplication> sender = pairing ? senderOf(peer.pid) : std::nullopt;
    if (!urls.empty()) received(std::move(urls), std::move(sender));
    return answer;
  };
  server_ = std::make_unique<platform::ipc::LocalMessageServer>(std::move(path), std::move(handle), clock);
}

URLSocket::~URLSocket() = default;

}  // namespace vorlane::ui
