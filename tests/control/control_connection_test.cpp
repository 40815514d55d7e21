// A connection is served in the turn that takes it when its request is already
// there, and ends without waiting in the reactor when its peer closes in time;
// only a peer that is not ready makes it wait.
#include "control/control_connection.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <asio/io_context.hpp>
#include <chrono>
#include <memory>

#include "loopback_client.h"

using vorlane::ControlConnection;
using vorlane::HTTPRequest;
using vorlane::platform::net::TcpStream;
using vorlane::testing::LoopbackClient;
using namespace std::chrono_literals;

namespace {

const std::string kRequest = "GET /health HTTP/1.1\r\nx-vorlane-control: 1\r\n\r\n";
const std::string kAnswer = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

// One connection over a socket pair, its I/O context run by the test itself.
struct Served {
  Served() {
    int fds[2];
    ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds);
    peer = std::make_unique<LoopbackClient>(fds[1]);
    connection = std::make_shared<ControlConnection>(
        TcpStream(io, fds[0], asio::ip::tcp::v4()),
        [this](const HTTPRequest& r) -> std::optional<std::string> {
          path = r.path;
          return kAnswer;
        },
        [this](ControlConnection*) { ++answered; }, [this](ControlConnection*) { ++closed; });
  }
  // Runs what is ready now, without waiting.
  void runReady() {
    io.restart();
    io.poll();
  }
  // Runs handlers, waiting for them, until `done()` (or a generous while passes).
  template <typename Done>
  void runUntil(Done done) {
    io.restart();
    const auto giveUp = std::chrono::steady_clock::now() + 10s;
    while (!done() && std::chrono::steady_clock::now() < giveUp) io.run_one_for(100ms);
  }

  asio::io_context io;
  std::unique_ptr<LoopbackClient> peer;
  std::shared_ptr<ControlConnection> connection;
  std::string path;
  int answered = 0;
  int closed = 0;
};

TEST(ControlConnection, ReadyPeerIsServedAndEndedWithoutWaiting) {
  Served s;
  s.peer->send(kRequest);
  s.connection->start();
  // Answered within the call that started it.
  EXPECT_EQ(s.answered, 1);
  EXPECT_EQ(s.path, "/health");
  EXPECT_EQ(s.peer->readToEnd().bytes, kAnswer);
  s.peer.reset();  // the peer closes before the server gets back to the connection
  s.runReady();
  EXPECT_EQ(s.closed, 1);
  EXPECT_FALSE(s.connection->waited());
}

TEST(ControlConnection, PeerThatIsNotReadyIsWaitedFor) {
  struct Case {
    std::string name;
    std::string first;  // sent before the connection starts
    bool closesAtOnce;  // the peer closes as soon as it has its answer
  };
  const Case cases[] = {
      {"request comes in two parts", kRequest.substr(0, 10), true},
      {"nothing sent before the start", "", true},
      {"peer stays open after its answer", kRequest, false},
  };
  for (const auto& c : cases) {
    Served s;
    if (!c.first.empty()) s.peer->send(c.first);
    s.connection->start();
    s.runReady();
    if (c.first.size() < kRequest.size()) {
      EXPECT_EQ(s.answered, 0) << c.name;
      s.peer->send(kRequest.substr(c.first.size()));
      s.runUntil([&] { return s.answered == 1; });
    }
    EXPECT_EQ(s.answered, 1) << c.name;
    EXPECT_EQ(s.peer->readToEnd().bytes, kAnswer) << c.name;
    if (!c.closesAtOnce) {
      s.runReady();
      EXPECT_EQ(s.closed, 0) << c.name << ": waits for the peer";
    }
    s.peer.reset();
    s.runUntil([&] { return s.closed == 1; });
    EXPECT_EQ(s.closed, 1) << c.name;
    EXPECT_TRUE(s.connection->waited()) << c.name;
  }
}

}  // namespace
