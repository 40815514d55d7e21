#pragma once

#ifndef ASIO_STANDALONE
#define ASIO_STANDALONE 1  // Asio without Boost
#endif
#include <asio/ip/tcp.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "control/control_pairing.h"
#include "control/control_response.h"
#include "control/engine_lifecycle.h"
#include "control/http_request.h"
#include "curves/curves_control.h"
#include "platform/clock.h"
#include "platform/net/io_deadlines.h"
#include "platform/net/io_queue.h"
#include "platform/net/loopback_listener.h"
#include "platform/net/tcp_stream.h"
#include "supervisor/control_target.h"

namespace vorlane {

class ControlConnection;

// How long a connection of the control server may take.
struct ControlTimeLimits {
  static constexpr platform::Duration kRequest = std::chrono::seconds(10);
  static constexpr platform::Duration kCloseWait = std::chrono::seconds(1);
  // A connection that has not sent a complete request by then is closed unanswered.
  platform::Duration request = kRequest;
  // After its answer, a connection waits this long at most for the peer to close.
  platform::Duration closeWait = kCloseWait;
};

// The companion's way in: HTTP/1.1 on the loopback addresses, one request per
// connection, answered with JSON. Every step (accepting, reading, parsing, routing,
// writing) runs on the server's own serial queue, so it needs no lock.
class ControlServer : public std::enable_shared_from_this<ControlServer> {
 public:
  using Response = ControlResponse;

  static constexpr uint16_t kDefaultPort = 51750;
  static constexpr const char* kQueueLabel = "com.quessa.agent.control";
  using TimeLimits = ControlTimeLimits;
  static constexpr platform::Duration kRequestTimeLimit = ControlTimeLimits::kRequest;
  static constexpr platform::Duration kCloseWait = ControlTimeLimits::kCloseWait;
  // At most this many connections are open. A newcomer is always taken: the answered
  // connection that has waited longest for its peer gives way, or else the one not yet
  // answered that was accepted first.
  static constexpr size_t kMaxConnections = 64;

  // What the routes reach, none of it owned: each reads as absent once it is gone.
  struct Targets {
    std::weak_ptr<ControlTarget> surface{};  // the device supervisor
    std::weak_ptr<EngineLifecycle> app{};    // the application
    std::weak_ptr<CurvesControl> curves{};   // the Curves analyser
  };

  // Time limits follow `clock`.
  static std::shared_ptr<ControlServer> create(Targets targets, std::shared_ptr<ControlPairing> pairing,
                                               uint16_t port = kDefaultPort,
                                               platform::Clock& clock = platform::Clock::system(),
                                               TimeLimits limits = {});
  // Closes the listener and every open connection, then ends the queue.
  ~ControlServer();

  // Listens on the port; a failure is logged and leaves the server silent, and is
  // kept for `notListening`. Never tried again: another program holds the port.
  void start();
  // Why the server does not listen: its start failed ("bind: Address already in use")
  // or its listener failed for good; none while it listens and before it starts. The
  // companion may then be sending its token to whoever holds the port, so the user is
  // shown it. Any thread; never waits for the server's queue.
  std::optional<std::string> notListening() const;
  // Stops accepting; connections in flight carry on.
  void cancel();
  // The port listened on (the one picked, for port 0), or 0 when not listening.
  uint16_t port() const;
  size_t openConnections() const;
  // The bytes that open connections hold for their requests and answers.
  size_t heldRequestBytes() const;
  // Time limits still scheduled: one per open connection at most.
  size_t pendingTimeLimits() const;

  // The answer for one parsed request: the marker header, the health probe and
  // the pairing check, then the routes. On the queue; never waits for the targets.
  Response route(const HTTPRequest& request) const;
  // `route`'s answer as written to the connection; the health probe's answers are
  // made once, so probing costs no JSON work.
  std::string answer(const HTTPRequest& request) const;
  // `answer` for a request whose head alone decides it: one without the marker
  // header, one that is not authorised (but for the health probe, which is answered
  // as ever) and one that no route takes. None when the body may count.
  std::optional<std::string> answerFromHead(const HTTPRequest& head) const;
  // Whether a route takes `method` on `path` (GET /health, POST /key, ...).
  static bool isRoute(std::string_view method, std::string_view path);
  // The part of `route` for "/curves" and the paths under it.
  Response routeCurves(const HTTPRequest& request) const;
  Response curvesLearn(const HTTPRequest& request, CurvesControl& curves) const;
  // 503 {"error": "app not ready"}
  static const Response& appNotReady();

  // A new connection from `peer`; only loopback peers are served. On the queue.
  void accept(asio::ip::tcp::socket socket, const asio::ip::tcp::endpoint& peer);
  void accept(platform::net::TcpStream stream, const asio::ip::tcp::endpoint& peer);

  static bool isLoopback(std::string_view host);
  static bool isLoopback(const asio::ip::tcp::endpoint& peer);

  static std::string appVersion();
  static std::string appBuild();

  platform::net::IoQueue& queue() { return *queue_; }

  ControlServer(Targets targets, std::shared_ptr<ControlPairing> pairing, uint16_t port, platform::Clock& clock,
                TimeLimits limits);

 private:
  void closeAll();
  // Ends one connection so that a newcomer fits.
  void makeRoom();
  void connectionAnswered(ControlConnection* connection);
  void connectionClosed(ControlConnection* connection);
  // Whether the store holds a token, and whether the request carries it.
  struct PairingCheck {
    bool paired = false;
    bool authorized = false;
  };
  PairingCheck checkPairing(const HTTPRequest& request) const;
  static Response health(PairingCheck pairing);

  Response routeLoginItem(const HTTPRequest& request, EngineLifecycle& app) const;
  Response routeEngine(const HTTPRequest& request, ControlTarget& surface) const;
  Response status(const ControlTarget& surface) const;

  Targets targets_;
  std::shared_ptr<ControlPairing> pairing_;
  const uint16_t requestedPort_;
  const TimeLimits limits_;
  uint16_t boundPort_ = 0;
  std::unique_ptr<platform::net::IoQueue> queue_;
  // The connections' time limits, on `queue_`'s own thread: a lane for the request's
  // limit and one for the wait after the answer.
  enum Lane : size_t { requestLane, closeWaitLane };
  std::unique_ptr<platform::net::IoDeadlines> deadlines_;
  std::unique_ptr<platform::net::LoopbackListener> listener_;
  struct Open {
    Open(std::shared_ptr<ControlConnection> c, uint64_t at, std::function<void()> expired)
        : connection(std::move(c)), since(at), deadline(std::move(expired)) {}
    std::shared_ptr<ControlConnection> connection;
    uint64_t since;  // when it was accepted, and once answered, when it was answered
    platform::net::IoDeadlines::Entry deadline;
  };
  std::unordered_map<ControlConnection*, Open> connections_;
  mutable std::mutex failureMutex_;
  std::optional<std::string> notListening_;  // under failureMutex_
  uint64_t events_ = 0;  // counts acceptances and answers, to order them
};

}  // namespace vorlane
