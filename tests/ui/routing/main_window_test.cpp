// The routing window under Qt's offscreen platform: one at most, its sizes, its saved
// frame, recentring, and its application menu.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QTest>

#include "../fake_alerts.h"
#include "../qt_test_app.h"
#include "platform/log.h"
#include "support/temp_home.h"
#include "ui/routing/main_window.h"

namespace vorlane::ui {
namespace {

// Counts how often the model was started and stopped.
class CountingPane final : public WindowPane {
 public:
  explicit CountingPane(int& starts, int& stops) : starts_(starts), stops_(stops) {}
  QWidget* makeView() override { return new QWidget; }
  void start() override { ++starts_; }
  void stop() override { ++stops_; }

 private:
  int& starts_;
  int& stops_;
};

class MainWindowTest : public ::testing::Test {
 protected:
  MainWindowTest() { testing::testApp(); }

  // As the application delegate keeps it: at most one controller, dropped on close.
  void open() {
    if (!controller)
      controller = std::make_unique<MainWindowController>(
          std::make_unique<CountingPane>(starts, stops), [this] { ++closes, controller.reset(); },
          AppMenu::Actions{[this] { ++quits; }, &alerts});
    controller->show();
  }
  void closeAndSettle() {
    controller->window()->close();
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  static int mainWindows() {
    int n = 0;
    for (QWidget* w : QApplication::topLevelWidgets())
      if (qobject_cast<QMainWindow*>(w)) ++n;
    return n;
  }

  vorlane::testing::TempHome home;
  testing::FakeAlerts alerts;
  std::unique_ptr<MainWindowController> controller;
  int starts = 0, stops = 0, closes = 0, quits = 0;
};

TEST_F(MainWindowTest, OneWindowAtMostWithItsSizes) {
  open();
  QMainWindow* window = controller->window();
  ASSERT_NE(window, nullptr);
  open();  // "Open Window…" again fronts the same window
  EXPECT_EQ(controller->window(), window);
  EXPECT_EQ(mainWindows(), 1);
  EXPECT_EQ(starts, 1);
  EXPECT_TRUE(window->isVisible());
  EXPECT_EQ(window->windowTitle(), "Vorlane");
  EXPECT_EQ(window->centralWidget()->size(), QSize(940, 600));
  window->resize(100, 100);
  EXPECT_EQ(window->centralWidget()->size(), QSize(720, 320));

  closeAndSettle();
  EXPECT_EQ(stops, 1);
  EXPECT_EQ(closes, 1);
  EXPECT_EQ(controller, nullptr);
  EXPECT_EQ(mainWindows(), 0);

  open();  // a new controller and window
  EXPECT_EQ(starts, 2);
  EXPECT_EQ(mainWindows(), 1);
  closeAndSettle();
}

TEST_F(MainWindowTest, TheFrameIsRestoredOrRecentredWhenOffScreen) {
  const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
  open();
  const QRect moved(screen.topLeft() + QPoint(20, 30), QSize(800, 500));
  controller->window()->setGeometry(moved);
  closeAndSettle();

  LogCapture log;
  open();
  EXPECT_EQ(controller->window()->geometry(), moved);
  EXPECT_FALSE(log.contains("window restored off-screen — recentering"));
  closeAndSettle();

  // Saved on a screen that is gone.
  MainWindowController::saveFrame(QRect(screen.right() + 5000, screen.bottom() + 5000, 800, 500));
  open();
  const QRect frame = controller->window()->frameGeometry();
  EXPECT_TRUE(screen.intersects(frame));
  EXPECT_LE((frame.center() - screen.center()).manhattanLength(), 4);  // give or take the window's borders
  EXPECT_EQ(controller->window()->size(), QSize(800, 500));
  EXPECT_EQ(log.lines(), (std::vector<LogLine>{{"Engine", LogLevel::Default, "window restored off-screen — recentering"}}));
  closeAndSettle();
}

TEST_F(MainWindowTest, TheApplicationMenu) {
  open();
  QMenuBar* bar = controller->window()->menuBar();
  const QString name = AppMenu::processName();
  struct Expected {
    QString title;
    QKeySequence keys;
  };
  const std::vector<std::pair<QString, std::vector<Expected>>> menus = {
      {name, {{"About " + name, {}}, {"", {}}, {"Hide " + name, QKeySequence("Ctrl+H")},
              {"Quit " + name, QKeySequence("Ctrl+Q")}}},
      {"Window", {{"Close", QKeySequence("Ctrl+W")}, {"Minimize", QKeySequence("Ctrl+M")}}},
  };
  ASSERT_EQ(bar->actions().size(), qsizetype(menus.size()));
  std::vector<QMenu*> opened;
  for (size_t m = 0; m < menus.size(); ++m) {
    QMenu* menu = bar->actions()[qsizetype(m)]->menu();
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu->title(), menus[m].first);
    ASSERT_EQ(menu->actions().size(), qsizetype(menus[m].second.size()));
    for (size_t i = 0; i < menus[m].second.size(); ++i) {
      QAction* a = menu->actions()[qsizetype(i)];
      EXPECT_EQ(a->isSeparator(), menus[m].second[i].title.isEmpty());
      if (a->isSeparator()) continue;
      EXPECT_EQ(a->text(), menus[m].second[i].title);
      EXPECT_EQ(a->shortcut(), menus[m].second[i].keys);
    }
    opened.push_back(menu);
  }

  opened[0]->actions()[0]->trigger();  // About: queued on the window, after the menu's handler
  EXPECT_TRUE(alerts.shown.empty());
  ASSERT_TRUE(testing::runEventsUntil([&] { return alerts.shown.size() == 1u; }));
  EXPECT_EQ(alerts.shown[0].message, name);
  opened[0]->actions()[3]->trigger();  // Quit: the agent's own termination
  EXPECT_EQ(quits, 1);
  opened[0]->actions()[2]->trigger();  // Hide: the window stays, hidden
  EXPECT_FALSE(controller->window()->isVisible());
  open();
  EXPECT_TRUE(controller->window()->isVisible());

  opened[1]->actions()[0]->trigger();  // Close
  QCoreApplication::processEvents();
  EXPECT_EQ(closes, 1);
  EXPECT_EQ(controller, nullptr);
}

// The About box waits for the menu's handler to return: a window deleted before then
// (the agent's termination deletes it at once) takes it along, unshown.
TEST_F(MainWindowTest, AnAboutBoxWhoseWindowWentIsDropped) {
  open();
  controller->window()->menuBar()->actions()[0]->menu()->actions()[0]->trigger();
  controller.reset();
  QCoreApplication::processEvents();
  EXPECT_TRUE(alerts.shown.empty());
}

}  // namespace
}  // namespace vorlane::ui

namespace vorlane::ui {
namespace {

// The "Window" menu lists the agent's open windows by title, ticks the one whose menu
// bar it is and brings the chosen one to the front.
TEST_F(MainWindowTest, TheWindowMenuListsTheOpenWindows) {
  open();
  QWidget plugins(nullptr, Qt::Window);
  plugins.setWindowTitle("Keys — Sim Pad");
  auto* bar = new QMenuBar(&plugins);
  AppMenu::install(*bar, plugins, {});
  plugins.show();
  QWidget stranger(nullptr, Qt::Window);  // not one of the agent's windows
  stranger.show();
  QMainWindow* routing = controller->window();
  routing->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(routing));

  QMenu* windows = routing->menuBar()->actions()[1]->menu();
  auto listed = [](QMenu* menu) {
    menu->aboutToShow();
    std::vector<std::pair<std::string, bool>> out;
    for (QAction* a : menu->actions())
      out.emplace_back(a->isSeparator() ? "-" : a->text().toStdString(), a->isChecked());
    return out;
  };
  using Lines = std::vector<std::pair<std::string, bool>>;
  EXPECT_EQ(listed(windows), (Lines{{"Close", false}, {"Minimize", false}, {"-", false}, {"Vorlane", true},
                                    {"Keys — Sim Pad", false}}));
  ASSERT_EQ(windows->actions().size(), 5);
  windows->actions()[4]->trigger();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&plugins));
  // Each bar ticks its own window, whichever is active.
  EXPECT_EQ(listed(windows), (Lines{{"Close", false}, {"Minimize", false}, {"-", false}, {"Vorlane", true},
                                    {"Keys — Sim Pad", false}}));
  EXPECT_EQ(listed(bar->actions()[1]->menu()), (Lines{{"Close", false}, {"Minimize", false}, {"-", false},
                                                      {"Vorlane", false}, {"Keys — Sim Pad", true}}));
  plugins.hide();
  EXPECT_EQ(listed(windows).size(), 4u);
  closeAndSettle();
}

// "Hide" hides the agent's windows and nothing else of the process: the tray icon is a
// top-level window of its own, and hiding it would take the status item away for good.
TEST_F(MainWindowTest, HideLeavesWindowsThatAreNotTheAgentsAlone) {
  open();
  QWidget trayIcon(nullptr, Qt::Window | Qt::FramelessWindowHint);
  trayIcon.show();
  QMenu* app = controller->window()->menuBar()->actions()[0]->menu();
  app->actions()[2]->trigger();  // Hide
  EXPECT_FALSE(controller->window()->isVisible());
  EXPECT_TRUE(trayIcon.isVisible());
  closeAndSettle();
}

}  // namespace
}  // namespace vorlane::ui
