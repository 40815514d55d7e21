#include "ui/agent/desktop_display.h"

#include <QLibraryInfo>
#include <QString>
#include <QStringList>
#include <cstdlib>
#include <filesystem>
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
std::string whyNot(const std::string& name, const DesktopDisplay::Probes& probes, platform::files::Descriptor& held) {
  if (name == "xcb") return probes.x11(held);
  if (!probes.waylandPluginInstalled())
    return platform::waylandDisplayLabel() + ": no Wayland platform plug-in is installed";
  return probes.wayland();
}

// The platforms Qt 6 tries when none is named, in its order: Wayland in a Wayland
// session (WAYLAND_DISPLAY set, even empty, or XDG_SESSION_TYPE=wayland, when the
// Wayland library connects to wayland-0), then X where DISPLAY names a display.
std::vector<std::string> defaultPlatforms() {
  std::vector<std::string> names;
  if (std::getenv("WAYLAND_DISPLAY") || variable("XDG_SESSION_TYPE") == "wayland") names.emplace_back("wayland");
  if (!variable("DISPLAY").empty()) names.emplace_back("xcb");
  return names;
}

DesktopDisplay cannotOpen(const std::vector<std::string>& problems) {
  DesktopDisplay d;
  d.problem = "cannot open the display";
  for (size_t i = 0; i < problems.size(); ++i) d.problem += (i ? "; " : ": ") + problems[i];
  return d;
}

}  // namespace

DesktopDisplay::Probes DesktopDisplay::systemProbes() {
  return {[](platform::files::Descriptor& held) {
            return platform::whyX11DisplayFails(platform::kDisplayAnswerLimit, &held);
          },
          [] { return platform::whyWaylandDisplayFails(); }, waylandPluginInstalled};
}

DesktopDisplay DesktopDisplay::probe(const Probes& probes) {
  std::vector<std::string> problems;
  platform::files::Descriptor held;
  const auto opened = [&held](std::optional<std::string> platform) {
    DesktopDisplay d{true, std::move(platform), {}};
    d.probeConnection = std::move(held);
    return d;
  };
  const std::string chosen = variable("QT_QPA_PLATFORM");
  if (!chosen.empty()) {
    // Qt tries the platforms of a list in order; "name:options" passes options to one.
    std::vector<std::string> names;
    for (const auto& entry : QString::fromStdString(chosen).split(';', Qt::SkipEmptyParts)) {
      const std::string name = entry.section(':', 0, 0).toStdString();
      if (name != "xcb" && name.rfind("wayland", 0) != 0) return {true, std::nullopt, {}};
      names.push_back(name);
    }
    for (const auto& name : names) {
      problems.push_back(whyNot(name, probes, held));
      if (problems.back().empty()) return opened(std::nullopt);
    }
    if (!names.empty()) return cannotOpen(problems);
  }
  for (const auto& name : defaultPlatforms()) {
    problems.push_back(whyNot(name, probes, held));
    if (problems.back().empty()) return opened(name);
  }
  if (problems.empty()) return {false, std::nullopt, "no display to connect to"};
  return cannotOpen(problems);
}

}  // namespace vorlane::ui
