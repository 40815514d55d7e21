// Every slot of the control server held by one local process, which reopens each
// connection the server cuts: a newcomer is still answered, every time, without any
// time limit having to fire first (the clock never moves).
#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <thread>

#include "control/control_server.h"
#include "loopback_client.h"
#include "server_support.h"
#include "support/temp_home.h"

using vorlane::ControlPairing;
using vorlane::ControlServer;
using vorlane::testing::answeredOk;
using vorlane::testing::kHealth;
using vorlane::testing::LoopbackClient;
using vorlane::testing::TempHome;
using End = LoopbackClient::End;
using namespace std::chrono_literals;

namespace {

constexpr int kNewcomers = 100;

struct ControlServerFullHouse : ::testing::Test {
  void SetUp() override {
    server->start();
    port = server->port();
    ASSERT_NE(port, 0);
  }


  bool holds(size_t n) { return vorlane::testing::waitForOpenConnections(*server, n); }

  // One of the crowd: a request never finished, or an answered connection never closed.
  std::unique_ptr<LoopbackClient> holdIncomplete() {
    auto c = std::make_unique<LoopbackClient>("127.0.0.1", port);
    EXPECT_TRUE(c->send("GET /health HTTP/1.1\r\nx-vorl"));
    return c;
  }
  std::unique_ptr<LoopbackClient> holdAnswered() {
    auto c = std::make_unique<LoopbackClient>("127.0.0.1", port);
    EXPECT_TRUE(c->send(kHealth));
    EXPECT_TRUE(answeredOk(c->readToEnd().bytes));
    return c;
  }

  // A newcomer's `GET /health`, answered while the crowd holds every slot.
  bool newcomerAnswered() {
    LoopbackClient newcomer("127.0.0.1", port);
    return newcomer.send(kHealth) && answeredOk(newcomer.readToEnd().bytes);
  }

  TempHome home;
  std::shared_ptr<ControlServer> server = ControlServer::create(
      {}, std::make_shared<ControlPairing>(home.path() / "control-token"), 0, vorlane::testing::programLongClock<ControlServerFullHouse>());
  uint16_t port = 0;
};

TEST_F(ControlServerFullHouse, IncompleteRequestsGiveWayOldestFirst) {
  std::deque<std::unique_ptr<LoopbackClient>> crowd;
  for (size_t i = 0; i < ControlServer::kMaxConnections; ++i) crowd.push_back(holdIncomplete());
  ASSERT_TRUE(holds(ControlServer::kMaxConnections));
  for (int i = 0; i < kNewcomers; ++i) {
    ASSERT_TRUE(newcomerAnswered()) << "newcomer " << i;
    // The connection accepted longest ago was closed, unanswered, to make room.
    const auto cut = crowd.front()->readToEnd();
    ASSERT_EQ(cut.end, End::closed) << "newcomer " << i;
    EXPECT_EQ(cut.bytes, "");
    crowd.pop_front();
    // The newcomer has gone; the crowd fills the slot again.
    ASSERT_TRUE(holds(ControlServer::kMaxConnections - 1)) << "newcomer " << i;
    crowd.push_back(holdIncomplete());
    ASSERT_TRUE(holds(ControlServer::kMaxConnections)) << "newcomer " << i;
  }
}

TEST_F(ControlServerFullHouse, AnsweredConnectionsGiveWayOldestFirst) {
  std::deque<std::unique_ptr<LoopbackClient>> crowd;
  for (size_t i = 0; i < ControlServer::kMaxConnections; ++i) crowd.push_back(holdAnswered());
  ASSERT_TRUE(holds(ControlServer::kMaxConnections));
  for (int i = 0; i < kNewcomers; ++i) {
    ASSERT_TRUE(newcomerAnswered()) << "newcomer " << i;
    ASSERT_TRUE(holds(ControlServer::kMaxConnections - 1)) << "newcomer " << i;
    // The connection answered longest ago was the one closed: closing it on this side
    // too leaves the others held (another one closed here would free a second slot).
    crowd.pop_front();
    crowd.push_back(holdAnswered());
    ASSERT_TRUE(holds(ControlServer::kMaxConnections)) << "newcomer " << i;
  }
}

// While answered connections hold slots they give way, even the ones answered last,
// and the incomplete requests accepted long before them stay.
TEST_F(ControlServerFullHouse, AnsweredConnectionsGiveWayBeforeIncompleteOnes) {
  std::deque<std::unique_ptr<LoopbackClient>> incomplete, answered;
  for (size_t i = 0; i < ControlServer::kMaxConnections / 2; ++i) incomplete.push_back(holdIncomplete());
  for (size_t i = 0; i < ControlServer::kMaxConnections / 2; ++i) answered.push_back(holdAnswered());
  ASSERT_TRUE(holds(ControlServer::kMaxConnections));
  for (int i = 0; i < kNewcomers; ++i) {
    ASSERT_TRUE(newcomerAnswered()) << "newcomer " << i;
    ASSERT_TRUE(holds(ControlServer::kMaxConnections - 1)) << "newcomer " << i;
    answered.push_back(holdAnswered());
    ASSERT_TRUE(holds(ControlServer::kMaxConnections)) << "newcomer " << i;
  }
  // Every incomplete request is still there to be finished and answered.
  for (auto& c : incomplete) {
    ASSERT_TRUE(c->send("ane-control: 1\r\n\r\n"));
    EXPECT_TRUE(answeredOk(c->readToEnd().bytes));
  }
}

}  // namespace
