#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/files.h"

namespace vorlane::ui {

// Whether the agent's windows have a display: the one Qt's platform plug-in would
// open, tried before the application is made, since Qt ends the process when its
// platform cannot connect. An explicit platform other than xcb or wayland (in any
// case, as Qt finds its plug-ins) is left to Qt.
struct DesktopDisplay {
  bool usable = false;
  std::optional<std::string> platform;  // the platform that opened, for Qt, when none was named explicitly
  std::string problem;                  // why not usable
  // The probe's own connection to the X display that opened, for the caller to close
  // once Qt has opened its own: closing it first would leave a server whose only
  // client it was resetting just as Qt connects.
  platform::files::Descriptor probeConnection;

  // What Qt takes from its own arguments that decides the display: the platform
  // ("-platform NAME", which overrides QT_QPA_PLATFORM) and the X display ("-display
  // NAME", which its xcb plug-in takes in place of DISPLAY), each the last one given,
  // read as Qt reads them ("--platform" too; a switch's value taken whatever it is).
  // An empty display name is none: the X library then takes DISPLAY.
  struct QtArguments {
    std::optional<std::string> platform, display;
  };
  // `arguments` without the program's path, as Qt will be given them.
  static QtArguments qtArgumentsIn(const std::vector<std::string>& arguments);

  // The arguments Qt is given, from `argv` as the launch has it (the program's path
  // first): with the platform that opened, when there is one, named by a "-platform"
  // right after the program's path, where no switch of the launch's own ("-platform"
  // or "-display" as the last argument) can take it for its value.
  std::vector<std::string> argumentsForQt(const std::vector<std::string>& argv) const;

  // How each platform is tried: the empty text when it opened, else why not. The X
  // probe is given the display named by "-display" (none: DISPLAY), and leaves its
  // connection in the descriptor it is given when the display opened.
  struct Probes {
    std::function<std::string(const std::optional<std::string>& display, platform::files::Descriptor&)> x11;
    std::function<std::string()> wayland;
    std::function<bool()> waylandPluginInstalled;
  };
  static Probes systemProbes();

  // From Qt's own arguments in `arguments` (as `qtArgumentsIn` reads them), DISPLAY,
  // WAYLAND_DISPLAY, XDG_SESSION_TYPE and QT_QPA_PLATFORM. Each display is given a few
  // seconds to answer (`platform::kDisplayAnswerLimit`).
  static DesktopDisplay probe(const Probes& probes = systemProbes(), const std::vector<std::string>& arguments = {});
};

}  // namespace vorlane::ui
