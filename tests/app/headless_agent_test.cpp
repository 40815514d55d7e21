// The agent as the companion meets it: the supervisor on a simulated machine, the
// control server on an ephemeral port, on the system clock.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <thread>

#include "app/agent_run.h"
#include "app/headless_agent.h"
#include "control/control_exchange.h"
#include "platform/log.h"
#include "platform/sim/au/au_sim_components.h"
#include "platform/sim/audio/sim_machine.h"
#include "platform/sim/midi/midi_sim_system.h"
#include "support/agent_rig.h"
#include "support/chains.h"
#include "support/wait_until.h"

namespace vorlane::app {
namespace {

using namespace std::chrono_literals;
using testing::controlExchange;
namespace sim = platform::sim;

// Saved by each test to the rig's control-token file before the agent is built, so the agent's
// pairing holds it.
const std::string kToken = "agent-test-token_0123456789abcdef0123";

// Two vocal chains on one simulated device, each with its own pitch corrector.
Config vocalConfig() {
  // Chains "Vocal 1" and "Vocal 2" use input and output channel 1 and 2 of the rig's device, each
  // with a pitch corrector.
  Config config;
  config.bufferFrames = 256;
  for (int i = 1; i <= 2; ++i) {
    config.chains.push_back(testing::audioChain("Vocal " + std::to_string(i), "agent-dev", {i}, {i}, "Sim Tune (m)"));
  }
  return config;
}

// The rig supplies the temporary home, the main queue, the log capture and the agent's setup for
// the named simulated device.
struct HeadlessAgentTest : ::testing::Test, testing::AgentRig {
  HeadlessAgentTest() : AgentRig("agent-dev", "Agent Test Device") {}

  HeadlessAgent::Setup setup() { return agentSetup(); }

  // Serves the main queue until `done` holds or 10 s pass.
  bool serveUntil(const std::function<bool()>& done) {
    // The deadline is on the system clock, the same one the agent runs on here.
    const auto deadline = platform::Clock::system().now() + 10s;
    while (!done()) {
      if (platform::Clock::system().now() > deadline) return false;
      // The queue runs in 20 ms slices, so `done` is checked again after each. Without this loop,
      // nothing posted to the main queue would run.
      mainQueue->runFor(20ms);
    }
    return true;
  }
};

TEST_F(HeadlessAgentTest, KeyFromTheCompanionReachesEveryCorrectorAndTheStatus) {
  ControlPairing(home.path() / "control-token").save(kToken);
  auto agent = std::make_shared<HeadlessAgent>(setup());
  agent->startEngine(vocalConfig());
  const uint16_t port = agent->controlServer()->port();
  // A port of 0 would mean the control server is not listening.
  ASSERT_NE(port, 0);

  // The engine comes up on the supervisor's queue; wait until both chains report.
  ASSERT_TRUE(serveUntil([&] { return agent->supervisor()->vocals().size() == 2 &&
                                      agent->supervisor()->vocals()[0].loaded && agent->supervisor()->vocals()[1].loaded; }));
  // The answer only confirms the request; the correctors change key later, on the agent's own
  // queues.
  auto answer = controlExchange(port, "POST", "/key", kToken, R"({"key":"Bb"})");
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.body, (nlohmann::json{{"ok", true}, {"requested", "Bb"}}));

  nlohmann::json status;
  EXPECT_TRUE(serveUntil([&] {
    status = controlExchange(port, "GET", "/status", kToken).body;
    // A requested Bb is reported back as the root "A#" on both chains.
    return status.is_object() && status["chains"].size() == 2 && status["chains"][0]["root"] == "A#" &&
           status["chains"][1]["root"] == "A#";
  })) << status.dump();
  // Both chains use the same corrector, which the status lists once.
  EXPECT_EQ(status["plugins"], (nlohmann::json{"Sim Tune (m)"}));

  // The analyser answers through the same server.
  EXPECT_EQ(controlExchange(port, "GET", "/curves", kToken).status, 200);
  agent->terminate();
  // A status of 0 means no connection could be made.
  EXPECT_EQ(controlExchange(port, "GET", "/health", std::nullopt).status, 0);  // no longer listening
}

TEST_F(HeadlessAgentTest, QuitComesDueOnTheMainQueueAfterTheAnswer) {
  ControlPairing(home.path() / "control-token").save(kToken);
  auto agent = std::make_shared<HeadlessAgent>(setup());
  agent->startEngine(Config{});
  bool quitCalled = false;
  agent->setOnQuit([&] { quitCalled = true; });
  const auto asked = platform::Clock::system().now();
  auto answer = controlExchange(agent->controlServer()->port(), "POST", "/quit", kToken);
  EXPECT_EQ(answer.body, (nlohmann::json{{"ok", true}, {"quitting", true}}));
  // Straight after the answer, the quit has not yet come due.
  EXPECT_FALSE(agent->quitRequested());
  ASSERT_TRUE(serveUntil([&] { return agent->quitRequested(); }));
  EXPECT_TRUE(quitCalled);
  // The quit waits at least kQuitDelay after the request before it runs.
  EXPECT_GE(platform::Clock::system().now() - asked, HeadlessAgent::kQuitDelay);
}

TEST_F(HeadlessAgentTest, LoginItemSwitchedThroughTheRoute) {
  ControlPairing(home.path() / "control-token").save(kToken);
  auto agent = std::make_shared<HeadlessAgent>(setup());
  agent->startEngine(Config{});
  const uint16_t port = agent->controlServer()->port();
  EXPECT_EQ(controlExchange(port, "POST", "/login-item", kToken, R"({"on":true})").status, 200);
  // Turning the item on writes a desktop entry into the autostart folder under the test's home,
  // and turning it off removes it.
  EXPECT_TRUE(std::filesystem::exists(home.path() / "autostart" / "com.quessa.agent.desktop"));
  EXPECT_EQ(agent->loginItemState(), LoginItemState::enabled);
  EXPECT_EQ(controlExchange(port, "POST", "/login-item", kToken, R"({"on":false})").status, 200);
  EXPECT_FALSE(std::filesystem::exists(home.path() / "autostart" / "com.quessa.agent.desktop"));
}

TEST_F(HeadlessAgentTest, RunEndsOnQuitWithACleanShutdown) {
  ControlPairing(home.path() / "control-token").save(kToken);
  TerminationSignals signals;
  auto s = setup();
  // The run owns the agent; it tells the test its port once it listens.
  std::atomic<uint16_t> port{0};
  // If the port never appears, the thread sends SIGTERM to this process, so runAgent still returns
  // through `signals` and the join below cannot hang.
  std::thread companion([&] {
    if (WAIT_UNTIL(port.load() != 0))
      controlExchange(port.load(), "POST", "/quit", kToken);
    else
      ::kill(::getpid(), SIGTERM);  // ends the run that never started
  });
  // Called once the agent listens, which lets the companion thread send /quit.
  s.onStarted = [&](HeadlessAgent& agent) { port = agent.controlServer()->port(); };
  EXPECT_EQ(runAgent([] { return Config{}; }, signals, s), 0);
  companion.join();
  const auto texts = log.texts();
  ASSERT_FALSE(texts.empty());
  EXPECT_EQ(texts.front(), "agent launched");
  // The log opens with the launch line and ends with the clean-shutdown line.
  EXPECT_EQ(texts.back(), "agent clean shutdown");
}

}  // namespace
}  // namespace vorlane::app
