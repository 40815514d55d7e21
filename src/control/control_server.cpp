#include "control/control_server.h"

#include <asio/ip/address.hpp>
#include <asio/post.hpp>
#include <cctype>

#include "control/control_connection.h"
#include "platform/log.h"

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
      deadlines_(platform::DispatchQueue::create(std::string(kQueueLabel) + ".deadlines", clock)),
      queue_(std::make_unique<platform::net::IoQueue>(kQueueLabel)) {}

ControlServer::~ControlServer() {
  queue_->sync([this] { closeAll(); });
  deadlines_.reset();  // no time limit fires after this
  queue_.reset();      // the queue's thread ends once the aborted operations have run
}

void ControlServer::start() {
  queue_->sync([this] {
    listener_.reset();
    boundPort_ = 0;
    try {
      listener_ = std::make_unique<platform::net::LoopbackListener>(queue_->context(), requestedPort_);
    } catch (const std::system_error& e) {
      Log::engine().error("control server could not start: %{public}s", std::string(e.what()));
      return;
    }
    boundPort_ = listener_->port();
    // The handlers hold the server without owning it.
    std::weak_ptr<ControlServer> weak = weak_from_this();
    listener_->start(
        [weak](tcp::socket socket) {
          auto self = weak.lock();
          if (!self) return;
          std::error_code ec;
          const auto peer = socket.remote_endpoint(ec);
          if (ec) return;  // already gone
          self->accept(std::move(socket), peer);
        },
        [](const std::error_code& ec, bool fatal) {
          if (fatal)
            Log::engine().error("control server failed: %{public}s", ec.message());
          else
            Log::engine().error("control server waiting: %{public}s", ec.message());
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

size_t ControlServer::pendingTimeLimits() const { return deadlines_->pendingTimers(); }

void ControlServer::accept(tcp::socket socket, const tcp::endpoint& peer) {
  if (!isLoopback(peer) || connections_.size() >= kMaxConnections) {
    std::error_code ignored;
    socket.close(ignored);
    return;
  }
  std::weak_ptr<ControlServer> weak = weak_from_this();
  auto connection = std::make_shared<ControlConnection>(
      std::move(socket),
      [weak](const HTTPRequest& request) -> std::optional<Response> {
        if (auto self = weak.lock()) return self->route(request);
        return std::nullopt;
      },
      [weak](ControlConnection* c) {
        if (auto self = weak.lock()) self->connectionAnswered(c);
      },
      [weak](ControlConnection* c) {
        if (auto self = weak.lock()) self->connectionClosed(c);
      });
  connections_.emplace(connection.get(), Open{connection, closeAfter(limits_.request, connection)});
  connection->start();
}

std::shared_ptr<platform::Cancellable> ControlServer::closeAfter(platform::Duration limit,
                                                                 const std::shared_ptr<ControlConnection>& connection) {
  std::weak_ptr<ControlConnection> weakConnection = connection;
  return deadlines_->asyncAfter(limit, [weakConnection] {
    auto c = weakConnection.lock();
    if (!c) return;
    asio::post(c->executor(), [c] { c->close(); });
  });
}

void ControlServer::connectionAnswered(ControlConnection* connection) {
  auto it = connections_.find(connection);
  if (it == connections_.end()) return;
  // The request's limit gives way to the shorter wait for the peer to close.
  it->second.deadline->cancel();
  it->second.deadline = closeAfter(limits_.closeWait, it->second.connection);
}

void ControlServer::connectionClosed(ControlConnection* connection) {
  auto it = connections_.find(connection);
  if (it == connections_.end()) return;
  it->second.deadline->cancel();
  connections_.erase(it);
}

void ControlServer::closeAll() {
  if (listener_) listener_->cancel();
  listener_.reset();
  boundPort_ = 0;
  auto open = std::move(connections_);
  connections_.clear();
  for (auto& [_, o] : open) {
    o.deadline->cancel();
    o.connection->close();
  }
}

bool ControlServer::isLoopback(std::string_view host) {
  // A mapped address (::ffff:127.0.0.1) is an IPv4 peer and judged as one.
  constexpr std::string_view kMapped = "::ffff:";
  if (host.size() > kMapped.size()) {
    std::string prefix(host.substr(0, kMapped.size()));
    for (char& c : prefix) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::error_code ec;
    const std::string rest(host.substr(kMapped.size()));
    if (prefix == kMapped && rest.find(':') == std::string::npos) {
      asio::ip::make_address_v4(rest, ec);
      if (!ec) host.remove_prefix(kMapped.size());
    }
  }
  return host == "127.0.0.1" || host.starts_with("127.") || host == "::1" || host.starts_with("::1%") ||
         host == "localhost";
}

bool ControlServer::isLoopback(const tcp::endpoint& peer) { return isLoopback(peer.address().to_string()); }

#ifndef VORLANE_VERSION
#define VORLANE_VERSION "?"
#endif
#ifndef VORLANE_BUILD
#define VORLANE_BUILD "?"
#endif

std::string ControlServer::appVersion() { return VORLANE_VERSION; }
std::string ControlServer::appBuild() { return VORLANE_BUILD; }

}  // namespace vorlane
