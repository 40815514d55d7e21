// The control server's time limits on the system clock: connections that never
// finish a request, or that keep their socket after the answer, must give their
// slot back by themselves. Bounds are generous; the request limit is shortened.
#include "control/control_server.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "loopback_client.h"
#include "server_support.h"
#include "support/temp_home.h"

using vorlane::ControlPairing;
using vorlane::ControlServer;
using vorlane::testing::LoopbackClient;
using vorlane::testing::TempHome;
using vorlane::testing::waitForOpenConnections;
using End = LoopbackClient::End;
using namespace std::chrono_literals;

namespace {

using vorlane::testing::kHealth;

using vorlane::testing::answeredOk;

struct ControlServerRealClockConcurrency : ::testing::Test {
  void SetUp() override {
    server->start();
    port = server->port();
    ASSERT_NE(port, 0);
  }

  TempHome home;
  std::shared_ptr<ControlPairing> pairing = std::make_shared<ControlPairing>(home.path() / "control-token");
  std::shared_ptr<ControlServer> server =
      ControlServer::create({}, pairing, 0, vorlane::platform::Clock::system(), {.request = 300ms});
  uint16_t port = 0;
};

TEST_F(ControlServerRealClockConcurrency, FullHouseOfStalledPeersEmptiesAndServesAgain) {
  // Half of the slots hold an unfinished request, the other half an answered
  // connection whose peer never closes.
  std::vector<std::unique_ptr<LoopbackClient>> stalled, lingering;
  for (size_t i = 0; i < ControlServer::kMaxConnections / 2; ++i) {
    stalled.push_back(std::make_unique<LoopbackClient>("127.0.0.1", port));
    ASSERT_TRUE(stalled.back()->send("GET /health HTTP/1.1\r\nx-vorl"));
    lingering.push_back(std::make_unique<LoopbackClient>("127.0.0.1", port));
    ASSERT_TRUE(lingering.back()->send(kHealth));
  }
  for (auto& c : lingering) {
    auto reply = c->readToEnd();  // the server's side ends after the answer
    EXPECT_TRUE(answeredOk(reply.bytes));
  }
  for (auto& c : stalled) {
    auto reply = c->readToEnd();  // closed by the request limit, unanswered
    EXPECT_EQ(reply.end, End::closed);
    EXPECT_EQ(reply.bytes, "");
  }
  EXPECT_TRUE(waitForOpenConnections(*server, 0));
  EXPECT_EQ(server->pendingTimeLimits(), 0u);

  // Every socket is still open on the peers' side, and a newcomer is served.
  LoopbackClient fresh("127.0.0.1", port);
  fresh.send(kHealth);
  EXPECT_TRUE(answeredOk(fresh.readToEnd().bytes));
}

// The limit on the system clock: a full house makes room for a newcomer at once, not
// when a time limit ends one of its connections (the limits here are too long to).
TEST(ControlServerRealClockLimit, FullHouseTakesANewcomerAtOnce) {
  TempHome home;
  auto server = ControlServer::create({}, std::make_shared<ControlPairing>(home.path() / "control-token"), 0,
                                      vorlane::platform::Clock::system(), {.request = 1h, .closeWait = 1h});
  server->start();
  const auto port = server->port();
  ASSERT_NE(port, 0);
  auto newcomerAnswered = [&] {
    LoopbackClient newcomer("127.0.0.1", port);
    return newcomer.send(kHealth) && answeredOk(newcomer.readToEnd().bytes);
  };

  // Unfinished requests: the one accepted first is closed unanswered.
  std::vector<std::unique_ptr<LoopbackClient>> crowd;
  for (size_t i = 0; i < ControlServer::kMaxConnections; ++i) {
    crowd.push_back(std::make_unique<LoopbackClient>("127.0.0.1", port));
    ASSERT_TRUE(crowd.back()->send("GET /health HTTP/1.1\r\nx-vorl"));
  }
  ASSERT_TRUE(waitForOpenConnections(*server, ControlServer::kMaxConnections));
  EXPECT_TRUE(newcomerAnswered());
  const auto cut = crowd.front()->readToEnd();
  EXPECT_EQ(cut.end, End::closed);
  EXPECT_EQ(cut.bytes, "");

  // Answered connections whose peers stay.
  crowd.clear();
  ASSERT_TRUE(waitForOpenConnections(*server, 0));
  for (size_t i = 0; i < ControlServer::kMaxConnections; ++i) {
    crowd.push_back(std::make_unique<LoopbackClient>("127.0.0.1", port));
    ASSERT_TRUE(crowd.back()->send(kHealth));
    ASSERT_TRUE(answeredOk(crowd.back()->readToEnd().bytes));
  }
  ASSERT_TRUE(waitForOpenConnections(*server, ControlServer::kMaxConnections));
  EXPECT_TRUE(newcomerAnswered());
}

TEST_F(ControlServerRealClockConcurrency, ManyRequestsLeaveNoTimeLimitBehind) {
  for (int i = 0; i < 3000; ++i) {
    LoopbackClient c("127.0.0.1", port);
    c.send(kHealth);
    ASSERT_TRUE(answeredOk(c.readToEnd().bytes)) << "request " << i;
    // Nothing builds up while the churn goes on.
    if (i % 500 == 0) {
      EXPECT_LE(server->pendingTimeLimits(), ControlServer::kMaxConnections);
    }
  }
  EXPECT_TRUE(waitForOpenConnections(*server, 0));
  EXPECT_EQ(server->pendingTimeLimits(), 0u);
}

}  // namespace
