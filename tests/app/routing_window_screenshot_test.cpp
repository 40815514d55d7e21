// The shipped agent's routing window with four chains on a virtual X display, kept as
// "routing-window.xwd" (and .png when ImageMagick is there) in the build tree's screenshots
// folder for a person to look at.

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
#include "control/control_server.h"
#include "model/config.h"
#include "support/temp_home.h"
#include "support/virtual_display.h"

namespace vorlane {
namespace {

using namespace std::chrono_literals;
using testing::contents;
using testing::onPath;

Chain chain(const std::string& name, std::vector<ChannelNumber> in, std::vector<ChannelNumber> out,
            std::optional<std::string> plugin) {
  Chain c;
  c.name = name;
  c.deviceUID = "sim.console.32x32";
  c.deviceName = "Sim Console 32x32";
  c.source = ChainSource::audioInputs(std::move(in));
  c.outputChannels = std::move(out);
  c.plugin = std::move(plugin);
  return c;
}

TEST(RoutingWindowScreenshot, FourChainsOnTheDisplay) {
  if (!onPath("Xvfb") || !onPath("xwd")) GTEST_SKIP() << "no Xvfb or xwd here";
  if (testing::controlExchange(ControlServer::kDefaultPort, "GET", "/health", std::nullopt).status != 0)
    GTEST_SKIP() << "another agent already listens on the control port";
  vorlane::testing::TempHome home;
  Config config;
  config.chains = {chain("Lead vocal", {1}, {1}, "Sim Tune (m)"), chain("Backing vocals", {2, 3}, {2, 3}, "Sim Tune (s)"),
                   chain("Guitar", {4}, {4}, std::nullopt), chain("Keys", {}, {5, 6}, "Equator2")};
  config.chains[3].source = ChainSource::midi({"Sim Keyboard"});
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

  // The window opens once the engine runs; give it time to show the chains and meters.
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (testing::controlExchange(ControlServer::kDefaultPort, "GET", "/health", std::nullopt).status != 200 &&
         std::chrono::steady_clock::now() < deadline && ::waitpid(agent, nullptr, WNOHANG) == 0)
    std::this_thread::sleep_for(50ms);
  std::this_thread::sleep_for(4s);
  const bool running = ::waitpid(agent, nullptr, WNOHANG) == 0;
  EXPECT_TRUE(running) << contents(errPath);

  EXPECT_TRUE(x.screenshot(testing::screenshotPath("routing-window.xwd")));
  testing::endProcess(agent);
}

}  // namespace
}  // namespace vorlane
