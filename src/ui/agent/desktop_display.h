#pragma once

#include <functional>
#include <optional>
#include <string>

#include "platform/files.h"

namespace vorlane::ui {

// Whether the agent's windows have a display: the one Qt's platform plug-in would
// open, tried before the application is made, since Qt ends the process when its
// platform cannot connect. An explicit `QT_QPA_PLATFORM` other than xcb or wayland is
// left to Qt.
struct DesktopDisplay {
  bool usable = false;
  std::optional<std::string> platform;  // the platform that opened, for Qt, when none was named explicitly
  std::string problem;                  // why not usable
  // The probe's own connection to the X display that opened, for the caller to close
  // once Qt has opened its own: closing it first would leave a server whose only
  // client it was resetting just as Qt connects.
  platform::files::Descriptor probeConnection;

  // How each platform is tried: the empty text when it opened, else why not. The X
  // probe leaves its connection in the descriptor it is given when the display opened.
  struct Probes {
    std::function<std::string(platform::files::Descriptor&)> x11;
    std::function<std::string()> wayland;
    std::function<bool()> waylandPluginInstalled;
  };
  static Probes systemProbes();

  // From DISPLAY, WAYLAND_DISPLAY, XDG_SESSION_TYPE and QT_QPA_PLATFORM. Each
  // display is given a few seconds to answer (`platform::kDisplayAnswerLimit`).
  static DesktopDisplay probe(const Probes& probes = systemProbes());
};

}  // namespace vorlane::ui
