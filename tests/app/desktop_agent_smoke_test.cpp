// The shipped agent on a virtual X display: it comes up with its status item (or
// says why it has none), answers the companion, leaves a screenshot of the display
// in the test's working folder, and quits through the control server.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "control/control_exchange.h"
#include "control/control_pairing.h"
#include "control/control_server.h"
#include "model/config.h"
#include "process_waits.h"
#include "support/resetting_x_relay.h"
#include "support/temp_home.h"
#include "support/virtual_display.h"
#include "support/wait_until.h"

namespace vorlane {
namespace {

using namespace std::chrono_literals;
using testing::contents;
using testing::controlExchange;
using testing::onPath;
using testing::spawn;

const std::string kSmokeToken = "desktop-smoke-token_0123456789abcdef";

int waitForExit(pid_t pid, std::chrono::seconds limit) { return testing::exitStatusWithin(pid, limit); }

class DesktopAgentSmoke : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!onPath("Xvfb")) GTEST_SKIP() << "no Xvfb here";
    if (std::filesystem::exists("/run/systemd/journal/socket"))
      GTEST_SKIP() << "the log goes to the journal here, not to standard error";
    if (controlExchange(ControlServer::kDefaultPort, "GET", "/health", std::nullopt).status != 0)
      GTEST_SKIP() << "another agent already listens on the control port";
    ControlPairing(Config::supportDirectory() / ControlPairing::kFileName).save(kSmokeToken);
    runtime = home.path() / "runtime";
    std::filesystem::create_directory(runtime);
    ::chmod(runtime.c_str(), 0700);
    errPath = home.path() / "agent.err";

    if (x.display().empty()) GTEST_SKIP() << "Xvfb did not start";
    display = x.display();
  }
  void TearDown() override { testing::endProcess(agent, 0ms); }

  std::vector<std::string> env() const {
    return {"DISPLAY=" + display, "XDG_RUNTIME_DIR=" + runtime.string(), "QT_QPA_PLATFORM=xcb"};
  }
  // Whether the agent answers on the control port.
  static bool answers() {
    return controlExchange(ControlServer::kDefaultPort, "GET", "/health", std::nullopt).status == 200;
  }
  // Starts the agent with `arguments`; whether it came up and answers.
  bool launch(const std::vector<std::string>& arguments) {
    std::vector<std::string> argv{VORLANE_BINARY};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    agent = spawn(argv, env(), errPath);
    const auto ended = [&] { return ::waitpid(agent, nullptr, WNOHANG) != 0; };
    return WAIT_UNTIL_FOR(answers() || ended(), 30s) && answers();
  }
  // Quits the agent through the control server, as the companion does.
  void quit() {
    EXPECT_EQ(controlExchange(ControlServer::kDefaultPort, "POST", "/quit", kSmokeToken).status, 200);
    EXPECT_EQ(waitForExit(agent, 20s), 0) << contents(errPath);
    agent = -1;
    EXPECT_NE(contents(errPath).find("agent clean shutdown"), std::string::npos) << contents(errPath);
  }

  vorlane::testing::TempHome home;
  testing::VirtualDisplay x;
  std::filesystem::path runtime, errPath;
  std::string display;
  pid_t agent = -1;
};

TEST_F(DesktopAgentSmoke, ComesUpOnTheDisplayAndQuitsThroughTheControlServer) {
  ASSERT_TRUE(launch({"--window"})) << "the agent did not come up:\n" << contents(errPath);
  EXPECT_EQ(controlExchange(ControlServer::kDefaultPort, "GET", "/health", kSmokeToken).body["authorized"], true);
  const std::string log = contents(errPath);
  EXPECT_NE(log.find("agent launched"), std::string::npos) << log;
  EXPECT_EQ(log.find("no display to connect to"), std::string::npos) << log;

  // A second launch with a URL hands it to this agent and ends at once.
  const pid_t second = spawn({VORLANE_BINARY, "vorlane://update"}, env(), errPath);
  EXPECT_EQ(waitForExit(second, 20s), 0);
  EXPECT_TRUE(WAIT_UNTIL(contents(errPath).find("opened by URL: vorlane://update") != std::string::npos))
      << contents(errPath);

  // The display as the agent left it, kept beside the test for a person to look at.
  // --window opens the window 1.5 s after the start.
  if (onPath("xwd") && onPath("xdotool")) {
    EXPECT_TRUE(WAIT_UNTIL_FOR(!x.xdotool("search --onlyvisible --classname '^vorlane$'").empty(), 30s));
    EXPECT_TRUE(x.screenshot(testing::screenshotPath("desktop-agent-smoke.xwd")));
  }

  quit();
  EXPECT_FALSE(std::filesystem::exists(runtime / "vorlane-agent.socket"));
}

// A bare X server resets when its last client leaves and refuses clients meanwhile:
// the agent's own check of the display must not be that last client just before Qt
// connects, or Qt cannot connect and ends the agent.
TEST_F(DesktopAgentSmoke, OpensAnXServerThatResetsWhenItsLastClientLeaves) {
  testing::ResettingXRelay resetting(display, 5s);
  display = resetting.display();
  ASSERT_TRUE(launch({})) << "the agent did not come up:\n" << contents(errPath);
  EXPECT_EQ(resetting.resets(), 0);
  quit();
}

}  // namespace
}  // namespace vorlane
