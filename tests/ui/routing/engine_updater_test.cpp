// Updates while chains carry live audio: asked first, never installed on Return.
#include <gtest/gtest.h>

#include "../fake_alerts.h"
#include "platform/log.h"
#include "ui/routing/engine_updater.h"

namespace vorlane::ui {
namespace {

// Fake update framework: keeps the updater that started it and counts checkForUpdates calls
// through a pointer into the fixture.
struct FakeFramework final : UpdateFramework {
  EngineUpdater* delegate = nullptr;
  int* checks;
  explicit FakeFramework(int* c) : checks(c) {}
  void start(EngineUpdater& d) override { delegate = &d; }
  void checkForUpdates() override { ++*checks; }
};

// The updater reads the live chain count through a lambda over `live`, so a test sets live before
// asking; work the updater posts to `main` runs only when a test calls runPending.
struct Updates : ::testing::Test {
  LogCapture log;
  testing::FakeAlerts alerts;
  std::shared_ptr<platform::DispatchQueue> main = platform::DispatchQueue::createPumped("updates-main");
  int live = 0;
  int checks = 0;
  FakeFramework* framework = nullptr;
  std::unique_ptr<EngineUpdater> updater;

  Updates() {
    // A raw pointer to the fake is kept before ownership moves to the updater, so tests can still
    // inspect it.
    auto f = std::make_unique<FakeFramework>(&checks);
    framework = f.get();
    updater = std::make_unique<EngineUpdater>([this] { return live; }, std::move(f), alerts, main);
  }
};

TEST_F(Updates, PromptTexts) {
  // Zero or a negative count of chains gives no prompt at all.
  EXPECT_EQ(EngineUpdater::updateInstallPrompt(0), std::nullopt);
  EXPECT_EQ(EngineUpdater::updateInstallPrompt(-1), std::nullopt);
  const auto one = EngineUpdater::updateInstallPrompt(1);
  ASSERT_TRUE(one);
  EXPECT_EQ(one->first, "Install the update now?");
  EXPECT_EQ(one->second,
            "Vorlane is running 1 chain. Installing quits it and starts it again: for a few seconds the vocals go "
            "untuned — and drop out where the Engine is inserted. Quessa sends the key and talking mode back once "
            "it’s up.\n\nLater installs nothing now: choose Check for Updates again once the service is over.");
  // Counts above one use the plural.
  EXPECT_TRUE(EngineUpdater::updateInstallPrompt(3)->second.startsWith("Vorlane is running 3 chains. Installing"));
}

TEST_F(Updates, WithoutLiveChainsInstallsAtOnce) {
  EXPECT_EQ(framework->delegate, updater.get());
  bool installed = false;
  // With no live chains the relaunch is not put off and the install callback is not called:
  // returning false lets the framework go on alone.
  EXPECT_FALSE(updater->shouldPostponeRelaunch({"1.2"}, [&] { installed = true; }));
  main->runPending();
  EXPECT_TRUE(alerts.shown.empty());
  EXPECT_FALSE(installed);  // the framework goes on by itself
  EXPECT_TRUE(log.contains("update: installing 1.2"));
}

TEST_F(Updates, WithLiveChainsAsksOnTheMainQueue) {
  live = 3;
  struct Case {
    int button;
    bool installs;
    std::string line;
  };
  // Button 0 installs; 1 and -1 put the update off; each outcome logs its own line.
  for (const Case& c : {Case{0, true, "update: installing 1.3 with chains live, as asked"},
                        Case{1, false, "update: 1.3 put off — chains are live"},
                        Case{-1, false, "update: 1.3 put off — chains are live"}}) {
    alerts.shown.clear();
    log.clear();
    bool installed = false;
    alerts.answer(c.button);
    // With live chains the relaunch is put off at once and the question is posted to main; only
    // runPending shows it and, on button 0, calls install.
    EXPECT_TRUE(updater->shouldPostponeRelaunch({"1.3"}, [&] { installed = true; }));
    EXPECT_TRUE(alerts.shown.empty());  // asked from the main queue, not the framework's thread
    main->runPending();
    ASSERT_EQ(alerts.shown.size(), 1u);
    EXPECT_EQ(alerts.shown[0].message, "Install the update now?");
    EXPECT_EQ(alerts.shown[0].buttons, (QStringList{"Install and Restart", "Later"}));
    // No button answers Return, so Return never installs; Escape picks Later.
    EXPECT_EQ(alerts.shown[0].returnButton, std::nullopt);
    EXPECT_EQ(alerts.shown[0].escapeButton, 1);
    EXPECT_EQ(installed, c.installs);
    EXPECT_TRUE(log.contains(c.line)) << c.line;
  }
}

TEST_F(Updates, ChecksAndAbortsAreLogged) {
  // A check is passed to the framework once and logged.
  updater->checkForUpdates();
  EXPECT_EQ(checks, 1);
  EXPECT_TRUE(log.contains("update: checking for a newer Vorlane"));
  updater->updateAborted("the feed is unreachable");
  // The abort's reason is logged as an error under "Lifecycle".
  EXPECT_EQ(log.lines().back(), (LogLine{"Lifecycle", LogLevel::Error, "update: the feed is unreachable"}));
}

// This system's framework has no service to ask: a check says so in the log and to
// the user, in an information alert.
TEST_F(Updates, WithoutAnUpdateServiceTheCheckSaysSo) {
  // Uses systemUpdates() in place of the fake, with no live chains.
  EngineUpdater installed([] { return 0; }, systemUpdates(), alerts, main);
  installed.checkForUpdates();
  EXPECT_EQ(log.texts(), (std::vector<std::string>{
                             "update: checking for a newer Vorlane",
                             "update: no update service here; Vorlane is updated by installing a newer build (make install)"}));
  ASSERT_EQ(alerts.shown.size(), 1u);
  EXPECT_EQ(alerts.shown[0].style, AlertRequest::Style::informational);
  EXPECT_EQ(alerts.shown[0].message, "No update service here");
  EXPECT_EQ(alerts.shown[0].informative, "Vorlane is updated by installing a newer build (make install).");
  EXPECT_EQ(alerts.shown[0].buttons, QStringList{"OK"});
}

}  // namespace
}  // namespace vorlane::ui
