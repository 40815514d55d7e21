// The agent's windows under a fixed, seeded sequence of a few hundred steps, as a
// busy engineer drives them: row menus, the engine and key menus, the "Plugins"
// window and its pop-ups, both windows' menu bars (the About boxes and the status
// items they carry without a tray), the "Add chain" menu, alerts (Qt's own), rebuilds,
// reloads of a configuration that lost or renamed a chain, edits and key requests,
// each while others are open; then Escape, a pick (a click or the keyboard on the open
// menu) or an answer. Nothing an open menu or alert calls back into may be freed under
// it: the sanitizers stop the program at the first such call. Qt's own code writing
// into a menu freed under it escapes them: the release tree runs this test too.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <functional>
#include <map>
#include <random>

#include "../agent_fixture.h"
#include "../model_environment.h"
#include "../menu_keys.h"
#include "ui/routing/main_window.h"
#include "ui/routing/routing_pane.h"
#include "ui/routing/routing_view.h"
#include "ui/routing/routing_window.h"
#include "ui/rows/chain_row.h"

namespace vorlane::ui {
namespace {

constexpr int kSteps = 600;
constexpr std::uint32_t kSeed = 20261217;

struct WindowStress : testing::DesktopAgentFixture {
  RoutingWindow routing{testing::desktopModelEnvironment(mainQueue, registry)};
  std::shared_ptr<AppDelegate> delegate;
  std::vector<Chain> started;  // the configuration at launch
  std::mt19937 random{kSeed};
  std::map<std::string, int> taken;  // steps taken, by kind
  int running = 0;                   // posted steps that have not returned (each may wait in an alert)
  int alertsAnswered = 0;
  int underAlert = 0;  // changes fired while an alert waited
  int underMenu = 0;   // changes fired while a menu was open
  std::map<std::string, int> aboutBoxes;  // About boxes seen, by window: "routing" or "Plugins"
  QObject anchor;  // the posted steps go with the test

  WindowStress() {
    started = {chain("Keys", ChainSource::midi({"Sim Keyboard"}), {1, 2}, "Sim Pad"),
               chain("Vox", ChainSource::audioInputs({1}), {1}, "Sim Tune (m)"),
               chain("Bus", ChainSource::audioInputs({2}), {2}, "Sim Gain"),
               chain("Wire", ChainSource::audioInputs({1, 2}), {1, 2}, std::nullopt)};
    Config config;
    config.chains = started;
    EXPECT_TRUE(config.save());  // "Reload Config" reads it
    AppDelegate::Ports p = ports(config);
    p.alerts = nullptr;  // Qt's dialogs
    // No tray: the windows' application menus carry the status items, and "Reveal
    // Config in File Manager" finds no file manager and says so in an alert.
    p.trayAvailable = [] { return false; };
    fileManagerOpens = false;
    p.openRoutingWindow = [this] { routing.show(delegate); };
    delegate = std::make_shared<AppDelegate>(agentSetup(), std::move(p));
  }
  ~WindowStress() override {
    if (delegate) delegate->terminate();
  }

  static Chain chain(const std::string& name, ChainSource source, std::vector<ChannelNumber> out,
                     std::optional<std::string> plugin) {
    Chain c;
    c.name = name;
    c.deviceUID = "ui-dev";
    c.source = std::move(source);
    c.outputChannels = std::move(out);
    c.plugin = std::move(plugin);
    return c;
  }

  std::shared_ptr<DeviceSupervisor> supervisor() const { return delegate->agent()->supervisor(); }
  RoutingView* view() const { return routing.pane() ? routing.pane()->view() : nullptr; }
  int below(int n) { return std::uniform_int_distribution<int>(0, n - 1)(random); }
  template <typename T>
  T* any(const std::vector<T*>& list) {
    return list.empty() ? nullptr : list[size_t(below(int(list.size())))];
  }
  template <typename T>
  T* any(const QList<T*>& list) {
    return any(std::vector<T*>(list.begin(), list.end()));
  }
  ChainRow* anyRow() { return view() ? any(view()->rows()) : nullptr; }
  PluginPane* anyPage() {
    std::vector<PluginPane*> pages;
    for (const auto& p : delegate->editors().panes()) pages.push_back(p.get());
    return any(pages);
  }

  // Runs `work` from the event loop: it may wait in an alert while the steps go on.
  void post(std::function<void()> work) {
    ++running;
    QTimer::singleShot(0, &anchor, [this, work = std::move(work)] {
      work();
      --running;
    });
  }

  Config configured() {
    Config c;
    supervisor()->queue()->sync([&] { c = supervisor()->config(); });
    return c;
  }

  // ---- the steps ----

  void openRowMenu() {
    ChainRow* row = anyRow();
    if (!row) return;
    using Side = ChainRow::Side;
    switch (below(7)) {
      case 0: row->showChannelMenu(Side::input, 0, 2); break;
      case 1: row->showChannelMenu(Side::output, 0, 2); break;
      case 2: row->showInputDeviceMenu(); break;
      case 3: row->showOutputDeviceMenu(); break;
      case 4: row->showPluginMenu(); break;
      case 5: row->showRangeMenu(); break;
      default: row->showPresets(); break;
    }
  }
  void openWindowMenu() {
    if (!view()) return;
    if (below(2) == 0 || !view()->keyButton()->isVisible())
      routing.pane()->model().showEngineMenu();
    else
      view()->keyButton()->click();
  }
  void openEditor() {
    ChainRow* row = anyRow();
    if (row && row->status() && row->status()->pluginLoaded) row->openEditor();
  }
  void openPagePopUp() {
    PluginPane* page = anyPage();
    if (!page) return;
    const int which = below(3);
    if (which == 0 && page->soundButton()) {
      page->soundButton()->click();
    } else if (which == 1 && page->keyPopUp()) {
      page->keyPopUp()->showPopup();
    } else if (page->editorView()) {
      if (QComboBox* menu = any(page->editorView()->findChildren<QComboBox*>()))
        menu->showPopup();
    }
  }
  // An alert: a sound menu's "Save current as…" (a row's or a page's), or the About
  // box of the routing window or of the "Plugins" window.
  void openAlert() {
    if (below(2) == 0) {
      if (below(2) == 0) {
        ChainRow* row = anyRow();
        if (row) row->showPresets();
      } else if (PluginPane* page = anyPage()) {
        page->soundButton()->click();
      }
      auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
      if (!menu) return;
      for (QAction* a : menu->actions())
        if (a->text() == "Save current as…") choose(menu, a, below(2) == 0);
      return;
    }
    const bool plugins = below(2) == 0;
    if (plugins) openEditor();
    QMenu* app = openApplicationMenu(plugins);
    if (app) choose(app, app->actions().value(0), true);
  }
  // A window's application menu, opened from its menu bar as a click on its title
  // opens it (closing an open pop-up first): the "Plugins" window's, or without
  // `pluginsOnly` the routing window's too; none while an alert blocks that window.
  QMenu* openApplicationMenu(bool pluginsOnly = false) {
    std::vector<QMenuBar*> bars;
    if (routing.controller() && routing.controller()->window() && !pluginsOnly)
      bars.push_back(routing.controller()->window()->menuBar());
    if (delegate->editors().menuBar() && delegate->editors().window() && delegate->editors().window()->isVisible())
      bars.push_back(delegate->editors().menuBar());
    QMenuBar* bar = any(bars);
    if (!bar) return nullptr;
    if (QWidget* modal = QApplication::activeModalWidget())
      if (!modal->parentWidget() || modal->parentWidget()->window() == bar->window()) return nullptr;
    if (QWidget* popup = QApplication::activePopupWidget()) popup->close();
    return testing::openBarMenu(*bar);
  }
  // The application menu left open for a later pick or Escape.
  void openMenuBar() { openApplicationMenu(); }
  // The "Add chain" button's menu, popped up by a click on the button.
  void openAddChain() {
    if (!view() || QApplication::activePopupWidget()) return;
    post([button = QPointer<QToolButton>(view()->addChainButton())] {
      if (button && button->isVisible()) QTest::mouseClick(button, Qt::LeftButton);
    });
  }
  void rebuild() {
    if (below(2) == 0) {
      supervisor()->restartEngines();
      return;
    }
    // An edit that needs a rebuild: it closes the "Plugins" window first.
    if (ChainRow* row = anyRow()) row->setChainEnabled(!row->chain().enabled);
  }
  // config.json rewritten without a chain, with one renamed, or as at launch; then "Reload Config".
  void reload() {
    Config file = configured();
    const int what = below(3);
    if (what == 0 && file.chains.size() > 1) {
      file.chains.erase(file.chains.begin() + below(int(file.chains.size())));
    } else if (what == 1 && !file.chains.empty()) {
      file.chains[size_t(below(int(file.chains.size())))].name = "Renamed " + std::to_string(below(100));
    } else {
      file.chains = started;
    }
    ASSERT_TRUE(file.save());
    supervisor()->reloadConfig();
  }
  void edit() {
    ChainRow* row = anyRow();
    if (!row) return;
    switch (below(4)) {
      case 0: row->setGain(below(20) - 10); break;
      case 1: row->setName("Edited " + std::to_string(below(100))); break;
      case 2: row->setOutputChannels(below(2) ? std::vector<ChannelNumber>{1} : std::vector<ChannelNumber>{1, 2});
        break;
      default: row->setPlugin(below(2) ? "Sim Gain" : "Sim Pad"); break;
    }
  }
  void keyRequest() {
    static const char* keys[] = {"C", "Bb", "F#m", "Ebm"};
    supervisor()->setKey(keys[below(4)]);
  }
  void escape() {
    if (QWidget* popup = QApplication::activePopupWidget())
      QTest::keyClick(popup, Qt::Key_Escape);
    else if (QWidget* modal = QApplication::activeModalWidget())
      QTest::keyClick(modal, Qt::Key_Escape);
  }
  void pick() {
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    if (!menu) return;
    std::vector<QAction*> leaves;
    for (QAction* a : menu->actions())
      if (!a->isSeparator() && a->isEnabled() && a->isVisible() && !endsTheRun(*a)) leaves.push_back(a);
    if (QAction* a = any(leaves)) choose(menu, a, below(2) == 0);
  }
  // Items of the application menu that would hide the windows, or switch the login item.
  static bool endsTheRun(const QAction& a) {
    const QString t = a.text();
    return t.startsWith("Hide ") || t.startsWith("Quit ") || t.startsWith("Start with this Mac");
  }
  // Chosen as a person chooses it, with a click or with the keys on the open menu: the
  // item runs inside the menu's own mouse or key handler.
  void choose(QMenu* menu, QAction* item, bool byKeys) {
    post([shown = QPointer<QMenu>(menu), chosen = QPointer<QAction>(item), byKeys] {
      if (!shown || !chosen || !shown->isVisible()) return;
      if (byKeys)
        testing::chooseByKeys(*shown, chosen);
      else
        QTest::mouseClick(shown, Qt::LeftButton, {}, shown->actionGeometry(chosen).center());
    });
  }
  void clickOutside() {
    if (RoutingView* v = view()) QTest::mouseClick(v, Qt::LeftButton, {}, QPoint(4, 4));
  }
  void answer() {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box) return;
    ++alertsAnswered;
    static const char* names[] = {"Verse", "Chorus", "  Verse  ", "", "!!"};
    if (auto* field = box->findChild<QLineEdit*>()) QTest::keyClicks(field, names[below(5)]);
    const auto buttons = box->findChildren<QPushButton*>();
    if (QPushButton* b = any(buttons)) b->click();
  }

  // Notes the About box that is up, once.
  void noteAboutBox() {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box || box->text() != AppMenu::processName() || box->property("stressSeen").toBool()) return;
    box->setProperty("stressSeen", true);
    ++aboutBoxes[qobject_cast<QMainWindow*>(box->parentWidget()) ? "routing" : "Plugins"];
  }

  void step() {
    noteAboutBox();
    struct Kind {
      const char* name;
      int weight;
      void (WindowStress::*run)();
    };
    static const Kind kinds[] = {
        {"row menu", 14, &WindowStress::openRowMenu}, {"window menu", 4, &WindowStress::openWindowMenu},
        {"editor", 6, &WindowStress::openEditor},     {"page pop-up", 6, &WindowStress::openPagePopUp},
        {"alert", 9, &WindowStress::openAlert},       {"rebuild", 5, &WindowStress::rebuild},
        {"reload", 5, &WindowStress::reload},         {"edit", 6, &WindowStress::edit},
        {"key", 3, &WindowStress::keyRequest},        {"escape", 8, &WindowStress::escape},
        {"pick", 16, &WindowStress::pick},            {"click outside", 4, &WindowStress::clickOutside},
        {"answer", 10, &WindowStress::answer},       {"menu bar", 4, &WindowStress::openMenuBar},
        {"add chain", 2, &WindowStress::openAddChain},
    };
    int total = 0;
    for (const Kind& k : kinds) total += k.weight;
    int at = below(total);
    for (const Kind& k : kinds) {
      if ((at -= k.weight) >= 0) continue;
      ++taken[k.name];
      const std::string name = k.name;
      if (name == "rebuild" || name == "reload" || name == "edit" || name == "key") {
        if (QApplication::activeModalWidget()) ++underAlert;
        if (QApplication::activePopupWidget()) ++underMenu;
      }
      (this->*k.run)();
      return;
    }
  }

  // Changes fired under open alerts and menus, and both windows' About boxes, as often
  // as the checks at the end of the run ask.
  bool reachedItsPurpose() {
    return alertsAnswered >= 10 && underAlert >= 20 && underMenu >= 20 && aboutBoxes["routing"] >= 1 &&
           aboutBoxes["Plugins"] >= 1;
  }

  // Closes whatever is still open, innermost first.
  bool settleDown() {
    if (QWidget* popup = QApplication::activePopupWidget()) {
      popup->close();
      return false;
    }
    if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
      box->done(-1);
      return false;
    }
    return running == 0;
  }
};

TEST_F(WindowStress, MenusAndAlertsOutliveNothingTheyCallBackInto) {
  SCOPED_TRACE("seed " + std::to_string(kSeed));
  delegate->launch();
  ASSERT_TRUE(testing::runEventsUntil([&] { return supervisor() && configured().chains.size() == started.size(); }));
  delegate->showMainWindow();
  ASSERT_TRUE(testing::runEventsUntil([&] { return view() && view()->rows().size() == started.size(); }));

  int steps = 0;
  int quietTicks = 0;  // ticks in a row that found nothing open and no step running
  bool finished = false;
  QTimer driver;
  QObject::connect(&driver, &QTimer::timeout, [&] {
    // Past the planned steps the run goes on, up to twice as far, until it has reached
    // what it is for (a loaded machine answers fewer alerts in the same steps).
    if (steps < kSteps || (!reachedItsPurpose() && steps < 2 * kSteps)) {
      ++steps;
      step();
      return;
    }
    // Settled once a few ticks in a row find nothing left: an About box queued by the
    // last steps may still come up after one quiet tick. Once settled it stays so,
    // while the driver goes on closing anything late that would hold the loop.
    quietTicks = settleDown() ? quietTicks + 1 : 0;
    finished = finished || quietTicks >= 3;
  });
  driver.start(15);
  ASSERT_TRUE(testing::runEventsUntil([&] { return finished; }, 120000)) << steps << " steps taken";
  driver.stop();

  // The agent is still there, and its windows answer.
  ASSERT_TRUE(supervisor());
  EXPECT_TRUE(routing.isOpen());
  EXPECT_NE(view(), nullptr);
  std::string summary;
  for (const auto& [kind, count] : taken) summary += kind + " " + std::to_string(count) + "; ";
  summary += "alerts answered " + std::to_string(alertsAnswered) + "; changes under an alert " +
             std::to_string(underAlert) + ", under a menu " + std::to_string(underMenu) + "; About boxes:";
  for (const auto& [window, count] : aboutBoxes) summary += " " + window + " " + std::to_string(count);
  RecordProperty("steps", summary);
  // The sequence reached what it is for: changes fired under open alerts and menus.
  EXPECT_GE(alertsAnswered, 10) << summary;
  EXPECT_GE(underAlert, 20) << summary;
  EXPECT_GE(underMenu, 20) << summary;
  // Both windows' About boxes came up from their menus.
  EXPECT_GE(aboutBoxes["routing"], 1) << summary;
  EXPECT_GE(aboutBoxes["Plugins"], 1) << summary;
}

}  // namespace
}  // namespace vorlane::ui
