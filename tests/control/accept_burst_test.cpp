// Connections that wait together in the listening socket's queue are all taken
// once the server gets to them, more of them than it takes in one go, and the
// listener goes on waiting for the next ones afterwards.
#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <vector>

#include "control/control_server.h"
#include "loopback_client.h"
#include "support/temp_home.h"

using vorlane::ControlPairing;
using vorlane::ControlServer;
using vorlane::testing::LoopbackClient;
using vorlane::testing::TempHome;

namespace {

using vorlane::testing::kHealth;

using vorlane::testing::answeredOk;

// A server on a free loopback port.
struct ControlServerAcceptConcurrency : ::testing::Test {
  void SetUp() override {
    server->start();
    port = server->port();
    ASSERT_NE(port, 0);
  }

  TempHome home;
  std::shared_ptr<ControlServer> server =
      ControlServer::create({}, std::make_shared<ControlPairing>(home.path() / "control-token"), 0);
  uint16_t port = 0;
};

TEST_F(ControlServerAcceptConcurrency, ConnectionsWaitingTogetherAreAllServed) {
  for (int wave = 0; wave < 2; ++wave) {
    // The server's thread is held while the connections pile up in the queue.
    std::promise<void> release;
    auto held = release.get_future().share();
    server->queue().async([held] { held.wait(); });
    std::vector<std::unique_ptr<LoopbackClient>> clients;
    for (int i = 0; i < 40; ++i) {
      clients.push_back(std::make_unique<LoopbackClient>(i % 2 ? "::1" : "127.0.0.1", port));
      ASSERT_TRUE(clients.back()->connected());
      ASSERT_TRUE(clients.back()->send(kHealth));
    }
    release.set_value();
    for (size_t i = 0; i < clients.size(); ++i) {
      EXPECT_TRUE(answeredOk(clients[i]->readToEnd().bytes)) << "wave " << wave << ", client " << i;
    }
  }
}

// Connections answered and waiting only for their peers to close hold every slot; the
// peers close while a newcomer already waits in the queue. The newcomer is served,
// whichever the server learns of first.
TEST_F(ControlServerAcceptConcurrency, AnsweredConnectionsWhosePeersLeftMakeRoomForANewcomer) {
  std::vector<std::unique_ptr<LoopbackClient>> answered;
  for (size_t i = 0; i < ControlServer::kMaxConnections; ++i) {
    answered.push_back(std::make_unique<LoopbackClient>("127.0.0.1", port));
    ASSERT_TRUE(answered.back()->send(kHealth));
  }
  for (auto& c : answered) ASSERT_TRUE(answeredOk(c->readToEnd().bytes));
  server->queue().sync([] {});
  ASSERT_EQ(server->openConnections(), ControlServer::kMaxConnections);

  std::promise<void> release;
  auto held = release.get_future().share();
  server->queue().async([held] { held.wait(); });
  LoopbackClient newcomer("127.0.0.1", port);
  ASSERT_TRUE(newcomer.connected());
  ASSERT_TRUE(newcomer.send(kHealth));
  answered.clear();
  release.set_value();
  EXPECT_TRUE(answeredOk(newcomer.readToEnd().bytes));
}

}  // namespace
