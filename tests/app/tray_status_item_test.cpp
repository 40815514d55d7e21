// The shipped agent with a tray host on a virtual X display (trayer, reached over
// XEmbed): a tray that comes after the agent takes the status item, one that goes with
// no window open brings the routing window back, a status menu the user opens stays
// open through the refreshes, a left click opens it too, and a chain's long name leaves
// it well within the screen. Screenshots of the open menu and of the icon on a dark and
// a light panel are kept in the build tree.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <thread>

#include "control/control_exchange.h"
#include "control/control_server.h"
#include "model/config.h"
#include "process_waits.h"
#include "support/temp_home.h"
#include "support/virtual_display.h"

namespace vorlane {
namespace {

using namespace std::chrono_literals;
using testing::contents;
using testing::onPath;
using testing::spawn;

struct Geometry {
  int x = 0, y = 0, width = 0, height = 0;
};

class TrayStatusItem : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* tool : {"Xvfb", "trayer", "xdotool"})
      if (!onPath(tool)) GTEST_SKIP() << "no " << tool << " here";
    if (std::filesystem::exists("/run/systemd/journal/socket"))
      GTEST_SKIP() << "the log goes to the journal here, not to standard error";
    if (testing::controlExchange(ControlServer::kDefaultPort, "GET", "/health", std::nullopt).status != 0)
      GTEST_SKIP() << "another agent already listens on the control port";
    if (x.display().empty()) GTEST_SKIP() << "Xvfb did not start";
    runtime = home.path() / "runtime";
    std::filesystem::create_directory(runtime);
    ::chmod(runtime.c_str(), 0700);
    errPath = home.path() / "agent.err";
  }
  void TearDown() override {
    testing::endProcess(agent);
    testing::endProcess(tray);
  }

  // Without a session bus Qt's tray icon speaks XEmbed, which trayer hosts.
  std::vector<std::string> env() const {
    return {"DISPLAY=" + x.display(), "XDG_RUNTIME_DIR=" + runtime.string(), "QT_QPA_PLATFORM=xcb",
            "DBUS_SESSION_BUS_ADDRESS"};
  }
  // Starts trayer (its panel tinted `tint`, when given); true once its panel is up,
  // holding the tray selection.
  bool startTray(const std::string& tint = {}) {
    std::vector<std::string> command{"trayer", "--edge", "top", "--widthtype", "request", "--height", "32"};
    if (!tint.empty()) command.insert(command.end(), {"--transparent", "true", "--alpha", "0", "--tint", tint});
    tray = spawn(command, env(), home.path() / "trayer.err");
    if (eventually([&] { return !xdotool("search --onlyvisible --name '^panel$'").empty(); })) return true;
    ADD_FAILURE() << "trayer's panel did not come up:\n" << contents(home.path() / "trayer.err");
    return false;
  }
  void stopTray() {
    testing::endProcess(tray);
    tray = -1;
  }

  std::string xdotool(const std::string& arguments) const { return x.xdotool(arguments); }
  // The agent's windows that are on screen: the routing window, the tray icon, an open menu.
  std::set<std::string> agentWindows() const {
    std::set<std::string> out;
    std::istringstream lines(xdotool("search --onlyvisible --classname '^vorlane$'"));
    for (std::string id; std::getline(lines, id);)
      if (!id.empty()) out.insert(id);
    return out;
  }
  Geometry geometry(const std::string& window) const {
    Geometry g;
    std::istringstream lines(xdotool("getwindowgeometry --shell " + window));
    for (std::string line; std::getline(lines, line);) {
      const auto eq = line.find('=');
      if (eq == std::string::npos) continue;
      const std::string key = line.substr(0, eq);
      const int value = std::atoi(line.c_str() + eq + 1);
      if (key == "X") g.x = value;
      if (key == "Y") g.y = value;
      if (key == "WIDTH") g.width = value;
      if (key == "HEIGHT") g.height = value;
    }
    return g;
  }
  // The routing window, when it is on screen.
  std::string routingWindow() const {
    for (const auto& w : agentWindows())
      if (geometry(w).width >= 700) return w;
    return {};
  }
  // Gives `window` the focus and presses `keys`, again while the window has not yet
  // taken the focus, until `done` holds.
  bool press(const std::string& window, const std::string& keys, const std::function<bool()>& done) const {
    return eventually([&] {
      xdotool("windowfocus --sync " + window);
      xdotool("key " + keys);
      std::this_thread::sleep_for(300ms);
      return done();
    });
  }
  // Polls `done` until it holds, `limit` passes or the agent ends.
  bool eventually(const std::function<bool()>& done, std::chrono::seconds limit = 20s) const {
    bool ended = false;
    const bool held = testing::eventually(
        [&] {
          if (done()) return true;
          ended = agent > 0 && ::waitpid(agent, nullptr, WNOHANG) != 0;
          return ended;
        },
        limit);
    return held && !ended;
  }
  bool logged(const std::string& line, size_t times = 1) const {
    return testing::occurrences(contents(errPath), line) >= times;
  }
  // The status item's window, once it is the agent's only one on screen.
  std::string statusIcon() const {
    std::string icon;
    eventually([&] {
      const auto windows = agentWindows();
      if (windows.size() != 1) return false;
      icon = *windows.begin();
      return true;
    });
    return icon;
  }
  void clickOn(const std::string& window, const std::string& click) const {
    const Geometry at = geometry(window);
    xdotool("mousemove " + std::to_string(at.x + at.width / 2) + " " + std::to_string(at.y + at.height / 2) + " " +
            click);
  }
  vorlane::testing::TempHome home;
  testing::VirtualDisplay x;
  std::filesystem::path runtime, errPath;
  pid_t agent = -1;
  pid_t tray = -1;
};

TEST_F(TrayStatusItem, ATrayThatComesLaterTakesTheItemAndOneThatGoesBringsTheWindowBack) {
  agent = spawn({VORLANE_BINARY}, env(), errPath);
  ASSERT_TRUE(eventually([&] { return !routingWindow().empty(); })) << contents(errPath);
  EXPECT_TRUE(logged("no system tray to hold the status item: the routing window opens instead"));
  const std::string window = routingWindow();

  // The panel starts after the agent, as it often does at login.
  ASSERT_TRUE(startTray());
  ASSERT_TRUE(eventually([&] { return agentWindows().size() == 2; })) << contents(errPath);
  // The agent looks for the tray at its next refresh.
  ASSERT_TRUE(eventually([&] { return logged("a system tray appeared: the status item is shown there"); }));
  EXPECT_EQ(routingWindow(), window);  // the open window stays open

  // Ctrl+W closes it; with the tray gone and no window open, it comes back.
  ASSERT_TRUE(press(window, "ctrl+w", [&] { return routingWindow().empty(); }));
  stopTray();
  ASSERT_TRUE(eventually([&] { return !routingWindow().empty(); })) << contents(errPath);
  EXPECT_TRUE(logged("the system tray went away: the status menu's items are in the windows' menus"));
}

TEST_F(TrayStatusItem, AnOpenStatusMenuStaysOpenThroughTheRefreshes) {
  ASSERT_TRUE(startTray());
  agent = spawn({VORLANE_BINARY}, env(), errPath);
  // The refresh runs once the engine has started.
  ASSERT_TRUE(eventually([&] { return logged("health: "); })) << contents(errPath);
  ASSERT_FALSE(logged("no system tray"));
  std::string icon;
  ASSERT_TRUE(eventually([&] {
    const auto windows = agentWindows();
    if (windows.size() != 1) return false;
    icon = *windows.begin();
    return true;
  })) << contents(errPath);

  // Right-click the icon, and rest the pointer on an item of the menu.
  const Geometry at = geometry(icon);
  xdotool("mousemove " + std::to_string(at.x + at.width / 2) + " " + std::to_string(at.y + at.height / 2) + " click 3");
  std::string menu;
  ASSERT_TRUE(eventually([&] {
    for (const auto& w : agentWindows())
      if (w != icon) menu = w;
    return !menu.empty();
  }));
  const Geometry shown = geometry(menu);
  xdotool("mousemove " + std::to_string(shown.x + shown.width / 2) + " " + std::to_string(shown.y + shown.height / 2));

  // Three refreshes of the status item pass.
  std::this_thread::sleep_for(3 * 2s + 1s);
  EXPECT_EQ(agentWindows(), (std::set<std::string>{icon, menu})) << "the status menu closed under the pointer";
  if (onPath("import")) {
    const auto shot = testing::screenshotPath("status-menu-open.png");
    EXPECT_EQ(std::system(("DISPLAY=" + x.display() + " import -window root '" + shot.string() + "'").c_str()), 0);
  } else if (onPath("xwd")) {
    const auto shot = testing::screenshotPath("status-menu-open.xwd");
    EXPECT_EQ(std::system(("xwd -silent -display " + x.display() + " -id " + menu + " -out '" + shot.string() + "'").c_str()), 0);
  }

  // The user closes it, and it opens again.
  xdotool("key Escape");
  ASSERT_TRUE(eventually([&] { return agentWindows().size() == 1; }));
  xdotool("mousemove " + std::to_string(at.x + at.width / 2) + " " + std::to_string(at.y + at.height / 2) + " click 3");
  EXPECT_TRUE(eventually([&] { return agentWindows().size() == 2; }));
  xdotool("key Escape");
}

// A left click, the first thing a person tries, opens the status menu; a double click
// leaves it open, once.
TEST_F(TrayStatusItem, ALeftClickOpensTheMenuAndADoubleClickLeavesItOpen) {
  ASSERT_TRUE(startTray());
  agent = spawn({VORLANE_BINARY}, env(), errPath);
  ASSERT_TRUE(eventually([&] { return logged("health: "); })) << contents(errPath);
  const std::string icon = statusIcon();
  ASSERT_FALSE(icon.empty()) << contents(errPath);

  clickOn(icon, "click 1");
  ASSERT_TRUE(eventually([&] { return agentWindows().size() == 2; })) << "a left click opened no menu";
  xdotool("key Escape");
  ASSERT_TRUE(eventually([&] { return agentWindows().size() == 1; }));

  clickOn(icon, "click --repeat 2 --delay 80 1");
  ASSERT_TRUE(eventually([&] { return agentWindows().size() == 2; })) << "a double click opened no menu";
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(agentWindows().size(), 2u) << "the menu a double click opened did not stay open";
  xdotool("key Escape");
}

// A chain named at great length (419 characters) leaves the status menu well within
// the screen: the name is cut in its middle rather than the menu stretched across the
// screen and cut at its edge.
TEST_F(TrayStatusItem, ALongChainNameLeavesTheStatusMenuWithinTheScreen) {
  std::string name = "Choir Left ";
  while (name.size() < 413) name += "Very Long Chain Name ";
  name = name.substr(0, 413) + " Final";
  std::filesystem::create_directories(Config::filePath().parent_path());
  std::ofstream(Config::filePath()) << R"({"chains": [{"name": ")" << name
                                    << R"(", "deviceUID": "sim.console.32x32", "plugin": "Equator2",
      "source": {"kind": "midi", "sources": ["Sim Keyboard"]}, "outputChannels": [1, 2]}]})";
  ASSERT_TRUE(startTray());
  agent = spawn({VORLANE_BINARY}, env(), errPath);
  ASSERT_TRUE(eventually([&] { return logged("health: Running"); })) << contents(errPath);
  const std::string icon = statusIcon();
  ASSERT_FALSE(icon.empty()) << contents(errPath);

  clickOn(icon, "click 1");
  std::string menu;
  ASSERT_TRUE(eventually([&] {
    for (const auto& w : agentWindows())
      if (w != icon) menu = w;
    return !menu.empty();
  }));
  std::this_thread::sleep_for(500ms);
  EXPECT_LT(geometry(menu).width, 1280 * 3 / 4);  // the display is 1280 wide
  EXPECT_TRUE(x.screenshot(testing::screenshotPath("status-menu-long-chain-name.xwd"), menu));
  xdotool("key Escape");
  EXPECT_TRUE(eventually([&] { return agentWindows().size() == 1; }));
}

// The icon as a person sees it in a dark panel and in a light one.
TEST_F(TrayStatusItem, TheIconOnADarkAndOnALightPanel) {
  if (!onPath("xwd")) GTEST_SKIP() << "no xwd here";
  for (const auto& [tint, name] : {std::pair{"0x202020", "status-icon-dark-panel.xwd"},
                                   std::pair{"0xF0F0F0", "status-icon-light-panel.xwd"}}) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(startTray(tint));
    agent = spawn({VORLANE_BINARY}, env(), errPath);
    ASSERT_TRUE(eventually([&] { return logged("health: "); })) << contents(errPath);
    ASSERT_FALSE(statusIcon().empty()) << contents(errPath);
    std::this_thread::sleep_for(500ms);
    EXPECT_TRUE(x.screenshot(testing::screenshotPath(name)));
    testing::endProcess(agent);
    agent = -1;
    stopTray();
    std::filesystem::remove(errPath);
  }
}

// With no file manager to open (no session bus, no launcher on the path), "Reveal
// Config in File Manager" gives an alert with the file's path.
TEST_F(TrayStatusItem, RevealConfigWithNoFileManagerShowsThePath) {
  ASSERT_TRUE(startTray());
  auto without = env();
  without.push_back("PATH=" + (home.path() / "no-programs").string());
  agent = spawn({VORLANE_BINARY}, without, errPath);
  ASSERT_TRUE(eventually([&] { return logged("health: "); })) << contents(errPath);
  const std::string icon = statusIcon();
  ASSERT_FALSE(icon.empty()) << contents(errPath);

  // From the bottom of the menu: "Quit", "Check for Updates…", then this item.
  clickOn(icon, "click 1");
  ASSERT_TRUE(eventually([&] { return agentWindows().size() == 2; }));
  xdotool("key Up Up Up Return");
  std::string alert;
  ASSERT_TRUE(eventually([&] {
    for (const auto& w : agentWindows())
      if (w != icon && geometry(w).width > 200) alert = w;
    return !alert.empty();
  })) << contents(errPath);
  std::this_thread::sleep_for(500ms);
  EXPECT_TRUE(x.screenshot(testing::screenshotPath("reveal-config-no-file-manager.xwd")));
  xdotool("key Escape");
  EXPECT_TRUE(eventually([&] { return agentWindows().size() == 1; }));
}

// "Hide" hides the agent's windows, not the tray icon, which is a window of the agent too.
TEST_F(TrayStatusItem, HidingTheWindowsLeavesTheStatusItem) {
  ASSERT_TRUE(startTray());
  agent = spawn({VORLANE_BINARY, "--window"}, env(), errPath);
  ASSERT_TRUE(eventually([&] { return agentWindows().size() == 2 && !routingWindow().empty(); })) << contents(errPath);
  const std::string window = routingWindow();
  auto icon = agentWindows();
  icon.erase(window);
  ASSERT_TRUE(press(window, "ctrl+h", [&] { return routingWindow().empty(); }));
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(agentWindows(), icon);
}

}  // namespace
}  // namespace vorlane
