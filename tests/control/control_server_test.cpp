#include "control/control_connection.h"
#include "control/control_server.h"
#include "control/request_reader.h"
#include "paired_token.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <nlohmann/json.hpp>
#include <fstream>
#include <sstream>
#include <thread>

#include "fake_targets.h"
#include "loopback_client.h"
#include "platform/log.h"
#include "server_support.h"
#include "support/temp_home.h"

using vorlane::ControlConnection;
using vorlane::ControlPairing;
using vorlane::ControlServer;
using vorlane::LogCapture;
using vorlane::RequestReader;
using vorlane::platform::ManualClock;
using vorlane::testing::FakeTarget;
using vorlane::testing::LoopbackClient;
using vorlane::testing::TempHome;
using vorlane::testing::waitForOpenConnections;
using End = LoopbackClient::End;
using nlohmann::json;
using namespace std::chrono_literals;

namespace {

using vorlane::testing::kToken;
const std::string kAuth = "x-vorlane-control: 1\r\nauthorization: Bearer " + kToken + "\r\n";

struct RawAnswer {
  int status = 0;
  std::map<std::string, std::string> headers;
  std::string body;
};

// Splits a raw answer; checks the framing every answer must have.
RawAnswer parseAnswer(const std::string& raw) {
  RawAnswer a;
  const auto headEnd = raw.find("\r\n\r\n");
  if (headEnd == std::string::npos) return a;
  a.body = raw.substr(headEnd + 4);
  std::istringstream head(raw.substr(0, headEnd));
  std::string line;
  std::getline(head, line);
  if (line.rfind("HTTP/1.1 ", 0) == 0) a.status = std::stoi(line.substr(9, 3));
  while (std::getline(head, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const auto colon = line.find(": ");
    if (colon != std::string::npos) a.headers[line.substr(0, colon)] = line.substr(colon + 2);
  }
  EXPECT_EQ(a.headers["Connection"], "close");
  EXPECT_EQ(a.headers["Content-Type"], "application/json");
  EXPECT_EQ(a.headers["Content-Length"], std::to_string(a.body.size()));
  return a;
}

struct ControlServerNetwork : ::testing::Test {
  void SetUp() override {
    pairing->save(kToken);
    server->start();
    port = server->port();
    ASSERT_NE(port, 0);
  }

  LoopbackClient::Reply exchange(const std::string& bytes, const std::string& host = "127.0.0.1",
                                 const std::string& from = {}) {
    LoopbackClient c(host, port, from);
    EXPECT_TRUE(c.connected());
    c.send(bytes);
    return c.readToEnd();
  }

  TempHome home;
  ManualClock& clock = vorlane::testing::programLongClock<ControlServerNetwork>();
  std::shared_ptr<ControlPairing> pairing = std::make_shared<ControlPairing>(home.path() / "control-token");
  std::shared_ptr<FakeTarget> target = std::make_shared<FakeTarget>();
  std::shared_ptr<ControlServer> server = ControlServer::create({.surface = target}, pairing, 0, clock);
  uint16_t port = 0;
};

}  // namespace

TEST_F(ControlServerNetwork, AnswersHealthFromEveryLoopbackPeer) {
  for (const auto& [host, from] : {std::pair{"127.0.0.1", ""}, {"127.0.0.1", "127.0.0.2"}, {"::1", ""}}) {
    auto reply = exchange("GET /health HTTP/1.1\r\nx-vorlane-control: 1\r\n\r\n", host, from);
    EXPECT_EQ(reply.end, End::closed) << host;
    auto a = parseAnswer(reply.bytes);
    EXPECT_EQ(a.status, 200) << host;
    EXPECT_EQ(json::parse(a.body)["paired"], true);
    EXPECT_EQ(json::parse(a.body)["authorized"], false);
  }
}

TEST_F(ControlServerNetwork, ChecksBeforeAnyRoute) {
  struct Case {
    std::string request;
    int status;
    std::string error;
  };
  const Case cases[] = {
      {"GET /health HTTP/1.1\r\n\r\n", 403, "missing x-vorlane-control header"},
      {"POST /key HTTP/1.1\r\nx-vorlane-control: 1\r\n\r\n", 401, "needs pairing"},
      {"POST /key HTTP/1.1\r\nx-vorlane-control: 1\r\nAuthorization: Bearer nope\r\n\r\n", 401,
       "wrong token — pair again from Quessa"},
  };
  for (const auto& c : cases) {
    auto a = parseAnswer(exchange(c.request).bytes);
    EXPECT_EQ(a.status, c.status) << c.request;
    EXPECT_EQ(json::parse(a.body)["error"], c.error) << c.request;
  }
  EXPECT_EQ(target->calls, 0);
}

TEST_F(ControlServerNetwork, AuthorisedRequestReachesItsRoute) {
  auto a = parseAnswer(exchange("post /key HTTP/1.1\r\n" + kAuth + "Content-Length: 12\r\n\r\n{\"key\":\"Bb\"}").bytes);
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(json::parse(a.body), json({{"ok", true}, {"requested", "Bb"}}));
  EXPECT_EQ(target->keys(), std::vector<std::string>{"Bb"});
}

TEST_F(ControlServerNetwork, SplitRequestIsAnsweredOnlyWhenComplete) {
  LoopbackClient c("127.0.0.1", port);
  const std::string request = "POST /key HTTP/1.1\r\n" + kAuth + "Content-Length: 20\r\n\r\n";
  const std::string key = std::string(10, 'a') + std::string(10, 'b');
  const std::string body = "{\"key\":\"" + key + "\"}";  // 30 bytes
  // The head in two pieces, then half the body: no answer yet.
  c.send(request.substr(0, 7));
  c.send(request.substr(7));
  c.send(body.substr(0, 10));
  ASSERT_TRUE(waitForOpenConnections(*server, 1));
  server->queue().sync([] {});  // every read so far has been handled
  EXPECT_EQ(target->calls, 0);
  c.send(body.substr(10));  // 30 body bytes in all, beyond the 20 announced
  auto a = parseAnswer(c.readToEnd().bytes);
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(json::parse(a.body)["requested"], key);
  EXPECT_EQ(target->keys(), std::vector<std::string>{key});
}

TEST_F(ControlServerNetwork, PipelinedRequestsGetOneAnswer) {
  const std::string one = "GET /status HTTP/1.1\r\n" + kAuth + "\r\n";
  const std::string two = "POST /key HTTP/1.1\r\n" + kAuth + "Content-Length: 12\r\n\r\n{\"key\":\"Bb\"}";
  auto reply = exchange(one + two);
  // The answer arrives whole even though the second request is never served.
  EXPECT_EQ(reply.end, End::closed);
  auto a = parseAnswer(reply.bytes);
  EXPECT_EQ(a.status, 200);
  EXPECT_TRUE(json::parse(a.body).contains("chains"));
  EXPECT_TRUE(target->keys().empty());
}

TEST_F(ControlServerNetwork, BytesLeftUnreadDoNotCutTheAnswerShort) {
  // A large answer still on its way while the peer has sent more than the request:
  // closing on those unread bytes would reset the connection and lose the answer.
  LoopbackClient c("127.0.0.1", port, {}, 4096);
  // The answer repeats the long key; what follows the request is white space, so
  // the body stays one JSON document however much of it arrives with the request.
  const std::string body = "{\"key\":\"" + std::string(512 * 1024, 'x') + "\"}";
  std::thread sender([&] {
    c.send("POST /key HTTP/1.1\r\n" + kAuth + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body +
           std::string(256 * 1024, ' '));
  });
  auto reply = c.readToEnd();
  sender.join();
  EXPECT_EQ(reply.end, End::closed);
  auto a = parseAnswer(reply.bytes);
  EXPECT_EQ(a.status, 200);
}

TEST_F(ControlServerNetwork, ClosesWithoutAnswerOnInputItCannotServe) {
  struct Case {
    std::string name;
    std::string bytes;
    bool finishSending;  // the peer ends its side after sending
  };
  const Case cases[] = {
      {"body shorter than announced, then end", "POST /key HTTP/1.1\r\n" + kAuth + "Content-Length: 20\r\n\r\nshort",
       true},
      {"head never ends, then end", "GET /health HTTP/1.1\r\nx-vorlane-control: 1\r\n", true},
      {"head not UTF-8", "GET /h\xFF HTTP/1.1\r\nx-vorlane-control: 1\r\n\r\n", false},
      {"one-word request line", "GET\r\nx-vorlane-control: 1\r\n\r\n", false},
      {"head over 64 KiB", "GET /health HTTP/1.1\r\nx-pad: " + std::string(RequestReader::kMaxHead, 'p') + "\r\n\r\n",
       false},
      {"endless head", std::string(RequestReader::kMaxHead + 10, 'h'), false},
      {"body over 1 MiB announced",
       "POST /key HTTP/1.1\r\n" + kAuth + "Content-Length: " + std::to_string(RequestReader::kMaxBody + 1) + "\r\n\r\n",
       false},
  };
  for (const auto& c : cases) {
    LoopbackClient client("127.0.0.1", port);
    client.send(c.bytes);
    if (c.finishSending) client.finishSending();
    auto reply = client.readToEnd();
    EXPECT_NE(reply.end, End::timedOut) << c.name;
    EXPECT_EQ(reply.bytes, "") << c.name;
  }
  EXPECT_EQ(target->calls, 0);
  EXPECT_TRUE(waitForOpenConnections(*server, 0));
}

TEST_F(ControlServerNetwork, BodyAtTheCapIsServed) {
  const std::string key(RequestReader::kMaxBody - 10, 'x');
  const std::string body = "{\"key\":\"" + key + "\"}";
  ASSERT_EQ(body.size(), RequestReader::kMaxBody);
  auto reply = exchange("POST /key HTTP/1.1\r\n" + kAuth + "Content-Length: " + std::to_string(body.size()) +
                        "\r\n\r\n" + body);
  auto a = parseAnswer(reply.bytes);
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(json::parse(a.body)["requested"], key);
}

TEST_F(ControlServerNetwork, ContentLengthNotANumberCountsAsZero) {
  for (const std::string value : {"abc", "-3", ""}) {
    auto a = parseAnswer(exchange("GET /status HTTP/1.1\r\n" + kAuth + "Content-Length: " + value + "\r\n\r\n").bytes);
    EXPECT_EQ(a.status, 200) << value;
  }
}

TEST_F(ControlServerNetwork, IncompleteRequestIsClosedAtTheTimeLimit) {
  LoopbackClient slow("127.0.0.1", port);
  slow.send("GET /health HTTP/1.1\r\n");
  ASSERT_TRUE(waitForOpenConnections(*server, 1));
  clock.advance(ControlServer::kRequestTimeLimit - 1ms);
  // Still open just before the limit: finishing the request gets its answer.
  LoopbackClient late("127.0.0.1", port);
  late.send("GET /health HTTP/1.1\r\n");
  ASSERT_TRUE(waitForOpenConnections(*server, 2));
  slow.send("x-vorlane-control: 1\r\n\r\n");
  EXPECT_EQ(parseAnswer(slow.readToEnd().bytes).status, 200);
  server->queue().sync([] {});  // the answered one now waits for its peer on the clock too

  // The second one reaches its own limit and is closed unanswered.
  clock.advance(ControlServer::kRequestTimeLimit);
  auto reply = late.readToEnd();
  EXPECT_EQ(reply.end, End::closed);
  EXPECT_EQ(reply.bytes, "");
  EXPECT_TRUE(waitForOpenConnections(*server, 0));
}

TEST_F(ControlServerNetwork, AnsweredPeerThatStaysOpenIsClosedAfterTheWait) {
  LoopbackClient c("127.0.0.1", port);
  c.send("GET /health HTTP/1.1\r\nx-vorlane-control: 1\r\n\r\n");
  // The answer arrives and the server's side ends, but this peer never closes its own.
  auto reply = c.readToEnd();
  EXPECT_EQ(reply.end, End::closed);
  EXPECT_EQ(parseAnswer(reply.bytes).status, 200);
  server->queue().sync([] {});
  EXPECT_EQ(server->openConnections(), 1u);
  EXPECT_EQ(server->pendingTimeLimits(), 1u);

  clock.advance(ControlServer::kCloseWait - 1ms);
  server->queue().sync([] {});
  EXPECT_EQ(server->openConnections(), 1u);
  clock.advance(1ms);
  EXPECT_TRUE(waitForOpenConnections(*server, 0));
  EXPECT_EQ(server->pendingTimeLimits(), 0u);
}

TEST_F(ControlServerNetwork, PeerThatKeepsSendingAfterItsAnswerIsCutOff) {
  LoopbackClient c("127.0.0.1", port);
  c.send("GET /health HTTP/1.1\r\nx-vorlane-control: 1\r\n\r\n");
  EXPECT_EQ(parseAnswer(c.readToEnd().bytes).status, 200);
  // More than the server reads after an answer; the clock stands still meanwhile.
  const std::string chunk(64 * 1024, 'z');
  for (size_t sent = 0; sent <= 4 * ControlConnection::kMaxDrain && c.send(chunk); sent += chunk.size()) {
  }
  EXPECT_TRUE(waitForOpenConnections(*server, 0));
}

TEST_F(ControlServerNetwork, OpenConnectionsAreBounded) {
  std::vector<std::unique_ptr<LoopbackClient>> idle;
  for (size_t i = 0; i < ControlServer::kMaxConnections; ++i) {
    idle.push_back(std::make_unique<LoopbackClient>("127.0.0.1", port));
    idle.back()->send("G");
  }
  ASSERT_TRUE(waitForOpenConnections(*server, ControlServer::kMaxConnections));
  // A newcomer takes the slot of the idle connection accepted first, closed unanswered.
  EXPECT_EQ(parseAnswer(exchange("GET /health HTTP/1.1\r\nx-vorlane-control: 1\r\n\r\n").bytes).status, 200);
  auto cut = idle.front()->readToEnd();
  EXPECT_EQ(cut.bytes, "");
  EXPECT_EQ(cut.end, End::closed);
  EXPECT_TRUE(waitForOpenConnections(*server, ControlServer::kMaxConnections - 1));

  // Once the idle ones are gone there is room again.
  idle.clear();
  ASSERT_TRUE(waitForOpenConnections(*server, 0));
  EXPECT_EQ(parseAnswer(exchange("GET /health HTTP/1.1\r\nx-vorlane-control: 1\r\n\r\n").bytes).status, 200);
}

TEST_F(ControlServerNetwork, PeerThatIsNotLoopbackIsClosedWithoutAByte) {
  // The listener only ever sees loopback peers, so the connection is handed over
  // directly with a peer address as the operating system would report it.
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  LoopbackClient client(fds[1]);
  client.send("GET /health HTTP/1.1\r\nx-vorlane-control: 1\r\n\r\n");
  server->queue().sync([&] {
    asio::ip::tcp::socket socket(server->queue().context());
    socket.assign(asio::ip::tcp::v4(), fds[0]);
    server->accept(std::move(socket), {asio::ip::make_address("10.1.2.3"), 40000});
  });
  auto reply = client.readToEnd();
  EXPECT_EQ(reply.bytes, "");
  EXPECT_NE(reply.end, End::timedOut);
  EXPECT_EQ(server->openConnections(), 0u);

  // The same hand-over from a loopback peer is served.
  int more[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, more), 0);
  LoopbackClient served(more[1]);
  served.send("GET /health HTTP/1.1\r\nx-vorlane-control: 1\r\n\r\n");
  server->queue().sync([&] {
    asio::ip::tcp::socket socket(server->queue().context());
    socket.assign(asio::ip::tcp::v6(), more[0]);
    server->accept(std::move(socket), {asio::ip::make_address("::ffff:127.0.0.1"), 40001});
  });
  EXPECT_EQ(parseAnswer(served.readToEnd().bytes).status, 200);
}

TEST(ControlServerListener, SecondServerOnThePortFailsWithItsLogLine) {
  TempHome home;
  LogCapture log;
  auto pairing = std::make_shared<ControlPairing>(home.path() / "control-token");
  auto first = ControlServer::create({}, pairing, 0);
  first->start();
  const auto port = first->port();
  ASSERT_NE(port, 0);
  EXPECT_TRUE(log.contains("control server on 127.0.0.1:" + std::to_string(port)));

  EXPECT_EQ(first->notListening(), std::nullopt);
  auto second = ControlServer::create({}, pairing, port);
  EXPECT_EQ(second->notListening(), std::nullopt);  // not started yet
  second->start();
  EXPECT_EQ(second->port(), 0);
  // Why, for the status menu to show: the companion may be talking to whoever holds the port.
  EXPECT_EQ(second->notListening(), "bind: Address already in use");
  bool logged = false;
  for (const auto& line : log.lines())
    if (line.text.rfind("control server could not start: ", 0) == 0 && line.category == "Engine" &&
        line.level == vorlane::LogLevel::Error)
      logged = true;
  EXPECT_TRUE(logged);

  // The first one still answers, and after it is cancelled nobody listens.
  {
    LoopbackClient c("127.0.0.1", port);
    c.send("GET /health HTTP/1.1\r\nx-vorlane-control: 1\r\n\r\n");
    EXPECT_EQ(parseAnswer(c.readToEnd().bytes).status, 200);
  }
  first->cancel();
  LoopbackClient none("127.0.0.1", port);
  EXPECT_FALSE(none.connected());
}

TEST(ControlServerListener, ListensOnLoopbackOnly) {
  TempHome home;
  auto server = ControlServer::create({}, std::make_shared<ControlPairing>(home.path() / "t"), 0);
  server->start();
  ASSERT_NE(server->port(), 0);
  // Whatever the machine's other addresses are, the bound sockets are loopback ones.
  server->queue().sync([] {});
  std::ifstream tcp("/proc/net/tcp");
  std::string line;
  char portHex[8];
  std::snprintf(portHex, sizeof portHex, ":%04X", server->port());
  int listening = 0;
  while (std::getline(tcp, line)) {
    std::istringstream in(line);
    std::string sl, local, remote, state;
    in >> sl >> local >> remote >> state;
    if (state == "0A" && local.size() > 5 && local.substr(local.size() - 5) == portHex) {
      EXPECT_EQ(local.substr(0, 8), "0100007F") << "listening on " << local;
      ++listening;
    }
  }
  EXPECT_EQ(listening, 1);
}

TEST(ControlServerConcurrency, ManyClientsAtOnceEachGetTheirAnswer) {
  TempHome home;
  auto pairing = std::make_shared<ControlPairing>(home.path() / "control-token");
  pairing->save(kToken);
  auto target = std::make_shared<FakeTarget>();
  auto server = ControlServer::create({.surface = target}, pairing, 0);
  server->start();
  const auto port = server->port();
  ASSERT_NE(port, 0);
  constexpr int kThreads = 8, kEach = 25;
  std::atomic<int> good{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        const std::string key = "k" + std::to_string(t) + "-" + std::to_string(i);
        const std::string body = json({{"key", key}}).dump();
        LoopbackClient c(t % 2 ? "::1" : "127.0.0.1", port);
        c.send("POST /key HTTP/1.1\r\n" + kAuth + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
               body);
        auto raw = c.readToEnd().bytes;
        const auto headEnd = raw.find("\r\n\r\n");
        if (headEnd != std::string::npos && raw.rfind("HTTP/1.1 200 OK", 0) == 0 &&
            json::parse(raw.substr(headEnd + 4))["requested"] == key)
          ++good;
      }
    });
  }
  // Meanwhile the pairing is read from other threads too.
  for (int i = 0; i < 50; ++i) EXPECT_TRUE(pairing->isPaired());
  for (auto& t : threads) t.join();
  EXPECT_EQ(good, kThreads * kEach);
  EXPECT_EQ(target->keys().size(), size_t(kThreads * kEach));
  server.reset();  // shuts down with whatever is still in flight
}

// A flood of requests refused by their heads, each with a body of 1 MiB, from as many
// peers as there are slots: each peer gets the answer it always got, once its whole
// body is there, and the server keeps no body, nor anything once it has answered.
TEST_F(ControlServerNetwork, RequestsRefusedByTheirHeadsLeaveNothingHeld) {
  struct Case {
    std::string head;
    int status;
    std::string error;
  };
  const std::string noPath = "no route for PUT /key";
  const Case cases[] = {
      {"POST /key HTTP/1.1\r\n", 403, "missing x-vorlane-control header"},
      {"POST /key HTTP/1.1\r\nx-vorlane-control: 1\r\n", 401, "needs pairing"},
      {"POST /key HTTP/1.1\r\nx-vorlane-control: 1\r\nAuthorization: Bearer nope\r\n", 401,
       "wrong token — pair again from Quessa"},
      {"PUT /key HTTP/1.1\r\n" + kAuth, 404, noPath},
  };
  const std::string body = "{\"key\":\"" + std::string(RequestReader::kMaxBody - 10, 'k') + "\"}";
  for (const auto& c : cases) {
    std::vector<std::unique_ptr<LoopbackClient>> peers;
    for (size_t i = 0; i < ControlServer::kMaxConnections; ++i) {
      auto& peer = peers.emplace_back(std::make_unique<LoopbackClient>("127.0.0.1", port));
      ASSERT_TRUE(peer->send(c.head + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body));
      // The peer keeps its end open: the server's connection stays, answered.
      const auto a = parseAnswer(peer->readToEnd().bytes);
      EXPECT_EQ(a.status, c.status) << c.head;
      EXPECT_EQ(json::parse(a.body, nullptr, false)["error"], c.error) << c.head;
    }
    EXPECT_EQ(server->openConnections(), ControlServer::kMaxConnections);
    EXPECT_EQ(server->heldRequestBytes(), 0u) << c.head;
  }
  EXPECT_EQ(target->calls, 0);
}
