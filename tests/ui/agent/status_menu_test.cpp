// The status item and its menu: title, lines and actions for each state of the
// agent, then the real agent on a simulated machine on the system clock.
#include <gtest/gtest.h>

#include <QSystemTrayIcon>
#include <filesystem>
#include <fstream>

#include "../agent_fixture.h"
#include "control/control_pairing.h"
#include "control/control_server.h"
#include "support/chains.h"

namespace vorlane::ui {
namespace {

using testing::kToken;

Chain chain(std::string name, std::optional<std::string> plugin, bool enabled = true) {
  Chain c = vorlane::testing::audioChain(name, "ui-dev", {1}, {1}, std::move(plugin));
  c.enabled = enabled;
  return c;
}

struct StatusMenu : testing::DesktopAgentFixture {
  std::shared_ptr<AppDelegate> delegate = makeDelegate();
};

TEST_F(StatusMenu, TitleFollowsHealth) {
  EXPECT_EQ(AppDelegate::statusTitle(SupervisorHealth::searching("x")), "◌");
  EXPECT_EQ(AppDelegate::statusTitle(SupervisorHealth::running("Dev")), "●");
  EXPECT_EQ(AppDelegate::statusTitle(SupervisorHealth::failed("x")), "⚠");
  EXPECT_FALSE(AppDelegate::statusIcon("●").pixmap(32, 32).isNull());
}

TEST_F(StatusMenu, PlaceholderMenuAtLaunch) {
  delegate->launch();
  EXPECT_EQ(delegate->statusTitle(), "◌");
  EXPECT_EQ(lines(delegate->statusMenu()),
            (std::vector<std::string>{"Searching — starting up", "Not paired — pair from Quessa’s settings", "-",
                                      "Open Window…", "-", "Start with this Mac", "-", "Restart Engine",
                                      "Reload Config", "Reveal Config in File Manager", "-", "Check for Updates…", "Quit"}));
  for (QAction* a : delegate->statusMenu().actions()) {
    EXPECT_TRUE(a->shortcut().isEmpty());
    const bool info = a->text().startsWith("Searching") || a->text().startsWith("Not paired");
    if (!a->isSeparator()) EXPECT_EQ(a->isEnabled(), !info) << a->text().toStdString();
  }
}

TEST_F(StatusMenu, ChainLinesOnlyWhileRunningWithLoadFailuresMarked) {
  ControlPairing(home.path() / "control-token").save(kToken);
  delegate = makeDelegate();
  delegate->launch();
  QMenu* const menu = &delegate->statusMenu();
  SupervisorSnapshot s;
  s.config.chains = {chain("Lead", "Sim Tune (m)"), chain("Spare", "Sim Tune (m)", false), chain("Wire", std::nullopt)};
  s.chainStatus[s.config.chains[0].id].loadFailure = "could not load";
  const std::string lead = "  Lead: " + s.config.chains[0].summary() + "  ⚠";
  const std::string wire = "  Wire: " + s.config.chains[2].summary();

  struct Case {
    SupervisorHealth health;
    std::vector<std::string> head;
  };
  const std::vector<Case> cases{
      {SupervisorHealth::running("UI Test Device"), {"Running — UI Test Device", lead, wire, "Paired with Quessa"}},
      {SupervisorHealth::searching("no device"), {"Searching — no device", "Paired with Quessa"}},
      {SupervisorHealth::failed("broken"), {"Failed — broken", "Paired with Quessa"}},
  };
  for (const auto& c : cases) {
    s.health = c.health;
    delegate->refreshStatus(s);
    EXPECT_EQ(&delegate->statusMenu(), menu);  // rebuilt in place
    EXPECT_EQ(delegate->statusTitle(), AppDelegate::statusTitle(c.health));
    EXPECT_EQ(delegate->trayIcon()->toolTip().toStdString(), c.head[0]);
    EXPECT_EQ(firstLines(*menu, c.head.size()), c.head);
    // A plug-in in an enabled chain brings the panic line.
    EXPECT_NE(item(*menu, "Panic — All Notes Off"), nullptr);
  }
  // Only the disabled chain uses a plug-in: no panic.
  s.config.chains = {chain("Spare", "Sim Tune (m)", false)};
  delegate->refreshStatus(s);
  EXPECT_EQ(item(*menu, "Panic — All Notes Off"), nullptr);
}

// A config.json that could not be taken shows right after the health line, and in the
// tooltip, until the supervisor publishes no fault.
TEST_F(StatusMenu, AnUnreadableConfigShowsUnderTheHealthLine) {
  delegate->launch();
  SupervisorSnapshot s;
  s.health = SupervisorHealth::running("UI Test Device");
  s.config.chains = {chain("Wire", std::nullopt)};
  s.configFault = ConfigFault{3, 12, "", "syntax error"};
  delegate->refreshStatus(s);
  EXPECT_EQ(firstLines(delegate->statusMenu(), 3),
            (std::vector<std::string>{"Running — UI Test Device", "config.json could not be read — line 3",
                                      "  Wire: " + s.config.chains[0].summary()}));
  QAction* warning = item(delegate->statusMenu(), "config.json could not be read — line 3");
  ASSERT_NE(warning, nullptr);
  EXPECT_FALSE(warning->isEnabled());
  EXPECT_EQ(delegate->trayIcon()->toolTip().toStdString(),
            "Running — UI Test Device\nconfig.json could not be read — line 3");

  s.configFault.reset();
  delegate->refreshStatus(s);
  EXPECT_EQ(item(delegate->statusMenu(), "config.json could not be read — line 3"), nullptr);
  EXPECT_EQ(delegate->trayIcon()->toolTip().toStdString(), "Running — UI Test Device");
}

// Changes that could not be written come first, with why; a file that could not be
// read at all says why too. The tooltip carries the same lines.
TEST_F(StatusMenu, UnsavedChangesAndAnUnreadableFileSayWhy) {
  delegate->launch();
  SupervisorSnapshot s;
  s.health = SupervisorHealth::searching("no chains configured");
  s.configFault = ConfigFault{0, 0, "", "permission denied", true};
  s.saveFailure = "it could not be read: permission denied";
  delegate->refreshStatus(s);
  EXPECT_EQ(firstLines(delegate->statusMenu(), 3),
            (std::vector<std::string>{"Searching — no chains configured",
                                      "changes to config.json are not saved (it could not be read: permission denied)",
                                      "config.json could not be read (permission denied)"}));
  EXPECT_EQ(delegate->trayIcon()->toolTip().toStdString(),
            "Searching — no chains configured\n"
            "changes to config.json are not saved (it could not be read: permission denied)\n"
            "config.json could not be read (permission denied)");

  s.configFault.reset();
  s.saveFailure = "no space left on device";
  delegate->refreshStatus(s);
  EXPECT_NE(item(delegate->statusMenu(), "changes to config.json are not saved (no space left on device)"), nullptr);
  s.saveFailure.reset();
  delegate->refreshStatus(s);
  EXPECT_EQ(delegate->trayIcon()->toolTip().toStdString(), "Searching — no chains configured");
}

// Each copy of an earlier config.json kept in this run has its line after the others,
// oldest first, in the menu and in the tooltip, until Quit.
TEST_F(StatusMenu, KeptCopiesOfConfigFollowTheOtherConfigLines) {
  delegate->launch();
  SupervisorSnapshot s;
  s.health = SupervisorHealth::searching("no devices");
  s.saveFailure = "config.json was changed by hand";
  s.keptConfigCopies = {"config.json.kept-1", "config.json.kept-2"};
  delegate->refreshStatus(s);
  EXPECT_EQ(firstLines(delegate->statusMenu(), 4),
            (std::vector<std::string>{"Searching — no devices",
                                      "changes to config.json are not saved (config.json was changed by hand)",
                                      "the earlier config.json is kept as config.json.kept-1",
                                      "the earlier config.json is kept as config.json.kept-2"}));
  QAction* kept = item(delegate->statusMenu(), "the earlier config.json is kept as config.json.kept-2");
  ASSERT_NE(kept, nullptr);
  EXPECT_FALSE(kept->isEnabled());
  EXPECT_EQ(delegate->trayIcon()->toolTip().toStdString(),
            "Searching — no devices\n"
            "changes to config.json are not saved (config.json was changed by hand)\n"
            "the earlier config.json is kept as config.json.kept-1\n"
            "the earlier config.json is kept as config.json.kept-2");
}

TEST_F(StatusMenu, LoginItemLineByState) {
  delegate->launch();
  auto line = [&] {
    for (QAction* a : delegate->statusMenu().actions())
      if (a->text().startsWith("Start with this Mac")) return a;
    return static_cast<QAction*>(nullptr);
  };
  ASSERT_NE(line(), nullptr);
  EXPECT_TRUE(line()->isCheckable());
  EXPECT_FALSE(line()->isChecked());

  // Switched from the menu: the entry is written and the line gets its check mark.
  const auto entry = delegate->agent()->loginItem().entryFile();
  line()->trigger();
  ASSERT_TRUE(testing::runEventsUntil([&] { return std::filesystem::exists(entry); }));
  testing::runEventsUntil([] { return false; }, 50);  // the menu is rebuilt after the switch
  EXPECT_TRUE(line()->isChecked());
  line()->trigger();
  ASSERT_TRUE(testing::runEventsUntil([&] { return !std::filesystem::exists(entry); }));
  testing::runEventsUntil([] { return false; }, 50);
  EXPECT_FALSE(line()->isChecked());

  // From a build folder the item cannot be registered: disabled, no check mark.
  installed = false;
  delegate->rebuildMenu();
  EXPECT_EQ(line()->text(), "Start with this Mac (install it first)");
  EXPECT_FALSE(line()->isEnabled());
  EXPECT_FALSE(line()->isChecked());
}

TEST_F(StatusMenu, FailedLoginSwitchShowsItsError) {
  installed = false;
  delegate->launch();
  delegate->toggleLoginItem();
  ASSERT_EQ(alerts.shown.size(), 1u);
  EXPECT_EQ(alerts.shown[0].message, "Couldn’t change Start with this Mac");
  EXPECT_FALSE(alerts.shown[0].informative.isEmpty());
}

TEST_F(StatusMenu, ActionsReachTheirTargets) {
  delegate->launch();
  item(delegate->statusMenu(), "Open Window…")->trigger();
  item(delegate->statusMenu(), "Reveal Config in File Manager")->trigger();
  item(delegate->statusMenu(), "Quit")->trigger();
  ASSERT_TRUE(testing::runEventsUntil([&] { return terminations == 1; }));
  EXPECT_EQ(windowOpens, 1);
  EXPECT_EQ(revealed, (std::vector<std::filesystem::path>{Config::filePath()}));
}

// "Check for Updates…" has no update service to ask here, and says so on screen.
TEST_F(StatusMenu, CheckForUpdatesTellsTheUserHowVorlaneIsUpdated) {
  delegate->launch();
  item(delegate->statusMenu(), "Check for Updates…")->trigger();
  ASSERT_TRUE(testing::runEventsUntil([&] { return !alerts.shown.empty(); }));
  EXPECT_EQ(alerts.shown[0].message, "No update service here");
  EXPECT_EQ(alerts.shown[0].informative, "Vorlane is updated by installing a newer build (make install).");
  EXPECT_TRUE(log.contains("update: no update service here; Vorlane is updated by installing a newer build (make install)"));
}

TEST_F(StatusMenu, NoTrayOpensTheWindowOnceTheEngineRuns) {
  auto p = ports();
  p.trayAvailable = [] { return false; };
  delegate = std::make_shared<AppDelegate>(agentSetup(), p);
  delegate->launch();
  EXPECT_FALSE(delegate->hasStatusItem());
  EXPECT_TRUE(log.contains("no system tray to hold the status item: the routing window opens instead"));
  ASSERT_TRUE(testing::runEventsUntil([&] { return windowOpens == 1; }));
}

// The whole agent on the system clock: microphone refused, the status item still
// follows the supervisor, --window opens the window after the engine start, the
// control server's login switch and quit reach the menu and the application.
TEST_F(StatusMenu, RealAgentFollowsTheSupervisor) {
  Config config;
  config.chains = {chain("Lead", "Sim Tune (m)")};
  auto p = ports(config);
  p.requestMicrophone = [](std::function<void(bool)> answer) {
    std::thread([answer] { answer(false); }).detach();
  };
  delegate = std::make_shared<AppDelegate>(agentSetup(), p, std::vector<std::string>{"--window"});
  delegate->launch();
  ASSERT_TRUE(testing::runEventsUntil([&] { return delegate->agent()->supervisor() != nullptr; }));
  EXPECT_TRUE(log.contains("microphone access denied — audio-input chains unavailable"));
  EXPECT_EQ(windowOpens, 0);  // not before 1.5 s
  ASSERT_TRUE(testing::runEventsUntil([&] { return delegate->statusTitle() == "●"; }));
  EXPECT_EQ(delegate->liveChainCount(), 1);
  auto all = lines(delegate->statusMenu());
  EXPECT_EQ(all[1], "  Lead: " + config.chains[0].summary());
  ASSERT_TRUE(testing::runEventsUntil([&] { return windowOpens == 1; }));

  delegate->agent()->setLoginItem(true);  // as the control server calls it
  ASSERT_TRUE(testing::runEventsUntil([&] { return item(delegate->statusMenu(), "Start with this Mac")->isChecked(); }));
  delegate->agent()->quit();
  EXPECT_EQ(terminations, 0);  // the server answers first
  ASSERT_TRUE(testing::runEventsUntil([&] { return terminations == 1; }));
  delegate->terminate();
  EXPECT_TRUE(log.contains("agent clean shutdown"));
}

// Another program (another user's, say) holds the control port: the companion may be
// handing its token to it, so the menu and the tooltip say the server does not listen.
TEST_F(StatusMenu, AControlPortHeldElsewhereShowsInTheMenuAndTheTooltip) {
  auto holder = ControlServer::create({}, std::make_shared<ControlPairing>(home.path() / "other-token"), 0);
  holder->start();
  ASSERT_NE(holder->port(), 0);
  auto setup = agentSetup();
  setup.port = holder->port();
  delegate = std::make_shared<AppDelegate>(setup, ports());
  delegate->launch();
  const QString line = QStringLiteral("control server not listening: bind: Address already in use");
  ASSERT_TRUE(testing::runEventsUntil([&] { return item(delegate->statusMenu(), line) != nullptr; }))
      << ::testing::PrintToString(lines(delegate->statusMenu()));
  EXPECT_FALSE(item(delegate->statusMenu(), line)->isEnabled());
  const auto all = lines(delegate->statusMenu());
  EXPECT_LT(std::find(all.begin(), all.end(), line.toStdString()) - all.begin(),
            std::find(all.begin(), all.end(), "Not paired — pair from Quessa’s settings") - all.begin());
  EXPECT_TRUE(delegate->trayIcon()->toolTip().endsWith("\n" + line)) << delegate->trayIcon()->toolTip().toStdString();
}

// A copy of config.json moved back over it is no longer named when the menu next
// opens, nor by the tooltip from the next refresh on, whenever the supervisor looks
// next.
TEST_F(StatusMenu, ACopyMovedBackIsNotNamedAsTheMenuOpens) {
  Config config;
  config.chains = {chain("Lead", std::nullopt)};
  std::filesystem::create_directories(Config::supportDirectory());
  std::ofstream(Config::filePath()) << R"({"chains":[{"name":"By hand"}]})";
  delegate = makeDelegate(config);
  delegate->launch();
  ASSERT_TRUE(testing::runEventsUntil([&] { return delegate->agent()->supervisor() != nullptr; }));
  delegate->agent()->supervisor()->setMeterHz(60);  // keeps the hand edit first
  const QString kept = QStringLiteral("the earlier config.json is kept as config.json.kept-1");
  ASSERT_TRUE(testing::runEventsUntil([&] { return item(delegate->statusMenu(), kept) != nullptr; }));
  std::filesystem::rename(Config::keptCopyPath(1), Config::filePath());
  delegate->rebuildMenu();  // as the menu opens
  EXPECT_EQ(item(delegate->statusMenu(), kept), nullptr);
  delegate->refreshOnTimer();
  EXPECT_FALSE(delegate->trayIcon()->toolTip().contains(QStringLiteral("config.json.kept-1")))
      << delegate->trayIcon()->toolTip().toStdString();
  EXPECT_EQ(item(delegate->statusMenu(), kept), nullptr);
}

}  // namespace
}  // namespace vorlane::ui
