// A connection is served in the turn that takes it when its request is already
// there, and ends without waiting in the reactor when its peer closes in time;
// only a peer that is not ready makes it wait.
#include "control/control_connection.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <asio/io_context.hpp>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "loopback_client.h"

using vorlane::ControlConnection;
using vorlane::HTTPRequest;
using vorlane::platform::net::TcpStream;
using vorlane::testing::LoopbackClient;
using namespace std::chrono_literals;

namespace {

const std::string kRequest = "GET /health HTTP/1.1\r\nx-vorlane-control: 1\r\n\r\n";
const std::string kAnswer = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
const std::string kRefused = "HTTP/1.1 401 Unauthorized\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

// One connection over a socket pair, its I/O context run by the test itself.
struct Served {
  // With `refusedByHead`, every head decides its answer (`kRefused`) by itself.
  explicit Served(bool refusedByHead = false) {
    int fds[2];
    ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds);
    peer = std::make_unique<LoopbackClient>(fds[1]);
    connection = std::make_shared<ControlConnection>(
        TcpStream(io, fds[0], asio::ip::tcp::v4()),
        [this](const HTTPRequest& r) -> std::optional<std::string> {
          path = r.path;
          return kAnswer;
        },
        [this](ControlConnection*) { ++answered; }, [this](ControlConnection*) { ++closed; },
        [this, refusedByHead](const HTTPRequest& head) -> std::optional<std::string> {
          ++judged;
          if (!refusedByHead) return std::nullopt;
          return kRefused;
        });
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
  int judged = 0;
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

// A request whose head decides its answer has its body counted and dropped as it comes:
// the connection holds no more than its head while 1 MiB arrives, and answers as ever
// once the last byte is there. One whose body counts keeps it.
TEST(ControlConnection, ABodyIsKeptOnlyWhenItCanCount) {
  constexpr size_t kBody = 1024 * 1024;
  const std::string head = "POST /key HTTP/1.1\r\nx-vorlane-control: 1\r\nContent-Length: " + std::to_string(kBody) +
                           "\r\n\r\n";
  for (const bool refused : {true, false}) {
    SCOPED_TRACE(refused ? "refused by its head" : "body counts");
    Served s(refused);
    s.connection->start();
    // All but the body's last byte, from another thread: the socket holds a few hundred
    // KiB at most, so the send ends only once the connection has read most of the body.
    enum { sending, sent, failed };
    std::atomic<int> sender{sending};
    std::thread peer([&] { sender = s.peer->send(head + std::string(kBody - 1, 'k')) ? sent : failed; });
    s.runUntil([&] { return sender != sending || s.closed > 0; });
    if (sender == sending) s.peer->finishSending();  // a send that never ends fails the test, not hangs it
    peer.join();
    ASSERT_EQ(sender, sent);
    s.runReady();
    EXPECT_EQ(s.answered, 0);
    EXPECT_EQ(s.judged, 1);
    if (refused)
      EXPECT_LT(s.connection->heldBytes(), size_t(16 * 1024));
    else
      EXPECT_GT(s.connection->heldBytes(), kBody / 2);

    s.peer->send("k");
    s.runUntil([&] { return s.answered == 1; });
    EXPECT_EQ(s.peer->readToEnd().bytes, refused ? kRefused : kAnswer);
    EXPECT_EQ(s.path, refused ? "" : "/key");
    // What the request and its answer took is let go once answered.
    EXPECT_EQ(s.connection->heldBytes(), 0u);
    s.peer.reset();
    s.runUntil([&] { return s.closed == 1; });
  }
}

// A connection ended before its request is complete (its time limit, a full house)
// may still be held a while by a handler under way: what it read goes at the close.
TEST(ControlConnection, AConnectionClosedUnansweredLetsGoOfItsRequest) {
  Served s;
  s.peer->send("POST /key HTTP/1.1\r\nx-vorlane-control: 1\r\nContent-Length: 100000\r\n\r\n" +
               std::string(30000, 'k'));
  s.connection->start();
  EXPECT_GT(s.connection->heldBytes(), 30000u);
  s.connection->close();
  EXPECT_EQ(s.connection->heldBytes(), 0u);
  EXPECT_EQ(s.answered, 0);
}

}  // namespace
