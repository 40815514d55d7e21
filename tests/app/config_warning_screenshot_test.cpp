// The shipped agent with a tray host on a virtual X display, a pitch corrector in its
// show (so the header has its key button) and a split chain whose input interface is
// gone (so the health text names the pair at length): a stray comma in config.json,
// then "Reload Config" from the status menu. The chains run on, and the routing
// window's header, at its default size, shows the whole warning about the file beside
// the health text cut short; its screenshot is kept in the build tree's screenshots
// folder for a person to look at.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "control/control_exchange.h"
#include "control/control_server.h"
#include "model/config.h"
#include "process_waits.h"
#include "support/chains.h"
#include "support/temp_home.h"
#include "support/virtual_display.h"

namespace vorlane {
namespace {

using namespace std::chrono_literals;
using testing::contents;
using testing::onPath;

TEST(ConfigWarningScreenshot, ReloadWithABrokenFileKeepsTheChainsAndWarnsInTheHeader) {
  for (const char* tool : {"Xvfb", "trayer", "xdotool", "xwd"})
    if (!onPath(tool)) GTEST_SKIP() << "no " << tool << " here";
  if (std::filesystem::exists("/run/systemd/journal/socket"))
    GTEST_SKIP() << "the log goes to the journal here, not to standard error";
  if (testing::controlExchange(ControlServer::kDefaultPort, "GET", "/health", std::nullopt).status != 0)
    GTEST_SKIP() << "another agent already listens on the control port";
  testing::TempHome home;
  testing::VirtualDisplay x;
  ASSERT_FALSE(x.display().empty()) << "Xvfb gave no display";
  const auto runtime = home.path() / "runtime";
  std::filesystem::create_directory(runtime);
  ::chmod(runtime.c_str(), 0700);
  const auto errPath = home.path() / "agent.err";
  const std::vector<std::string> env = {"DISPLAY=" + x.display(), "XDG_RUNTIME_DIR=" + runtime.string(),
                                        "QT_QPA_PLATFORM=xcb", "DBUS_SESSION_BUS_ADDRESS"};

  Config config;
  for (auto [name, channel] : {std::pair{"Lead vocal", 1}, std::pair{"Guitar", 2}}) {
    Chain c = testing::audioChain(name, "sim.console.32x32", {channel}, {channel},
                                  channel == 1 ? std::optional<std::string>("Sim Tune (m)") : std::nullopt);
    c.deviceName = "Sim Console 32x32";
    config.chains.push_back(c);
  }
  Chain split = testing::audioChain("Guitar DI", "sim.console.32x32", {1}, {3});
  split.deviceName = "Sim Console 32x32";
  split.inputDeviceUID = "gone.interface";
  split.inputDeviceName = "Gone Interface";
  config.chains.push_back(split);
  ASSERT_TRUE(config.save());

  const pid_t tray = testing::spawn({"trayer", "--edge", "bottom", "--widthtype", "request", "--height", "32"}, env,
                                    home.path() / "trayer.err");
  const pid_t agent = testing::spawn({VORLANE_BINARY, "--window"}, env, errPath);
  struct Ending {
    pid_t a, t;
    ~Ending() {
      testing::endProcess(a);
      testing::endProcess(t);
    }
  } ending{agent, tray};
  auto logged = [&](const std::string& line) { return testing::occurrences(contents(errPath), line); };
  auto windows = [&] {
    std::vector<std::string> out;
    std::istringstream lines(x.xdotool("search --onlyvisible --classname '^vorlane$'"));
    for (std::string id; std::getline(lines, id);)
      if (!id.empty()) out.push_back(id);
    return out;
  };
  auto width = [&](const std::string& w) {
    const std::string g = x.xdotool("getwindowgeometry --shell " + w);
    const auto at = g.find("WIDTH=");
    return at == std::string::npos ? 0 : std::atoi(g.c_str() + at + 6);
  };
  ASSERT_TRUE(testing::eventually([&] { return logged("engine up — Sim Console 32x32") >= 1 && windows().size() == 2; },
                                  30s))
      << contents(errPath);
  std::string window, icon;
  for (const auto& w : windows()) (width(w) >= 700 ? window : icon) = w;
  ASSERT_FALSE(window.empty());
  ASSERT_FALSE(icon.empty());

  // One stray comma after the chains' opening bracket: line 3 of the file.
  std::string text = config.encode();
  text.insert(text.find("\"chains\": [") + 11, ",");
  std::ofstream(Config::filePath(), std::ios::binary) << text;

  // The status menu from the tray icon; from its end, up past "Quit", "Check for
  // Updates…" and "Reveal Config in File Manager", to "Reload Config".
  const std::string geometry = x.xdotool("getwindowgeometry --shell " + icon);
  auto value = [&](const char* key) {
    const auto at = geometry.find(std::string(key) + "=");
    return std::atoi(geometry.c_str() + at + std::strlen(key) + 1);
  };
  x.xdotool("mousemove " + std::to_string(value("X") + value("WIDTH") / 2) + " " +
            std::to_string(value("Y") + value("HEIGHT") / 2) + " click 3");
  ASSERT_TRUE(testing::eventually([&] { return windows().size() == 3; })) << "the status menu did not open";
  std::this_thread::sleep_for(300ms);
  x.xdotool("key Up Up Up Up Return");
  ASSERT_TRUE(testing::eventually(
      [&] { return logged("config decode failed — keeping the running configuration") == 1; }))
      << contents(errPath);
  EXPECT_EQ(logged("starting from defaults"), 0u) << contents(errPath);
  EXPECT_EQ(logged("config.json: line 3, column "), 1u) << contents(errPath);
  std::this_thread::sleep_for(1500ms);  // the window's next publication, and some meters

  EXPECT_EQ(logged("engine up — Sim Console 32x32"), 1u) << "no engine was rebuilt";
  EXPECT_EQ(testing::controlExchange(ControlServer::kDefaultPort, "GET", "/health", std::nullopt).status, 200);
  EXPECT_EQ(contents(Config::filePath()), text) << "nothing is saved";
  ASSERT_TRUE(x.screenshot(testing::screenshotPath("routing-window-config-warning.xwd"), window));
  EXPECT_EQ(::waitpid(agent, nullptr, WNOHANG), 0) << contents(errPath);
}

}  // namespace
}  // namespace vorlane
