// Whether the agent's windows get a display: the platform Qt would open is tried
// first, and one that does not open (or whose plug-in is missing) means no display.
#include <gtest/gtest.h>

#include "platform/display_probe.h"
#include "support/scoped_env.h"
#include "ui/agent/desktop_display.h"

namespace vorlane::ui {
namespace {

using vorlane::testing::ScopedEnv;

struct DisplaySession {
  std::optional<std::string> display, wayland, platform;
};

struct ProbeAnswers {
  std::string x11, wayland;  // what each probe says
  bool plugin = false;
};

DesktopDisplay probeIn(const DisplaySession& s, const ProbeAnswers& t) {
  ScopedEnv d("DISPLAY", s.display), w("WAYLAND_DISPLAY", s.wayland), p("QT_QPA_PLATFORM", s.platform);
  return DesktopDisplay::probe({[&] { return t.x11; }, [&] { return t.wayland; }, [&] { return t.plugin; }});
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

TEST(DesktopDisplay, AnXDisplayWithNoServerDoesNotOpen) {
  // A display number no server has: no socket file for it, nothing listening on TCP.
  ScopedEnv d("DISPLAY", ":987");
  const std::string why = platform::whyX11DisplayFails();
  EXPECT_NE(why.find("DISPLAY=:987: "), std::string::npos) << why;
}

}  // namespace
}  // namespace vorlane::ui
