#include "ui/agent/desktop_display.h"

#include <QLibraryInfo>
#include <QString>
#include <QStringList>
#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <vector>

#include "platform/display_probe.h"

namespace vorlane::ui {
namespace {

std::string variable(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// The folders Qt looks for plug-ins in: its own and those of QT_PLUGIN_PATH.
std::vector<std::filesystem::path> pluginFolders() {
  std::vector<std::filesystem::path> out{QLibraryInfo::path(QLibraryInfo::PluginsPath).toStdString()};
  for (const auto& folder : QString::fromStdString(variable("QT_PLUGIN_PATH")).split(':', Qt::SkipEmptyParts))
    out.emplace_back(folder.toStdString());
  return out;
}

bool waylandPluginInstalled() {
  for (const auto& folder : pluginFolders()) {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder / "platforms", error))
      if (entry.path().filename().string().rfind("libqwayland", 0) == 0) return true;
  }
  return false;
}

// Why the platform `name` does not open; empty when it does, with the X probe's
// connection left in `held`.
std::string whyNot(const std::string& name, const DesktopDisplay::Probes& probes,
                   const std::optional<std::string>& xDisplay, platform::files::Descriptor& held) {
  if (name == "xcb") return probes.x11(xDisplay, held);
  if (!probes.waylandPluginInstalled())
    return platform::waylandDisplayLabel() + ": no Wayland platform plug-in is installed";
  return probes.wayland();
}

// The platforms Qt 6 tries when none is named, in its order: Wayland in a Wayland
// session (WAYLAND_DISPLAY set, even empty, or XDG_SESSION_TYPE=wayland, when the
// Wayland library connects to wayland-0), then X where "-display" or DISPLAY names a
// display.
std::vector<std::string> defaultPlatforms(const std::optional<std::string>& xDisplay) {
  std::vector<std::string> names;
  if (std::getenv("WAYLAND_DISPLAY") || variable("XDG_SESSION_TYPE") == "wayland") names.emplace_back("wayland");
  if (xDisplay || !variable("DISPLAY").empty()) names.emplace_back("xcb");
  return names;
}

bool isSwitch(std::string_view argument, std::string_view name) {
  // Qt takes "--name" as "-name".
  if (argument.rfind("--", 0) == 0) argument.remove_prefix(1);
  return argument == name;
}

DesktopDisplay cannotOpen(const std::vector<std::string>& problems) {
  DesktopDisplay d;
  d.problem = "cannot open the display";
  for (size_t i = 0; i < problems.size(); ++i) d.problem += (i ? "; " : ": ") + problems[i];
  return d;
}

}  // namespace

DesktopDisplay::QtArguments DesktopDisplay::qtArgumentsIn(const std::vector<std::string>& arguments) {
  QtArguments found;
  // Qt's application first takes its own switches with their values; "-geometry",
  // "-title" and "-icon" only while the platform named so far is xcb (Qt 6.4's
  // default outside a Wayland session).
  const std::string named = variable("QT_QPA_PLATFORM");
  // (The platform's name is compared as Qt compares it here, in its case.)
  const auto xcbSoFar = [&] {
    if (found.platform) return found.platform->rfind("xcb", 0) == 0;
    if (!named.empty()) return named.rfind("xcb", 0) == 0;
    return variable("XDG_SESSION_TYPE") != "wayland";
  };
  std::vector<std::string> rest;
  for (size_t i = 0; i < arguments.size(); ++i) {
    const std::string& a = arguments[i];
    if (a.empty() || a[0] != '-') {
      rest.push_back(a);
      continue;
    }
    const bool xcb = xcbSoFar();
    const bool takesValue = isSwitch(a, "-platformpluginpath") || isSwitch(a, "-platformtheme") ||
                            isSwitch(a, "-qwindowgeometry") || isSwitch(a, "-qwindowtitle") ||
                            isSwitch(a, "-qwindowicon") ||
                            (xcb && (isSwitch(a, "-geometry") || isSwitch(a, "-title") || isSwitch(a, "-icon")));
    if (isSwitch(a, "-platform")) {
      if (++i < arguments.size()) found.platform = arguments[i];
    } else if (takesValue) {
      ++i;
    } else {
      rest.push_back(a);
    }
  }
  // Then its xcb plug-in takes "-display NAME" from what is left, when a name follows.
  for (size_t i = 0; i + 1 < rest.size(); ++i) {
    if (isSwitch(rest[i], "-display")) {
      found.display = rest[++i];
    } else if (isSwitch(rest[i], "-name") || isSwitch(rest[i], "-visual")) {
      ++i;
    }
  }
  if (found.display && found.display->empty()) found.display.reset();
  return found;
}

std::vector<std::string> DesktopDisplay::argumentsForQt(const std::vector<std::string>& argv) const {
  std::vector<std::string> out;
  if (!argv.empty()) out.push_back(argv.front());
  if (platform) {
    out.emplace_back("-platform");
    out.push_back(*platform);
  }
  if (!argv.empty()) out.insert(out.end(), argv.begin() + 1, argv.end());
  return out;
}

DesktopDisplay::Probes DesktopDisplay::systemProbes() {
  return {[](const std::optional<std::string>& display, platform::files::Descriptor& held) {
            if (display)
              return platform::whyX11DisplayFails(*display, "-display " + *display, platform::kDisplayAnswerLimit,
                                                  &held);
            return platform::whyX11DisplayFails(platform::kDisplayAnswerLimit, &held);
          },
          [] { return platform::whyWaylandDisplayFails(); }, waylandPluginInstalled};
}

DesktopDisplay DesktopDisplay::probe(const Probes& probes, const std::vector<std::string>& arguments) {
  std::vector<std::string> problems;
  platform::files::Descriptor held;
  const auto opened = [&held](std::optional<std::string> platform) {
    DesktopDisplay d{true, std::move(platform), {}};
    d.probeConnection = std::move(held);
    return d;
  };
  const QtArguments qt = qtArgumentsIn(arguments);
  // "-platform" names the platform in place of QT_QPA_PLATFORM.
  const std::string chosen = qt.platform.value_or(variable("QT_QPA_PLATFORM"));
  if (!chosen.empty()) {
    // Qt tries the platforms of a list in order; "name:options" passes options to one.
    // It finds a platform's plug-in by its name in any case ("XCB", "Wayland").
    std::vector<std::string> names;
    for (const auto& entry : QString::fromStdString(chosen).split(';', Qt::SkipEmptyParts)) {
      const std::string name = entry.section(':', 0, 0).toLower().toStdString();
      if (name != "xcb" && name.rfind("wayland", 0) != 0) return {true, std::nullopt, {}};
      names.push_back(name);
    }
    for (const auto& name : names) {
      problems.push_back(whyNot(name, probes, qt.display, held));
      if (problems.back().empty()) return opened(std::nullopt);
    }
    if (!names.empty()) return cannotOpen(problems);
  }
  for (const auto& name : defaultPlatforms(qt.display)) {
    problems.push_back(whyNot(name, probes, qt.display, held));
    if (problems.back().empty()) return opened(name);
  }
  if (problems.empty()) return {false, std::nullopt, "no display to connect to"};
  return cannotOpen(problems);
}

}  // namespace vorlane::ui
