// The status item over the tray's life: a menu the user holds open is left alone by
// the refresh, a tray that comes after launch takes the item in, and while there is no
// tray the windows' application menu carries the status menu's items.
#include <gtest/gtest.h>

#include <QImage>
#include <QMainWindow>
#include <QMenuBar>
#include <QPainter>
#include <QPointer>
#include <QSystemTrayIcon>
#include <cmath>

#include "../agent_fixture.h"
#include "../menu_keys.h"
#include "control/control_pairing.h"
#include "support/chains.h"
#include "ui/common/menu_text.h"
#include "ui/routing/main_window.h"

namespace vorlane::ui {
namespace {

struct StatusItemTest : testing::DesktopAgentFixture {
  bool tray = true;
  bool windowsOpen = false;
  std::shared_ptr<AppDelegate> delegate;

  std::shared_ptr<AppDelegate> make(Config config = {}) {
    auto p = ports(std::move(config));
    p.trayAvailable = [this] { return tray; };
    p.windowsOpen = [this] { return windowsOpen; };
    return std::make_shared<AppDelegate>(agentSetup(), p);
  }
  ~StatusItemTest() override {
    if (delegate) delegate->terminate();
  }
  SupervisorHealth published() const { return delegate->agent()->supervisor()->published().snapshot.health; }

  // The agent running `lead`, renamed "Lead Vocal" by an edit that cannot be written:
  // config.json leads into a folder that is not there yet. That folder, whose making
  // lets the retry write; empty when the agent did not get that far.
  std::filesystem::path launchWithAnEditNotSaved(Chain& lead) {
    namespace fs = std::filesystem;
    Config config;
    config.chains = {lead};
    delegate = make(config);
    delegate->launch();
    if (!testing::runEventsUntil([&] { return delegate->statusTitle() == "●"; })) return {};
    const fs::path away = Config::supportDirectory() / "away";
    fs::create_directories(Config::supportDirectory());
    fs::remove(Config::filePath());
    fs::create_symlink(away / "config.json", Config::filePath());
    lead.name = "Lead Vocal";
    delegate->agent()->supervisor()->updateChain(lead);
    const bool refused = testing::runEventsUntil(
        [&] { return delegate->agent()->supervisor()->published().snapshot.saveFailure.has_value(); });
    return refused ? away : fs::path();
  }
};

// The agent on the simulated machine: the device leaves while the menu is open.
TEST_F(StatusItemTest, AMenuHeldOpenStaysOpenThroughRefreshesAndOpensUpToDate) {
  Config config;
  config.chains = {vorlane::testing::audioChain("Lead", "ui-dev", {1}, {1}, "Sim Tune (m)")};
  delegate = make(config);
  delegate->launch();
  ASSERT_TRUE(testing::runEventsUntil([&] { return delegate->statusTitle() == "●"; }));

  QMenu& menu = delegate->statusMenu();
  menu.popup(QPoint(40, 40));
  ASSERT_TRUE(menu.isVisible());
  const auto shown = lines(menu);
  ASSERT_EQ(shown[1], "  Lead: " + config.chains[0].summary());
  QPointer<QAction> held = item(menu, "Restart Engine");  // under the user's pointer
  menu.setActiveAction(held);

  delegate->refreshOnTimer();
  machine.removeDevice(machine.deviceWithUID("ui-dev"));
  ASSERT_TRUE(testing::runEventsUntil([&] { return !published().isRunning(); }));
  delegate->refreshOnTimer();
  delegate->refreshOnTimer();

  EXPECT_TRUE(menu.isVisible());
  ASSERT_FALSE(held.isNull());
  EXPECT_EQ(menu.activeAction(), held.data());
  EXPECT_EQ(lines(menu), shown);
  // The glyph and the tooltip follow all the same.
  const QString label = QString::fromStdString(published().label());
  EXPECT_EQ(delegate->statusTitle(), AppDelegate::statusTitle(published()));
  EXPECT_EQ(delegate->trayIcon()->toolTip(), label);

  // Opened again, it shows what is now true: the new health, no chain line.
  menu.hide();
  menu.popup(QPoint(40, 40));
  const auto now = lines(menu);
  EXPECT_EQ(QString::fromStdString(now[0]), label);
  EXPECT_EQ(now[1], "Not paired — pair from Quessa’s settings");
  menu.hide();
}

// An edit that cannot be written while the menu is open (config.json leads into a folder
// that is not there yet): the open menu's config line says so until the retry writes,
// then says that in the same line; no item comes, goes or moves under the pointer, and
// a copy kept meanwhile shows at the next opening.
TEST_F(StatusItemTest, AnOpenMenusConfigLinesFollowWhatIsPublished) {
  namespace fs = std::filesystem;
  Chain lead = vorlane::testing::audioChain("Lead", "ui-dev", {1}, {1}, "Sim Tune (m)");
  const fs::path away = launchWithAnEditNotSaved(lead);
  ASSERT_FALSE(away.empty());

  QMenu& menu = delegate->statusMenu();
  menu.popup(QPoint(40, 40));
  ASSERT_TRUE(menu.isVisible());
  const auto shown = lines(menu);
  ASSERT_GE(shown.size(), 2u);
  EXPECT_TRUE(QString::fromStdString(shown[1]).startsWith("changes to config.json are not saved (")) << shown[1];
  const QList<QAction*> items = menu.actions();
  QPointer<QAction> configLine = items[1];
  QPointer<QAction> held = item(menu, "Restart Engine");  // under the user's pointer
  menu.setActiveAction(held);

  // The folder comes: the retry writes, and the publication reaches the open menu.
  fs::create_directories(away);
  ASSERT_TRUE(testing::runEventsUntil(
      [&] { return !configLine.isNull() && configLine->text() == "changes to config.json are saved"; }, 20000))
      << (configLine ? configLine->text().toStdString() : "the line was freed");
  EXPECT_EQ(Config::load().chains.at(0).name, "Lead Vocal");

  // Changed by hand, then edited: the hand's bytes are kept in a copy, which the open
  // menu does not add.
  Config byHand = Config::load();
  byHand.chains.at(0).name = "By Hand";
  ASSERT_TRUE(byHand.save());
  lead.name = "Lead Vox";
  delegate->agent()->supervisor()->updateChain(lead);
  ASSERT_TRUE(testing::runEventsUntil(
      [&] { return !delegate->agent()->supervisor()->published().snapshot.keptConfigCopies.empty(); }));
  delegate->refreshOnTimer();

  EXPECT_TRUE(menu.isVisible());
  EXPECT_EQ(menu.actions(), items);
  EXPECT_EQ(menu.activeAction(), held.data());
  auto expected = shown;
  expected[1] = "changes to config.json are saved";
  EXPECT_EQ(lines(menu), expected);

  // Opened again: what is true now, the copy's line right after the health line.
  menu.hide();
  menu.popup(QPoint(40, 40));
  const auto now = lines(menu);
  ASSERT_GE(now.size(), 2u);
  EXPECT_EQ(now[1], "the earlier config.json is kept as config.json.kept-1");
  EXPECT_EQ(item(menu, "changes to config.json are saved"), nullptr);
  menu.hide();
}

// A closed menu is filled again only when what it shows changes.
TEST_F(StatusItemTest, AClosedMenuIsFilledAgainOnlyWhenItsContentChanges) {
  delegate = make();
  delegate->launch();
  QMenu& menu = delegate->statusMenu();
  QPointer<QAction> first = menu.actions().front();
  SupervisorSnapshot s = AppDelegate::placeholderSnapshot();
  delegate->refreshStatus(s);
  EXPECT_EQ(menu.actions().front(), first.data());
  s.health = SupervisorHealth::failed("broken");
  delegate->refreshStatus(s);
  EXPECT_TRUE(first.isNull());
  EXPECT_EQ(lines(menu).front(), "Failed — broken");
}

TEST_F(StatusItemTest, ATrayThatComesAfterLaunchTakesTheItemAndOneThatGoesOpensTheWindow) {
  tray = false;
  delegate = make();
  delegate->launch();
  ASSERT_NE(delegate->trayIcon(), nullptr);  // made and shown whatever the tray
  EXPECT_TRUE(delegate->trayIcon()->isVisible());
  EXPECT_FALSE(delegate->hasStatusItem());
  ASSERT_TRUE(testing::runEventsUntil([&] { return windowOpens == 1; }));
  windowsOpen = true;

  // The panel comes up: the window stays as it is.
  tray = true;
  delegate->refreshOnTimer();
  EXPECT_TRUE(delegate->hasStatusItem());
  EXPECT_TRUE(log.contains("a system tray appeared: the status item is shown there"));
  EXPECT_EQ(windowOpens, 1);

  // It goes while a window is open: nothing more opens.
  tray = false;
  delegate->refreshOnTimer();
  EXPECT_FALSE(delegate->hasStatusItem());
  EXPECT_EQ(windowOpens, 1);

  // It goes with every window closed: the routing window opens.
  tray = true;
  delegate->refreshOnTimer();
  windowsOpen = false;
  tray = false;
  delegate->refreshOnTimer();
  EXPECT_EQ(windowOpens, 2);
}

// A left click (the tray's trigger) opens the same menu as a right click, and a double
// click opens it once.
TEST_F(StatusItemTest, ALeftClickOpensTheMenuAndADoubleClickOpensItOnce) {
  delegate = make();
  delegate->launch();
  QMenu& menu = delegate->statusMenu();
  int opened = 0;
  QObject::connect(&menu, &QMenu::aboutToShow, [&] { ++opened; });

  emit delegate->trayIcon()->activated(QSystemTrayIcon::Trigger);
  EXPECT_TRUE(menu.isVisible());
  EXPECT_EQ(opened, 1);
  EXPECT_EQ(lines(menu).front(), "Searching — starting up");
  menu.hide();

  // A double click reaches the icon as a click and then a double click.
  emit delegate->trayIcon()->activated(QSystemTrayIcon::Trigger);
  emit delegate->trayIcon()->activated(QSystemTrayIcon::DoubleClick);
  EXPECT_TRUE(menu.isVisible());
  EXPECT_EQ(opened, 2);
  menu.hide();
}

// WCAG's relative luminance of an sRGB colour, and the contrast of two colours.
double luminance(const QColor& c) {
  auto linear = [](double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
  return 0.2126 * linear(c.redF()) + 0.7152 * linear(c.greenF()) + 0.0722 * linear(c.blueF());
}
double contrast(const QColor& a, const QColor& b) {
  const double la = luminance(a), lb = luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// Most panels are dark, some light: each glyph, at the tray's size, shows on both.
TEST(StatusGlyph, EachGlyphReadsOnADarkAndOnALightPanel) {
  testing::testApp();
  for (const QString& title : {QStringLiteral("◌"), QStringLiteral("●"), QStringLiteral("⚠")}) {
    for (const QColor panel : {QColor(0x20, 0x20, 0x20), QColor(0xF0, 0xF0, 0xF0)}) {
      QImage shown(22, 22, QImage::Format_RGB32);
      shown.fill(panel);
      QPainter painter(&shown);
      painter.drawPixmap(0, 0, StatusItem::icon(title).pixmap(22, 22));
      painter.end();
      int readable = 0;
      for (int y = 0; y < shown.height(); ++y)
        for (int x = 0; x < shown.width(); ++x)
          if (contrast(shown.pixelColor(x, y), panel) >= 3.0) ++readable;
      EXPECT_GE(readable, 12) << title.toStdString() << " on " << panel.name().toStdString();
    }
  }
}

// The items between "About" and "Hide" as the application menu opens.
std::vector<std::string> statusPart(QMenu& app) {
  app.aboutToShow();
  auto all = testing::DesktopAgentFixture::lines(app);
  const auto name = AppMenu::processName().toStdString();
  EXPECT_EQ(all.front(), "About " + name);
  EXPECT_EQ(all[all.size() - 2], "Hide " + name);
  EXPECT_EQ(all.back(), "Quit " + name);
  return std::vector<std::string>(all.begin() + 1, all.end() - 2);
}

// Without a tray, an application menu held open carries the status items: its config
// lines follow what is published as the status menu's do, and nothing else changes
// under the pointer.
TEST_F(StatusItemTest, AnOpenApplicationMenusConfigLinesFollowWhatIsPublished) {
  namespace fs = std::filesystem;
  tray = false;
  Chain lead = vorlane::testing::audioChain("Lead", "ui-dev", {1}, {1}, "Sim Tune (m)");
  const fs::path away = launchWithAnEditNotSaved(lead);
  ASSERT_FALSE(away.empty());

  MainWindowController window(std::make_unique<EmptyPane>(), [] {}, delegate->appMenuActions());
  window.show();
  QMenu* app = testing::openBarMenu(*window.window()->menuBar());
  ASSERT_NE(app, nullptr);
  const QList<QAction*> items = app->actions();
  const auto shown = lines(*app);
  ASSERT_GE(shown.size(), 4u);  // About, a separator, the health line, the config line
  ASSERT_TRUE(QString::fromStdString(shown[3]).startsWith("changes to config.json are not saved (")) << shown[3];
  QPointer<QAction> configLine = items[3];

  fs::create_directories(away);
  ASSERT_TRUE(testing::runEventsUntil(
      [&] { return !configLine.isNull() && configLine->text() == "changes to config.json are saved"; }, 20000))
      << (configLine ? configLine->text().toStdString() : "the line was freed");
  EXPECT_TRUE(app->isVisible());
  EXPECT_EQ(app->actions(), items);
  auto expected = shown;
  expected[3] = "changes to config.json are saved";
  EXPECT_EQ(lines(*app), expected);
  app->hide();
}

TEST_F(StatusItemTest, WithoutATrayTheApplicationMenuHoldsTheStatusItems) {
  ControlPairing(home.path() / "control-token").save(testing::kToken);
  tray = false;
  delegate = make();
  delegate->launch();
  installed = false;  // the login line disabled, to see its enabling carried over
  MainWindowController window(std::make_unique<EmptyPane>(), [] {}, delegate->appMenuActions());
  window.show();
  QMenu* app = window.window()->menuBar()->actions().front()->menu();
  ASSERT_NE(app, nullptr);

  delegate->rebuildMenu();
  auto status = delegate->statusMenu().actions();
  ASSERT_EQ(status.back()->text(), "Quit");
  status.pop_back();
  auto expected = lines(delegate->statusMenu());
  expected.pop_back();
  expected.insert(expected.begin(), "-");
  expected.push_back("-");
  EXPECT_EQ(statusPart(*app), expected);
  // Twice opened, the items are there once.
  EXPECT_EQ(statusPart(*app), expected);
  const auto items = app->actions();
  ASSERT_GE(items.size(), status.size() + 2);
  for (qsizetype i = 0; i < status.size(); ++i) {
    SCOPED_TRACE(status[i]->text().toStdString());
    EXPECT_EQ(items[i + 2]->isEnabled(), status[i]->isEnabled());
    EXPECT_EQ(items[i + 2]->isCheckable(), status[i]->isCheckable());
    EXPECT_EQ(items[i + 2]->isChecked(), status[i]->isChecked());
  }
  EXPECT_EQ(item(*app, "Start with this Mac (install it first)")->isEnabled(), false);
  // Chosen with the keys on the open menu, an item runs once the menu's handler has
  // returned: one that asks (here, no file manager opens) asks from the event loop.
  fileManagerOpens = false;
  ASSERT_EQ(testing::openBarMenu(*window.window()->menuBar()), app);
  ASSERT_TRUE(testing::chooseByKeys(*app, item(*app, "Reveal Config in File Manager")));
  EXPECT_TRUE(revealed.empty());
  ASSERT_TRUE(testing::runEventsUntil([&] { return revealed.size() == 1 && alerts.shown.size() == 1; }));

  // A tray comes: the application menu is the short one again.
  tray = true;
  delegate->refreshOnTimer();
  EXPECT_EQ(statusPart(*app), (std::vector<std::string>{"-"}));
}

// A chain's name can be of any length. Its line, in the status menu and in the
// application menu that carries the status items, stays within a readable width: the
// name is cut in its middle with "…", showing its start and its end, and the routing
// after it stays whole, as does every line that fits.
TEST_F(StatusItemTest, ALongChainNameIsCutInItsMiddleAndItsRoutingStays) {
  std::string name = "Alto ";
  while (name.size() < 412) name += "Very Long Chain Name ";
  name.resize(412);
  name += " Finale";
  ASSERT_EQ(name.size(), 419u);
  Config config;
  // Its routing is longer than half a line: the name gives way to it.
  Chain keys = padChain(name);
  keys.source = ChainSource::midi({"Sim Keyboard", "Sim Drum Pads", "Sim Strings"});
  config.chains = {keys, vorlane::testing::audioChain("Lead", "ui-dev", {2}, {2}, "Sim Tune (m)")};
  const std::string routing = ": " + config.chains[0].summary();
  const std::string lead = "  Lead: " + config.chains[1].summary();
  tray = false;
  delegate = make(config);
  delegate->launch();
  ASSERT_TRUE(testing::runEventsUntil([&] { return delegate->statusTitle() == "●"; }));
  delegate->rebuildMenu();
  MainWindowController window(std::make_unique<EmptyPane>(), [] {}, delegate->appMenuActions());
  window.show();
  QMenu* app = window.window()->menuBar()->actions().front()->menu();
  ASSERT_NE(app, nullptr);
  app->aboutToShow();

  for (QMenu* menu : {&delegate->statusMenu(), app}) {
    SCOPED_TRACE(menu == app ? "application menu" : "status menu");
    const QFontMetrics metrics(menu->font());
    const int bound = MenuText::maxWidth(menu->font());
    const QAction* line = nullptr;
    for (const QAction* a : menu->actions()) {
      EXPECT_LE(metrics.horizontalAdvance(a->text()), bound) << a->text().toStdString();
      if (a->text().startsWith("  Alto")) line = a;
    }
    EXPECT_NE(item(*menu, QString::fromStdString(lead)), nullptr);  // a line that fits stays whole
    ASSERT_NE(line, nullptr);
    const std::string text = line->text().toStdString();
    const size_t cut = text.find("…");
    ASSERT_NE(cut, std::string::npos) << text;
    const std::string start = text.substr(0, cut);
    const std::string rest = text.substr(cut + std::string("…").size());
    ASSERT_GE(rest.size(), routing.size()) << text;
    EXPECT_EQ(rest.substr(rest.size() - routing.size()), routing) << text;
    const std::string end = rest.substr(0, rest.size() - routing.size());
    // Enough of the name on both sides to tell it from another.
    EXPECT_GE(start.size(), 12u) << text;
    EXPECT_GE(end.size(), 12u) << text;
    EXPECT_EQ(("  " + name).substr(0, start.size()), start) << text;
    EXPECT_EQ(name.substr(name.size() - end.size()), end) << text;
    // The menu is about as wide as its widest line (with its margins and key column),
    // not as the name.
    EXPECT_LE(menu->sizeHint().width(), bound * 5 / 4);
  }
  app->hide();
}

}  // namespace
}  // namespace vorlane::ui
