/*
 * Builds a window's own menu bar: an application menu titled with the application name (About,
 * Hide, Quit) and a Window menu (Close, Minimize). install leaves a bar that already has menus
 * alone, so calling it again for the same window adds nothing. An empty quit action falls back to
 * leaving Qt's event loop, and an absent presenter falls back to a Qt presenter made for the About
 * panel.
 */
#include "ui/app_menu.h"

#include <QAction>
#include <QApplication>
#include <QMainWindow>
#include <QMenuBar>
#include <QWidget>

#include "ui/alert.h"

#ifndef VORLANE_VERSION
// Without a version supplied by the build, the About panel shows "?".
#define VORLANE_VERSION "?"
#endif

namespace vorlane::ui::AppMenu {

namespace {

// The key window, else the window that holds the menu.
QWidget* keyWindow(QMainWindow* holder) {
  QWidget* active = QApplication::activeWindow();
  return active ? active : holder;
}

void add(QMenu* menu, const QString& title, Qt::Key key, std::function<void()> run) {
  QAction* action = menu->addAction(title);
  // Key_unknown means no shortcut; any other key is bound together with Ctrl.
  if (key != Qt::Key_unknown) action->setShortcut(QKeySequence(Qt::CTRL | key));
  QObject::connect(action, &QAction::triggered, action, [run = std::move(run)] { run(); });
}

}  // namespace

QString processName() { return QCoreApplication::applicationName(); }

void install(QMainWindow& window, const Actions& actions) {
  QMenuBar* bar = window.menuBar();
  if (!bar->actions().isEmpty()) return;
  const QString name = processName();
  QMainWindow* holder = &window;

  QMenu* app = bar->addMenu(name);
  // The About panel uses the presenter from actions when one is given, else a standard Qt
  // presenter made for this one call.
  add(app, "About " + name, Qt::Key_unknown, [holder, name, alerts = actions.alerts] {
    AlertRequest about;
    about.message = name;
    about.informative = QString("Version %1").arg(VORLANE_VERSION);
    about.window = holder;
    QtAlertPresenter standard;
    (alerts ? *alerts : static_cast<AlertPresenter&>(standard)).run(about);
  });
  app->addSeparator();
  add(app, "Hide " + name, Qt::Key_H, [] {
    // Hides every visible top-level window, not only the window that holds the menu.
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w->isVisible() && w->isWindow()) w->hide();
  });
  add(app, "Quit " + name, Qt::Key_Q, [quit = actions.quit] {
    if (quit)
      quit();
    else
      QCoreApplication::quit();
  });

  QMenu* windows = bar->addMenu("Window");
  // Close and Minimize act on the active window, falling back to the window the menu was installed
  // on.
  add(windows, "Close", Qt::Key_W, [holder] { keyWindow(holder)->close(); });
  add(windows, "Minimize", Qt::Key_M, [holder] { keyWindow(holder)->showMinimized(); });
}

}  // namespace vorlane::ui::AppMenu
