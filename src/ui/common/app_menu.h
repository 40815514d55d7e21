#pragma once

#include <QString>
#include <functional>
#include <vector>

#include "ui/common/plain_menu.h"

class QMainWindow;
class QMenuBar;
class QWidget;

namespace vorlane::ui {

class AlertPresenter;

// The agent windows' application menu: on Linux a menu bar on each window itself (the
// routing window and the "Plugins" window alike), titled with the process name, and a
// "Window" menu that acts on the window whose menu bar it is and lists the open ones.
namespace AppMenu {

struct Actions {
  std::function<void()> quit;     // the agent's own termination; none: leave Qt's event loop
  AlertPresenter* alerts = nullptr;  // shows the about panel; none: the Qt dialogs
  // Items shown between "About" and "Hide" as the menu opens; none or empty: none.
  // While no tray shows the status item, its menu's items are reached from here.
  std::function<std::vector<PlainMenu::Item>()> statusItems;
};

// The name the menus show ("About " followed by it, …): the application's name.
QString processName();
// Fills `window`'s menu bar, once: a window that has the menus keeps them.
void install(QMainWindow& window, const Actions& actions);
// Fills `bar`, the menu bar of the window `holder`, once.
void install(QMenuBar& bar, QWidget& holder, const Actions& actions);

}  // namespace AppMenu
}  // namespace vorlane::ui
