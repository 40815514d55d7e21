#include "control/control_server.h"

#include <asio/ip/address.hpp>
#include <asio/post.hpp>
#include <vector>

#include "control/control_connection.h"
#include "platform/log.h"
#include "platform/text.h"

namespace vorlane {

using asio::ip::tcp;

std::shared_ptr<ControlServer> ControlServer::create(Targets targets, std::shared_ptr<ControlPairing> pairing,
                                                     uint16_t port, platform::Clock& clock, TimeLimits limits) {
  return std::make_shared<ControlServer>(std::move(targets), std::move(pairing), port, clock, limits);
}

ControlServer::ControlServer(Targets targets, std::shared_ptr<ControlPairing> pairing, uint16_t port,
                             platform::Clock& clock, TimeLimits limits)
    : targets_(std::move(targets)),
      pairing_(std::move(pairing)),
      requestedPort_(port),
      limits_(limits),
      queue_(std::make_unique<platform::net::IoQueue>(kQueueLabel)) {
  queue_->sync([&] {
    deadlines_ = std::make_unique<platform::net::IoDeadlines>(
        queue_->context(), clock, std::vector<platform::Duration>{limits_.request, limits_.closeWait});
  });
}

ControlServer::~ControlServer() {
  queue_->sync([this] {
    closeAll();
    deadlines_.reset();  // no time limit fires after this
  });
  queue_.reset();  // the queue's thread ends once the aborted operations have run
}

void ControlServer::start() {
  queue_->sync([this] {
    listener_.reset();
    boundPort_ = 0;
    try {
      listener_ = std::make_unique<platform::net::LoopbackListener>(queue_->context(), requestedPort_);
    } catch (const std::system_error& e) {
      Log::engine().error("control server could not start: %{public}s", std::string(e.what()));
      std::lock_guard lock(failureMutex_);
      notListening_ = e.what();
      return;
    }
    boundPort_ = listener_->port();
    {
      std::lock_guard lock(failureMutex_);
      notListening_.reset();
    }
    // The handlers hold the server without owning it.
    std::weak_ptr<ControlServer> weak = weak_from_this();
    listener_->start(
        [weak](platform::net::TcpStream stream, const tcp::endpoint& peer) {
          if (auto self = weak.lock()) self->accept(std::move(stream), peer);
        },
        [weak](const std::error_code& ec, bool fatal) {
          if (!fatal) {
            Log::engine().error("control server waiting: %{public}s", ec.message());
            return;
          }
          Log::engine().error("control server failed: %{public}s", ec.message());
          if (auto self = weak.lock()) {
            std::lock_guard lock(self->failureMutex_);
            self->notListening_ = ec.message();
          }
        });
    Log::engine().notice("control server on 127.0.0.1:%hu", static_cast<unsigned>(boundPort_));
  });
}

void ControlServer::cancel() {
  queue_->sync([this] {
    if (listener_) listener_->cancel();
    listener_.reset();
    boundPort_ = 0;
  });
}

std::optional<std::string> ControlServer::notListening() const {
  std::lock_guard lock(failureMutex_);
  return notListening_;
}

uint16_t ControlServer::port() const {
  uint16_t port = 0;
  queue_->sync([&] { port = boundPort_; });
  return port;
}

size_t ControlServer::openConnections() const {
  size_t n = 0;
  queue_->sync([&] { n = connections_.size(); });
  return n;
}

size_t ControlServer::heldRequestBytes() const {
  size_t bytes = 0;
  queue_->sync([&] {
    for (const auto& [connection, _] : connections_) bytes += connection->heldBytes();
  });
  return bytes;
}

size_t ControlServer::pendingTimeLimits() const { return deadlines_ ? deadlines_->armed() : 0; }

void ControlServer::accept(tcp::socket socket, const tcp::endpoint& peer) {
  accept(platform::net::TcpStream(std::move(socket)), peer);
}

void ControlServer::accept(platform::net::TcpStream stream, const tcp::endpoint& peer) {
  // A refused stream closes as it goes.
  if (!isLoopback(peer)) return;
  if (connections_.size() >= kMaxConnections) makeRoom();
  std::weak_ptr<ControlServer> weak = weak_from_this();
  auto connection = std::make_shared<ControlConnection>(
      std::move(stream),
      [weak](const HTTPRequest& request) -> std::optional<std::string> {
        if (auto self = weak.lock()) return self->answer(request);
        return std::nullopt;
      },
      [weak](ControlConnection* c) {
        if (auto self = weak.lock()) self->connectionAnswered(c);
      },
      [weak](ControlConnection* c) {
        if (auto self = weak.lock()) self->connectionClosed(c);
      },
      [weak](const HTTPRequest& head) -> std::optional<std::string> {
        if (auto self = weak.lock()) return self->answerFromHead(head);
        return std::nullopt;
      });
  // The deadline lives and dies with the connection's entry, so it may hold the bare pointer.
  ControlConnection* raw = connection.get();
  auto [it, _] = connections_.try_emplace(raw, connection, ++events_, [raw] { raw->close(); });
  deadlines_->arm(it->second.deadline, requestLane);
  connection->start();
}

// A full house never shuts a newcomer out, so that peers holding every slot (reopening
// each as it is cut) cannot keep the companion away. An answered connection only waits
// for its peer to close, so it goes first; closing it once what its peer sent is
// dropped leaves no unread byte to turn the close into a reset, and the answer still
// on its way is delivered. Else the request that has taken longest goes.
void ControlServer::makeRoom() {
  const Open* answered = nullptr;
  const Open* unanswered = nullptr;
  for (const auto& [_, o] : connections_) {
    const Open*& oldest = o.connection->answered() ? answered : unanswered;
    if (!oldest || o.since < oldest->since) oldest = &o;
  }
  // Ending a connection takes it out of the map at once: hold it meanwhile.
  if (answered) {
    auto connection = answered->connection;
    connection->endAnswered();
  } else if (unanswered) {
    auto connection = unanswered->connection;
    connection->close();
  }
}

void ControlServer::connectionAnswered(ControlConnection* connection) {
  auto it = connections_.find(connection);
  if (it == connections_.end()) return;
  // The request's limit gives way to the shorter wait for the peer to close.
  it->second.since = ++events_;
  deadlines_->arm(it->second.deadline, closeWaitLane);
}

void ControlServer::connectionClosed(ControlConnection* connection) {
  auto it = connections_.find(connection);
  if (it == connections_.end()) return;
  connections_.erase(it);  // disarms its deadline
}

void ControlServer::closeAll() {
  if (listener_) listener_->cancel();
  listener_.reset();
  boundPort_ = 0;
  auto open = std::move(connections_);
  connections_.clear();
  for (auto& [_, o] : open) {
    deadlines_->disarm(o.deadline);
    o.connection->close();
  }
}

bool ControlServer::isLoopback(std::string_view host) {
  // A mapped address (::ffff:127.0.0.1) is an IPv4 peer and judged as one.
  constexpr std::string_view kMapped = "::ffff:";
  if (host.size() > kMapped.size()) {
    const bool mapped = platform::text::equalLowercased(host.substr(0, kMapped.size()), kMapped);
    std::error_code ec;
    const std::string rest(host.substr(kMapped.size()));
    if (mapped && rest.find(':') == std::string::npos) {
      asio::ip::make_address_v4(rest, ec);
      if (!ec) host.remove_prefix(kMapped.size());
    }
  }
  return host == "127.0.0.1" || host.starts_with("127.") || host == "::1" || host.starts_with("::1%") ||
         host == "localhost";
}

// The same judgement as for the address's text, on its bytes.
bool ControlServer::isLoopback(const tcp::endpoint& peer) {
  const auto address = peer.address();
  if (address.is_v4()) return address.to_v4().to_bytes()[0] == 127;
  const auto v6 = address.to_v6();
  if (v6.is_v4_mapped()) return asio::ip::make_address_v4(asio::ip::v4_mapped, v6).to_bytes()[0] == 127;
  return v6.is_loopback();
}

#ifndef VORLANE_VERSION
#define VORLANE_VERSION "?"
#endif
#ifndef VORLANE_BUILD
#define VORLANE_BUILD "?"
#endif

std::string ControlServer::appVersion() { return VORLANE_VERSION; }
std::string ControlServer::appBuild() { return VORLANE_BUILD; }

}  // namespace vorlane
