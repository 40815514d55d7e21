// The shipped agent's routing window on a virtual X display with its engine menu open,
// kept as "routing-window-menu.xwd" (and .png when ImageMagick is there) in the build
// tree's screenshots folder, so a person can see that menus are drawn dark like the window.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "control/control_exchange.h"
#include "control/control_server.h"
#include "model/config.h"
#include "support/temp_home.h"
#include "support/virtual_display.h"

namespace vorlane {
namespace {

using namespace std::chrono_literals;
using testing::contents;
using testing::onPath;

TEST(RoutingWindowScreenshot, EngineMenuOpenInTheDarkStyle) {
  if (!onPath("Xvfb") || !onPath("xwd") || !onPath("xdotool")) GTEST_SKIP() << "no Xvfb, xwd or xdotool here";
  if (testing::controlExchange(ControlServer::kDefaultPort, "GET", "/health", std::nullopt).status != 0)
    GTEST_SKIP() << "another agent already listens on the control port";
  vorlane::testing::TempHome home;
  Config config;
  Chain vocal;
  vocal.name = "Lead vocal";
  vocal.deviceUID = "sim.console.32x32";
  vocal.deviceName = "Sim Console 32x32";
  vocal.source = ChainSource::audioInputs({1});
  vocal.outputChannels = {1};
  vocal.plugin = "Sim Tune (m)";
  config.chains = {vocal};
  ASSERT_TRUE(config.save());
  const auto runtime = home.path() / "runtime";
  std::filesystem::create_directory(runtime);
  ::chmod(runtime.c_str(), 0700);
  const auto errPath = home.path() / "agent.err";

  testing::VirtualDisplay x;
  ASSERT_FALSE(x.display().empty()) << "Xvfb gave no display";
  const pid_t agent = testing::spawn({VORLANE_BINARY, "--window"},
                                     {"DISPLAY=" + x.display(), "XDG_RUNTIME_DIR=" + runtime.string(), "QT_QPA_PLATFORM=xcb"},
                                     errPath);
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (testing::controlExchange(ControlServer::kDefaultPort, "GET", "/health", std::nullopt).status != 200 &&
         std::chrono::steady_clock::now() < deadline && ::waitpid(agent, nullptr, WNOHANG) == 0)
    std::this_thread::sleep_for(50ms);
  std::this_thread::sleep_for(3s);
  ASSERT_EQ(::waitpid(agent, nullptr, WNOHANG), 0) << contents(errPath);

  // Without a window manager the window sits at the top left, 940 wide; the buffer
  // button is the header's right-hand label left of the key button.
  const std::string xdotool = "DISPLAY=" + x.display() + " xdotool ";
  EXPECT_EQ(std::system((xdotool + "mousemove 760 41 click 1").c_str()), 0);
  std::this_thread::sleep_for(1s);
  // Over the device's line, below the two submenus, so its highlight shows.
  EXPECT_EQ(std::system((xdotool + "mousemove 820 97").c_str()), 0);
  std::this_thread::sleep_for(1s);
  EXPECT_TRUE(x.screenshot(testing::screenshotPath("routing-window-menu.xwd")));
  EXPECT_EQ(::waitpid(agent, nullptr, WNOHANG), 0) << contents(errPath);
  testing::endProcess(agent);
}

}  // namespace
}  // namespace vorlane
