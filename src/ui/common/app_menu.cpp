#include "ui/common/app_menu.h"

#include <QAction>
#include <QApplication>
#include <QMainWindow>
#include <QMenuBar>
#include <QPointer>
#include <QTimer>
#include <QWindow>
#include <QWidget>
#include <memory>

#include "ui/common/alert.h"

#ifndef VORLANE_VERSION
#define VORLANE_VERSION "?"
#endif

namespace vorlane::ui::AppMenu {

namespace {

// Marks the windows that carry this menu: the agent's own, which the "Window" menu lists.
constexpr const char* kAgentWindow = "vorlaneAgentWindow";

QAction* add(QMenu* menu, const QString& title, Qt::Key key, std::function<void()> run) {
  QAction* action = menu->addAction(title);
  if (key != Qt::Key_unknown) action->setShortcut(QKeySequence(Qt::CTRL | key));
  QObject::connect(action, &QAction::triggered, action, [run = std::move(run)] { run(); });
  return action;
}

// Items put into a menu as it opens, taken out again before the next opening.
using Inserted = std::shared_ptr<std::vector<QPointer<QAction>>>;

// Out of `menu` at once, deleted later: one of them may still be running, waiting in
// an alert.
void takeOut(QMenu& menu, const Inserted& inserted) {
  for (const auto& action : *inserted) {
    if (!action) continue;
    menu.removeAction(action);
    action->deleteLater();
  }
  inserted->clear();
}

// Puts `items` into `menu` before `before` (none: at the end), to be taken out again.
void insert(const Inserted& inserted, QMenu& menu, const std::vector<PlainMenu::Item>& items, QAction* before = nullptr) {
  for (QAction* a : PlainMenu::insert(menu, items, before)) inserted->push_back(a);
}

// The agent's windows that are open, in the order they were first shown.
std::vector<QWidget*> openWindows() {
  std::vector<QWidget*> out;
  const auto agentWidgets = QApplication::topLevelWidgets();
  for (QWindow* window : QGuiApplication::topLevelWindows())
    for (QWidget* w : agentWidgets)
      if (w->windowHandle() == window && w->isVisible() && w->property(kAgentWindow).toBool()) out.push_back(w);
  return out;
}

void bringToFront(QWidget* window) {
  if (window->isMinimized()) window->showNormal();
  window->show();
  window->raise();
  window->activateWindow();
}

}  // namespace

QString processName() { return QCoreApplication::applicationName(); }

void install(QMainWindow& window, const Actions& actions) { install(*window.menuBar(), window, actions); }

void install(QMenuBar& bar, QWidget& holderWindow, const Actions& actions) {
  if (!bar.actions().isEmpty()) return;
  const QString name = processName();
  QWidget* holder = &holderWindow;
  holder->setProperty(kAgentWindow, true);

  QMenu* app = bar.addMenu(name);
  // Queued on the window: the alert's loop must not run inside the menu's key or mouse
  // handler, since a window that closes in that loop is deleted there, its menu bar
  // and this menu with it. A window gone before then drops it.
  add(app, "About " + name, Qt::Key_unknown, [holder, name, alerts = actions.alerts] {
    QTimer::singleShot(0, holder, [holder, name, alerts] {
      AlertRequest about;
      about.message = name;
      about.informative = QString("Version %1").arg(VORLANE_VERSION);
      about.window = holder;
      (alerts ? *alerts : standardAlerts()).run(about);
    });
  });
  app->addSeparator();
  // The agent's windows only: the tray icon is a window of this process too.
  QAction* hide = add(app, "Hide " + name, Qt::Key_H, [] {
    for (QWidget* w : openWindows()) w->hide();
  });
  add(app, "Quit " + name, Qt::Key_Q, [quit = actions.quit] {
    if (quit)
      quit();
    else
      QCoreApplication::quit();
  });
  if (actions.statusItems) {
    auto inserted = std::make_shared<std::vector<QPointer<QAction>>>();
    QObject::connect(app, &QMenu::aboutToShow, app, [app, hide, inserted, items = actions.statusItems] {
      takeOut(*app, inserted);
      auto list = items();
      if (list.empty()) return;
      list.push_back(PlainMenu::Item::separator());
      insert(inserted, *app, list, hide);
    });
  }

  // Each window has a menu bar of its own, so the window whose bar it is stands for the
  // key window: the active one may be another window's alert, which Close would close.
  QMenu* windows = bar.addMenu("Window");
  add(windows, "Close", Qt::Key_W, [holder] { holder->close(); });
  add(windows, "Minimize", Qt::Key_M, [holder] { holder->showMinimized(); });
  // The open windows by title, this one ticked; choosing one brings it to the front.
  auto listed = std::make_shared<std::vector<QPointer<QAction>>>();
  QObject::connect(windows, &QMenu::aboutToShow, windows, [windows, holder, listed] {
    takeOut(*windows, listed);
    const auto open = openWindows();
    if (open.empty()) return;
    std::vector<PlainMenu::Item> list{PlainMenu::Item::separator()};
    for (QWidget* w : open) {
      PlainMenu::Item item;
      item.title = w->windowTitle();
      item.checked = w == holder;
      item.action = [target = QPointer<QWidget>(w)] {
        if (target) bringToFront(target);
      };
      list.push_back(std::move(item));
    }
    insert(listed, *windows, list);
  });
}

}  // namespace vorlane::ui::AppMenu
