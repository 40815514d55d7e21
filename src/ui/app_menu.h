#pragma once

#include <QString>
#include <functional>

class QMainWindow;

namespace vorlane::ui {

class AlertPresenter;

// The routing window's application menu: on Linux a menu bar on the window itself,
// titled with the process name, and a "Window" menu.
namespace AppMenu {

struct Actions {
  std::function<void()> quit;     // the agent's own termination; none: leave Qt's event loop
  AlertPresenter* alerts = nullptr;  // shows the about panel; none: the Qt dialogs
};

// The name the menus show ("About " followed by it, …): the application's name.
QString processName();
// Fills `window`'s menu bar, once: a window that has the menus keeps them.
void install(QMainWindow& window, const Actions& actions);

}  // namespace AppMenu
}  // namespace vorlane::ui
