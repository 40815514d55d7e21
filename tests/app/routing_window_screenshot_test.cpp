// The shipped agent's routing window on a virtual X display, kept in the build tree's
// screenshots folder (as an X window dump, and a PNG when ImageMagick is there) for a
// person to look at: four chains, the engine menu open in the window's dark style, and
// the window at its smallest size scrolled sideways to the rows' output column.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <thread>

#include "control/control_exchange.h"
#include "control/control_server.h"
#include "model/config.h"
#include "support/chains.h"
#include "support/temp_home.h"
#include "support/virtual_display.h"
#include "support/wait_until.h"

namespace vorlane {
namespace {

using namespace std::chrono_literals;
using testing::contents;
using testing::onPath;

const std::string kConsole = "sim.console.32x32";

Chain consoleChain(const std::string& name, std::vector<ChannelNumber> in, std::vector<ChannelNumber> out,
                   std::optional<std::string> plugin) {
  Chain c = testing::audioChain(name, kConsole, std::move(in), std::move(out), std::move(plugin));
  c.deviceName = "Sim Console 32x32";
  return c;
}

// The agent with its routing window on a display of its own, started with the given
// chains and left running until the test ends.
class RoutingWindowScreenshot : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!onPath("Xvfb") || !onPath("xwd") || !onPath("xdotool")) GTEST_SKIP() << "no Xvfb, xwd or xdotool here";
    if (testing::controlExchange(ControlServer::kDefaultPort, "GET", "/health", std::nullopt).status != 0)
      GTEST_SKIP() << "another agent already listens on the control port";
    ASSERT_FALSE(x.display().empty()) << "Xvfb gave no display";
  }
  void TearDown() override { testing::endProcess(agent); }

  // Starts the agent and waits until it answers, then `settle` more for the window to
  // show the chains and meters.
  void start(std::vector<Chain> chains, std::chrono::seconds settle) {
    Config config;
    config.chains = std::move(chains);
    ASSERT_TRUE(config.save());
    const auto runtime = home.path() / "runtime";
    std::filesystem::create_directory(runtime);
    ::chmod(runtime.c_str(), 0700);
    agent = testing::spawn({VORLANE_BINARY, "--window"},
                           {"DISPLAY=" + x.display(), "XDG_RUNTIME_DIR=" + runtime.string(), "QT_QPA_PLATFORM=xcb"},
                           errPath);
    WAIT_UNTIL_FOR(
        testing::controlExchange(ControlServer::kDefaultPort, "GET", "/health", std::nullopt).status == 200 || !running(),
        30s);
    std::this_thread::sleep_for(settle);
    ASSERT_TRUE(running()) << contents(errPath);
  }
  bool running() const { return ::waitpid(agent, nullptr, WNOHANG) == 0; }
  int xdotool(const std::string& arguments) const {
    return std::system(("DISPLAY=" + x.display() + " xdotool " + arguments).c_str());
  }
  // The routing window: the agent's widest window on screen.
  std::string routingWindow() const {
    std::istringstream lines(x.xdotool("search --onlyvisible --classname '^vorlane$'"));
    std::string widest;
    int most = 0;
    for (std::string id; std::getline(lines, id);) {
      const std::string shape = x.xdotool("getwindowgeometry " + id);
      const auto at = shape.find("Geometry: ");
      const int width = at == std::string::npos ? 0 : std::atoi(shape.c_str() + at + 10);
      if (width > most) most = width, widest = id;
    }
    return widest;
  }

  testing::TempHome home;
  testing::VirtualDisplay x;
  std::filesystem::path errPath = home.path() / "agent.err";
  pid_t agent = -1;
};

TEST_F(RoutingWindowScreenshot, FourChainsOnTheDisplay) {
  std::vector<Chain> chains = {consoleChain("Lead vocal", {1}, {1}, "Sim Tune (m)"),
                               consoleChain("Backing vocals", {2, 3}, {2, 3}, "Sim Tune (s)"),
                               consoleChain("Guitar", {4}, {4}, std::nullopt),
                               consoleChain("Keys", {}, {5, 6}, "Equator2")};
  chains[3].source = ChainSource::midi({"Sim Keyboard"});
  ASSERT_NO_FATAL_FAILURE(start(chains, 4s));
  EXPECT_TRUE(x.screenshot(testing::screenshotPath("routing-window.xwd")));
}

TEST_F(RoutingWindowScreenshot, EngineMenuOpenInTheDarkStyle) {
  ASSERT_NO_FATAL_FAILURE(start({consoleChain("Lead vocal", {1}, {1}, "Sim Tune (m)")}, 3s));
  // Without a window manager the window sits at the top left, 940 wide; the buffer
  // button is the header's right-hand label left of the key button.
  EXPECT_EQ(xdotool("mousemove 760 41 click 1"), 0);
  std::this_thread::sleep_for(1s);
  // Over the device's line, below the two submenus, so its highlight shows.
  EXPECT_EQ(xdotool("mousemove 820 97"), 0);
  std::this_thread::sleep_for(1s);
  EXPECT_TRUE(x.screenshot(testing::screenshotPath("routing-window-menu.xwd")));
  EXPECT_TRUE(running()) << contents(errPath);
}

TEST_F(RoutingWindowScreenshot, AtItsSmallestSizeTheRowsScrollSidewaysToTheOutputColumn) {
  ASSERT_NO_FATAL_FAILURE(start({consoleChain("Lead vocal", {1}, {1, 2}, "Sim Tune (m)"),
                                 consoleChain("Guitar", {4}, {4}, std::nullopt)},
                                3s));
  // The window opens 1.5 s after the launch; on a loaded machine it may take longer.
  std::string window;
  WAIT_UNTIL_FOR(!(window = routingWindow()).empty() || !running(), 30s);
  ASSERT_FALSE(window.empty()) << contents(errPath);
  // The smallest size: 720 × 320 and the menu bar (no window manager holds it there).
  EXPECT_EQ(xdotool("windowsize --sync " + window + " 720 339"), 0);
  std::this_thread::sleep_for(1s);
  // The horizontal wheel (buttons 6 and 7) over the rows, all the way to the right.
  EXPECT_EQ(xdotool("mousemove --window " + window + " 360 200 click --repeat 30 --delay 20 7"), 0);
  std::this_thread::sleep_for(1s);
  EXPECT_TRUE(x.screenshot(testing::screenshotPath("routing-window-smallest-scrolled.xwd")));
  EXPECT_TRUE(running()) << contents(errPath);
}

}  // namespace
}  // namespace vorlane
