// Whether the agent's windows get a display: the platform Qt would open is tried
// first, and one that does not open (or whose plug-in is missing) means no display.
#include <gtest/gtest.h>

#include <algorithm>

#include "platform/display_probe.h"
#include "support/display_servers.h"
#include "support/scoped_env.h"
#include "support/temp_home.h"
#include "support/wait_until.h"
#include "ui/agent/desktop_display.h"

namespace vorlane::ui {
namespace {

using vorlane::testing::ScopedEnv;

struct DisplaySession {
  std::optional<std::string> display, wayland, platform, sessionType;
};

struct ProbeAnswers {
  std::string x11, wayland;  // what each probe says
  bool plugin = false;
};

DesktopDisplay probeIn(const DisplaySession& s, const ProbeAnswers& t) {
  ScopedEnv d("DISPLAY", s.display), w("WAYLAND_DISPLAY", s.wayland), p("QT_QPA_PLATFORM", s.platform),
      type("XDG_SESSION_TYPE", s.sessionType);
  return DesktopDisplay::probe({[&](const std::optional<std::string>&, platform::files::Descriptor&) { return t.x11; },
                                [&] { return t.wayland; }, [&] { return t.plugin; }});
}

TEST(DesktopDisplay, ThePlatformQtWouldOpenIsTriedFirst) {
  struct Case {
    const char* name;
    DisplaySession session;
    ProbeAnswers tried;
    bool usable;
    std::optional<std::string> platform;
    std::string problem;
  };
  const std::string gone = "DISPLAY=:98: the connection failed";
  const std::vector<Case> cases{
      {"nothing", {}, {}, false, std::nullopt, "no display to connect to"},
      {"X opens", {":0"}, {"", "", false}, true, "xcb", ""},
      {"X gone", {":98"}, {gone, "", false}, false, std::nullopt, "cannot open the display: " + gone},
      {"Wayland without a plug-in",
       {std::nullopt, "wayland-0"},
       {"", "", false},
       false,
       std::nullopt,
       "cannot open the display: WAYLAND_DISPLAY=wayland-0: no Wayland platform plug-in is installed"},
      {"Wayland", {std::nullopt, "wayland-0"}, {"", "", true}, true, "wayland", ""},
      {"X gone, Wayland opens", {":98", "wayland-0"}, {gone, "", true}, true, "wayland", ""},
      // Qt 6 puts Wayland before X in a Wayland session.
      {"both open", {":0", "wayland-0"}, {"", "", true}, true, "wayland", ""},
      {"both open, Wayland session", {":0", "wayland-0", std::nullopt, "wayland"}, {"", "", true}, true, "wayland", ""},
      {"an X session", {":0", std::nullopt, std::nullopt, "x11"}, {"", "", true}, true, "xcb", ""},
      {"the session type alone", {":0", std::nullopt, std::nullopt, "wayland"}, {"", "", true}, true, "wayland", ""},
      {"Wayland fails, X opens", {":0", "wayland-1"}, {"", "WAYLAND_DISPLAY=wayland-1: gone", true}, true, "xcb", ""},
      {"no plug-in, X opens", {":0", "wayland-0"}, {"", "", false}, true, "xcb", ""},
      {"both fail",
       {":98", "wayland-1"},
       {gone, "WAYLAND_DISPLAY=wayland-1: gone", true},
       false,
       std::nullopt,
       "cannot open the display: WAYLAND_DISPLAY=wayland-1: gone; " + gone},
      {"explicit xcb, gone",
       {":98", std::nullopt, "xcb"},
       {gone, "", false},
       false,
       std::nullopt,
       "cannot open the display: " + gone},
      {"explicit xcb", {":0", std::nullopt, "xcb"}, {"", "", false}, true, std::nullopt, ""},
      {"explicit list", {":98", "w", "wayland;xcb"}, {gone, "", true}, true, std::nullopt, ""},
      {"left to Qt", {std::nullopt, std::nullopt, "offscreen"}, {gone, "x", false}, true, std::nullopt, ""},
      {"a list with another", {":98", std::nullopt, "xcb;vnc"}, {gone, "", false}, true, std::nullopt, ""},
  };
  for (const auto& c : cases) {
    const auto d = probeIn(c.session, c.tried);
    EXPECT_EQ(d.usable, c.usable) << c.name;
    EXPECT_EQ(d.platform, c.platform) << c.name;
    EXPECT_EQ(d.problem, c.problem) << c.name;
  }
}

// Qt takes "-platform" in place of QT_QPA_PLATFORM, and its xcb plug-in "-display" in
// place of DISPLAY: the display tried is the one Qt will open, or Qt would end the
// process where it cannot connect.
TEST(DesktopDisplay, QtsOwnSwitchesChooseThePlatformAndTheXDisplayTried) {
  struct Case {
    const char* name;
    std::optional<std::string> display, platform;  // DISPLAY, QT_QPA_PLATFORM
    std::vector<std::string> arguments;
    bool usable;
    std::optional<std::string> platformChosen;  // what the agent hands Qt
    std::string problem;
    std::vector<std::string> tried;  // the X displays tried, as their texts name them
  };
  const std::vector<Case> cases{
      {"-display gone", ":0", {}, {"-display", ":98"}, false, {}, "cannot open the display: -display :98: gone",
       {"-display :98"}},
      {"--display gone", ":0", {}, {"--window", "--display", ":98"}, false, {},
       "cannot open the display: -display :98: gone", {"-display :98"}},
      {"-display without DISPLAY", {}, {}, {"-display", ":0"}, true, "xcb", "", {"-display :0"}},
      {"-display over DISPLAY", ":98", {}, {"-display", ":0"}, true, "xcb", "", {"-display :0"}},
      {"the last -display", ":98", {}, {"-display", ":98", "-display", ":0"}, true, "xcb", "", {"-display :0"}},
      {"an empty -display", ":0", {}, {"-display", ""}, true, "xcb", "", {"DISPLAY=:0"}},
      {"-display without a name", ":0", {}, {"-display"}, true, "xcb", "", {"DISPLAY=:0"}},
      {"-title takes its value", ":0", {}, {"-title", "-display", ":98"}, true, "xcb", "", {"DISPLAY=:0"}},
      {"-platform over QT_QPA_PLATFORM", ":98", "offscreen", {"-platform", "xcb"}, false, {},
       "cannot open the display: DISPLAY=:98: gone", {"DISPLAY=:98"}},
      {"--platform xcb", ":0", {}, {"--platform", "xcb"}, true, {}, "", {"DISPLAY=:0"}},
      {"-platform xcb with -display", ":0", "offscreen", {"-display", ":98", "-platform", "xcb"}, false, {},
       "cannot open the display: -display :98: gone", {"-display :98"}},
      {"-platform left to Qt", ":98", "xcb", {"-platform", "offscreen"}, true, {}, "", {}},
      // Qt finds a platform's plug-in by its name in any case.
      {"-platform XCB", ":98", {}, {"-platform", "XCB"}, false, {}, "cannot open the display: DISPLAY=:98: gone",
       {"DISPLAY=:98"}},
      {"QT_QPA_PLATFORM=Xcb", ":98", "Xcb", {}, false, {}, "cannot open the display: DISPLAY=:98: gone",
       {"DISPLAY=:98"}},
      {"-platform Wayland", ":0", {}, {"-platform", "Wayland"}, false, {}, "cannot open the display: no Wayland", {}},
      {"-platform XCB;Wayland", ":98", {}, {"-platform", "XCB;Wayland"}, false, {},
       "cannot open the display: DISPLAY=:98: gone; no Wayland", {"DISPLAY=:98"}},
      // Without its value Qt ignores the switch, and so does the probe.
      {"-platform without a name", ":0", {}, {"-platform"}, true, "xcb", "", {"DISPLAY=:0"}},
      {"-platform without a name, -display", ":0", {}, {"-display", ":0", "-platform"}, true, "xcb", "",
       {"-display :0"}},
  };
  for (const auto& c : cases) {
    ScopedEnv d("DISPLAY", c.display), w("WAYLAND_DISPLAY", std::nullopt), p("QT_QPA_PLATFORM", c.platform),
        type("XDG_SESSION_TYPE", std::nullopt);
    std::vector<std::string> tried;
    const auto x11 = [&](const std::optional<std::string>& named, platform::files::Descriptor&) {
      const std::string name = named.value_or(c.display.value_or(""));
      tried.push_back(named ? "-display " + name : "DISPLAY=" + name);
      return name == ":0" ? std::string() : tried.back() + ": gone";
    };
    const auto dd = DesktopDisplay::probe({x11, [] { return std::string("no Wayland"); }, [] { return true; }},
                                          c.arguments);
    EXPECT_EQ(dd.usable, c.usable) << c.name;
    EXPECT_EQ(dd.platform, c.platformChosen) << c.name;
    EXPECT_EQ(dd.problem, c.problem) << c.name;
    EXPECT_EQ(tried, c.tried) << c.name;
    // What Qt is given names the platform that opened, whatever the launch's own
    // arguments end with, and keeps those arguments.
    std::vector<std::string> argv{"/bin/vorlane"};
    argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
    const std::vector<std::string> forQt = dd.argumentsForQt(argv);
    EXPECT_EQ(DesktopDisplay::qtArgumentsIn({forQt.begin() + 1, forQt.end()}).platform,
              c.platformChosen ? c.platformChosen : DesktopDisplay::qtArgumentsIn(c.arguments).platform)
        << c.name;
    EXPECT_EQ(forQt.front(), "/bin/vorlane") << c.name;
    EXPECT_TRUE(std::equal(c.arguments.rbegin(), c.arguments.rend(), forQt.rbegin())) << c.name;
  }
}

// The display "-display" names is the one connected to, and named so when it fails.
TEST(DesktopDisplay, TheXDisplayNamedOnTheCommandLineIsTheOneTried) {
  vorlane::testing::FakeXServer server(true, vorlane::testing::Manner::answers,
                                       [](const std::string&) { return vorlane::testing::xSuccess(1); });
  ScopedEnv x("DISPLAY", ":987"), p("QT_QPA_PLATFORM", std::nullopt), w("WAYLAND_DISPLAY", std::nullopt),
      type("XDG_SESSION_TYPE", std::nullopt);
  auto opened = DesktopDisplay::probe(DesktopDisplay::systemProbes(), {"-display", server.display()});
  EXPECT_TRUE(opened.usable) << opened.problem;
  EXPECT_EQ(opened.platform, "xcb");
  EXPECT_TRUE(opened.probeConnection);

  ScopedEnv live("DISPLAY", server.display());
  const auto gone = DesktopDisplay::probe(DesktopDisplay::systemProbes(), {"-display", ":987"});
  EXPECT_FALSE(gone.usable);
  EXPECT_EQ(gone.problem.rfind("cannot open the display: -display :987: ", 0), 0u) << gone.problem;
}

// A compositor that takes the connection and never answers does not open, and the
// probe says so within its limit (Qt's Wayland plug-in would wait for it for ever).
TEST(DesktopDisplay, AWaylandDisplayThatNeverAnswersDoesNotOpen) {
  vorlane::testing::TempHome home;
  vorlane::testing::FakeWaylandCompositor compositor(home.path() / "wayland-x", vorlane::testing::Manner::silent);
  ScopedEnv runtime("XDG_RUNTIME_DIR", home.path().string()), w("WAYLAND_DISPLAY", "wayland-x"),
      x("DISPLAY", std::nullopt), p("QT_QPA_PLATFORM", std::nullopt), type("XDG_SESSION_TYPE", std::nullopt);
  auto probes = DesktopDisplay::systemProbes();
  probes.waylandPluginInstalled = [] { return true; };
  const auto d = DesktopDisplay::probe(probes);
  EXPECT_FALSE(d.usable);
  EXPECT_EQ(d.problem, "cannot open the display: WAYLAND_DISPLAY=wayland-x: no answer within 3 s");
}

// With only the session type, the Wayland library's own default display is tried.
TEST(DesktopDisplay, AWaylandSessionWithoutItsVariableTriesWayland0) {
  vorlane::testing::TempHome home;
  vorlane::testing::FakeWaylandCompositor compositor(home.path() / "wayland-0", vorlane::testing::Manner::answers);
  ScopedEnv runtime("XDG_RUNTIME_DIR", home.path().string()), w("WAYLAND_DISPLAY", std::nullopt),
      type("XDG_SESSION_TYPE", "wayland"), x("DISPLAY", ":98"), p("QT_QPA_PLATFORM", std::nullopt);
  auto probes = DesktopDisplay::systemProbes();
  probes.waylandPluginInstalled = [] { return true; };
  const auto d = DesktopDisplay::probe(probes);
  EXPECT_TRUE(d.usable) << d.problem;
  EXPECT_EQ(d.platform, "wayland");
}

// The X probe's connection comes back with the display, for the agent to close once
// Qt's own is up, whether X was named or chosen.
TEST(DesktopDisplay, TheXProbesConnectionIsHandedToTheCaller) {
  vorlane::testing::FakeXServer server(true, vorlane::testing::Manner::answers,
                                       [](const std::string&) { return vorlane::testing::xSuccess(1); });
  for (const std::optional<std::string>& platform : {std::optional<std::string>(), std::optional<std::string>("xcb")}) {
    ScopedEnv x("DISPLAY", server.display()), p("QT_QPA_PLATFORM", platform), w("WAYLAND_DISPLAY", std::nullopt),
        type("XDG_SESSION_TYPE", std::nullopt);
    auto d = DesktopDisplay::probe();
    EXPECT_TRUE(d.usable) << d.problem;
    EXPECT_TRUE(d.probeConnection) << platform.value_or("chosen");
    EXPECT_EQ(server.clientsConnected(), 1u);
    d.probeConnection = {};
    EXPECT_TRUE(WAIT_UNTIL(server.clientsConnected() == 0));
  }
}

TEST(DesktopDisplay, AnXDisplayWithNoServerDoesNotOpen) {
  // A display number no server has: no socket file for it, nothing listening on TCP.
  ScopedEnv d("DISPLAY", ":987");
  const std::string why = platform::whyX11DisplayFails();
  EXPECT_NE(why.find("DISPLAY=:987: "), std::string::npos) << why;
}

}  // namespace
}  // namespace vorlane::ui
