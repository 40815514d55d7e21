// The agent's windows driven through their real menus, as a person drives them: the
// routing window's "Window" menu acts on the routing window while the "Plugins"
// window's About box is up (and is the active window), and a window manager's close
// while the "Add chain" menu is up takes the menu along, so that nothing chosen from
// it reaches a closed window.
#include <gtest/gtest.h>

#include <QCloseEvent>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QWindow>
#include <QtTest/qtestspontaneevent.h>
#include <functional>

#include "../agent_fixture.h"
#include "../model_environment.h"
#include "../menu_keys.h"
#include "ui/plugins/plugins_window.h"
#include "ui/routing/main_window.h"
#include "ui/routing/routing_pane.h"
#include "ui/routing/routing_view.h"
#include "ui/routing/routing_window.h"

namespace vorlane::ui {
namespace {

struct WindowMenus : testing::DesktopAgentFixture {
  RoutingWindow routing{testing::desktopModelEnvironment(mainQueue, registry)};
  std::shared_ptr<AppDelegate> delegate;
  Chain keys = padChain();

  WindowMenus() {
    Config config;
    config.chains = {keys};
    AppDelegate::Ports p = ports(config);
    p.alerts = nullptr;  // Qt's dialogs: the About box is a window of its own
    p.openRoutingWindow = [this] { routing.show(delegate); };
    delegate = std::make_shared<AppDelegate>(agentSetup(), std::move(p));
  }
  ~WindowMenus() override {
    if (delegate) delegate->terminate();
  }

  std::shared_ptr<DeviceSupervisor> supervisor() const { return delegate->agent()->supervisor(); }
  RoutingView* view() const { return routing.pane() ? routing.pane()->view() : nullptr; }
  QMainWindow* routingWindow() const { return routing.controller() ? routing.controller()->window() : nullptr; }
  size_t chainCount() {
    size_t n = 0;
    supervisor()->queue()->sync([&] { n = supervisor()->config().chains.size(); });
    return n;
  }

  // The agent running its chain, with the routing window open.
  void launchWithRoutingWindow() {
    delegate->launch();
    ASSERT_TRUE(testing::runEventsUntil([&] { return supervisor() && supervisor()->host(keys.id).has_value(); }));
    delegate->showMainWindow();
    ASSERT_TRUE(testing::runEventsUntil([&] { return view() && view()->rows().size() == 1u; }));
  }

  // Runs `whileUp` from the event loop once a widget `up` finds is there, after `open`
  // (which may wait in that widget's own loop); false when it never came up. A dialog
  // or menu still up after the bound is closed, so that a wait inside its loop ends.
  template <typename Widget>
  static bool whileShown(const std::function<Widget*()>& up, const std::function<void()>& open,
                         const std::function<void(Widget&)>& whileUp) {
    bool ran = false;
    QObject scope;  // the timers' work goes with this call
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, &scope, [&] {
      Widget* shown = up();
      if (ran || !shown) return;
      ran = true;
      whileUp(*shown);
    });
    watch.start(5);
    QTimer::singleShot(10000, &scope, [] {
      if (QWidget* popup = QApplication::activePopupWidget()) popup->close();
      if (QWidget* modal = QApplication::activeModalWidget()) modal->close();
    });
    open();
    return testing::runEventsUntil([&] { return ran; });
  }

  // The "Add chain" menu as a click on its button brings it up. Before the release the
  // button may be gone: a window that closes under its press takes it along.
  bool whileAddChainIsUp(const std::function<void(QMenu&)>& whileUp) {
    QPointer<QToolButton> button = view()->addChainButton();
    return whileShown<QMenu>([] { return qobject_cast<QMenu*>(QApplication::activePopupWidget()); },
                             [button] {
                               QTest::mousePress(button, Qt::LeftButton);
                               if (button) QTest::mouseRelease(button, Qt::LeftButton);
                             },
                             whileUp);
  }

  static QAction* titled(QMenu& menu, const QString& title) {
    for (QAction* a : menu.actions())
      if (a->text() == title) return a;
    return nullptr;
  }
};

// The About box of the "Plugins" window is up and is the active window; meanwhile the
// routing window's own "Window" menu ticks the routing window, and its Minimize and
// Close act on the routing window, not on the box.
TEST_F(WindowMenus, TheWindowMenuActsOnTheWindowWhoseMenuBarItIs) {
  launchWithRoutingWindow();
  delegate->openEditorCallback()(keys);
  PluginsWindowController& editors = delegate->editors();
  ASSERT_NE(editors.window(), nullptr);
  ASSERT_NE(editors.menuBar(), nullptr);
  QPointer<QMainWindow> window = routingWindow();
  QMenuBar* bar = window->menuBar();

  // Chooses `title` on the routing window's "Window" menu with the keys.
  const auto chooseOnWindowMenu = [bar](const QString& title) {
    QMenu* menu = testing::openBarMenu(*bar, 1);
    QAction* item = menu ? titled(*menu, title) : nullptr;
    return item && testing::chooseByKeys(*menu, item);
  };
  std::vector<std::pair<std::string, bool>> listed;
  bool minimized = false, boxMinimized = false, closeChosen = false, boxUpAfterClose = false;
  const auto aboutOnPlugins = [&editors] {
    QMenu* app = testing::openBarMenu(*editors.menuBar());
    ASSERT_NE(app, nullptr);
    ASSERT_TRUE(testing::chooseByKeys(*app, app->actions().value(0)));
  };
  // Once the box is up and active.
  const auto activeBox = [] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    return box && QApplication::activeWindow() == box ? box : nullptr;
  };
  ASSERT_TRUE(whileShown<QMessageBox>(
      activeBox, aboutOnPlugins,
      [&](QMessageBox& shown) {
        QPointer<QMessageBox> box = &shown;
        // The menu as it shows, then closed with Escape.
        if (QMenu* menu = testing::openBarMenu(*bar, 1)) {
          for (QAction* a : menu->actions())
            if (!a->isSeparator()) listed.emplace_back(a->text().toStdString(), a->isChecked());
          QTest::keyClick(menu, Qt::Key_Escape);
        }
        if (chooseOnWindowMenu("Minimize")) minimized = window && window->isMinimized();
        boxMinimized = box && box->isMinimized();
        if (window) window->showNormal();
        closeChosen = chooseOnWindowMenu("Close");
        boxUpAfterClose = box && box->isVisible();
        if (box) box->done(-1);  // the person dismisses the About box
      }));
  ASSERT_TRUE(testing::runEventsUntil([] { return !QApplication::activeModalWidget(); }));

  using Lines = std::vector<std::pair<std::string, bool>>;
  EXPECT_EQ(listed, (Lines{{"Close", false}, {"Minimize", false}, {"Vorlane", true}, {"Keys — Sim Pad", false}}));
  EXPECT_TRUE(minimized);
  EXPECT_FALSE(boxMinimized);
  EXPECT_TRUE(closeChosen);
  EXPECT_TRUE(boxUpAfterClose) << "Close took the About box";
  EXPECT_TRUE(testing::runEventsUntil([&] { return !routing.isOpen() && !window; })) << "the routing window stays";
  EXPECT_NE(editors.window(), nullptr);
}

// A window manager closes the routing window (its close request, as the platform hands
// it to the window) while the "Add chain" menu is up: the menu goes with the window, a
// Return pressed on what is left adds nothing, and the agent goes on. Opened again, the
// window's menu adds a chain.
TEST_F(WindowMenus, AWindowManagersCloseTakesTheAddChainMenuAlong) {
  launchWithRoutingWindow();
  const size_t chains = chainCount();
  QPointer<QMainWindow> window = routingWindow();
  QPointer<QMenu> menu;
  bool returnPressed = false;
  ASSERT_TRUE(whileAddChainIsUp([&](QMenu& shown) {
    menu = &shown;
    ASSERT_TRUE(testing::moveTo(shown, shown.actions().value(0)));
    QCloseEvent close;
    QSpontaneKeyEvent::setSpontaneous(&close);
    QCoreApplication::sendEvent(window->windowHandle(), &close);
    // The person presses Return on the item still highlighted, if anything still shows.
    if (menu && menu->isVisible()) {
      returnPressed = true;
      QTest::keyClick(menu, Qt::Key_Return);
    }
  }));
  EXPECT_FALSE(returnPressed) << "the menu outlived its window's close";
  ASSERT_TRUE(testing::runEventsUntil([&] { return !routing.isOpen() && !window && !menu; }));
  EXPECT_EQ(chainCount(), chains);

  delegate->showMainWindow();
  ASSERT_TRUE(testing::runEventsUntil([&] { return view() != nullptr; }));
  ASSERT_TRUE(whileAddChainIsUp([&](QMenu& shown) {
    EXPECT_TRUE(testing::chooseByKeys(shown, titled(shown, "MIDI in → instrument → out")));
  }));
  EXPECT_TRUE(testing::runEventsUntil([&] { return chainCount() == chains + 1; }));
}

}  // namespace
}  // namespace vorlane::ui
