// The pairing question a pair URL raises, answered through a fake person.
#include <gtest/gtest.h>

#include <algorithm>

#include "../agent_fixture.h"
#include "control/control_pairing.h"
#include "support/no_home.h"

namespace vorlane::ui {
namespace {

using testing::kOtherToken;
using testing::kToken;

// Each test starts with a delegate from makeDelegate; tests that need other setup or ports replace
// it before launching.
struct PairingQuestionTest : testing::DesktopAgentFixture {
  std::shared_ptr<AppDelegate> delegate = makeDelegate();
  // A new ControlPairing on each call reads the token file afresh, so it shows what the delegate
  // wrote.
  ControlPairing stored() { return ControlPairing(home.path() / "control-token"); }
  void openPair(const std::string& token, std::optional<RequestingApplication> sender = std::nullopt) {
    delegate->handleURLs({QUrl(QString::fromStdString("vorlane://pair?token=" + token))}, sender);
    mainQueue->runPending();  // the question is asked after the current work
  }
};

TEST_F(PairingQuestionTest, PairSavesTheTokenAndTheMenuSaysSo) {
  delegate->launch();
  // The answer is queued before the question comes: button 0 is "Pair".
  alerts.answer(0);
  openPair(kToken);
  ASSERT_EQ(alerts.shown.size(), 1u);
  const auto& q = alerts.shown[0];
  EXPECT_EQ(q.message, "Pair with Quessa?");
  EXPECT_EQ(q.informative,
            "Something on this Mac is asking to control Vorlane as Quessa. Paired, it can set each vocal’s key and "
            "correction, switch Start with this Mac, and restart the Engine. Only pair if you just clicked Pair in "
            "Quessa’s settings.");
  EXPECT_EQ(q.buttons, (QStringList{"Pair", "Don’t Pair"}));
  EXPECT_EQ(q.returnButton, std::nullopt);  // Return never pairs
  EXPECT_EQ(q.escapeButton, 1);
  EXPECT_EQ(stored().token(), kToken);
  EXPECT_TRUE(log.contains("paired with Quessa"));
  EXPECT_NE(item(delegate->statusMenu(), "Paired with Quessa"), nullptr);
  EXPECT_FALSE(delegate->askingToPair());
  // No logged line may carry the token, even though pairing succeeded.
  for (const auto& line : log.texts()) EXPECT_EQ(line.find(kToken), std::string::npos) << line;
}

// With no support folder to keep it in, the pairing holds for the run, and says so.
TEST_F(PairingQuestionTest, WithoutASupportFolderPairHoldsForThisRunAndTheMenuSaysSo) {
  vorlane::testing::NoHome noHome;
  if (!noHome.taken()) GTEST_SKIP() << "only root can take a user id the user database does not know";
  auto setup = agentSetup();
  // With no token file to write, the delegate can keep the pairing only in memory.
  setup.tokenFile.clear();  // the support folder's
  delegate = std::make_shared<AppDelegate>(setup, ports());
  delegate->launch();
  EXPECT_NE(item(delegate->statusMenu(), "Not paired — pair from Quessa’s settings"), nullptr);
  alerts.answer(0);
  openPair(kToken);
  // On failure, the last alert's message shows what was asked beyond the question.
  ASSERT_EQ(alerts.shown.size(), 1u) << alerts.shown.back().message.toStdString();  // the question alone
  EXPECT_TRUE(log.contains("paired with Quessa for this run only: " + vorlane::testing::NoHome::whyNoSupportFolder()));
  EXPECT_NE(item(delegate->statusMenu(), "Paired for this run only"), nullptr);
  EXPECT_EQ(item(delegate->statusMenu(), "Paired with Quessa"), nullptr);
}

TEST_F(PairingQuestionTest, DecliningOrDismissingKeepsTheOldPairingAndWarnsOfTheReplacement) {
  stored().save(kToken);
  // The fixture's first delegate was built before the save, so a new one is needed to see the
  // stored token.
  delegate = makeDelegate();  // reads the stored pairing
  delegate->launch();
  // Button 1 is "Don’t Pair"; the -1 below stands for closing the alert without a button.
  alerts.answer(1);
  openPair(kOtherToken);
  alerts.answer(-1);  // Return on the question presses nothing; closing it declines
  openPair(kOtherToken);
  ASSERT_EQ(alerts.shown.size(), 2u);
  // The token stored before launch is what adds the replacement warning to the question.
  EXPECT_TRUE(alerts.shown[0].informative.endsWith(
      "\n\nVorlane is paired already. This replaces that pairing: whatever was paired before will need to pair again."));
  // Neither answer replaced kToken with kOtherToken.
  EXPECT_EQ(stored().token(), kToken);
  // Both answers decline (the supervisor may log its health in between or after).
  const auto texts = log.texts();
  // Counted rather than compared as a whole list, since other lines may fall between the two.
  EXPECT_EQ(std::count(texts.begin(), texts.end(), "pairing declined"), 2);
}

TEST_F(PairingQuestionTest, SenderPartNamesWhoAsks) {
  struct Case {
    std::optional<RequestingApplication> sender;
    QString text;
  };
  // The companion's identifier is named by its name; any other identifier is quoted and marked as
  // not the companion, falling back from an empty name to the identifier, then to "An app" when
  // both are empty; no sender at all gives the generic wording.
  const std::vector<Case> cases{
      {std::nullopt, "Something on this Mac is asking to control Vorlane as Quessa."},
      {RequestingApplication{"com.quessa.app", "Quessa"}, "Quessa is asking to control Vorlane."},
      {RequestingApplication{"org.example.tool", "Tool"}, "“Tool” — not Quessa — is asking to control Vorlane."},
      {RequestingApplication{"org.example.tool", ""}, "“org.example.tool” — not Quessa — is asking to control Vorlane."},
      {RequestingApplication{"", ""}, "“An app” — not Quessa — is asking to control Vorlane."},
  };
  // A static function, so no launch is needed for these cases.
  for (const auto& c : cases) EXPECT_EQ(AppDelegate::pairingSenderText(c.sender), c.text);
}

TEST_F(PairingQuestionTest, OneQuestionAtATime) {
  // While the first question is up (its nested loop running), a second URL arrives.
  struct Nested final : AlertPresenter {
    std::function<void()> during;
    int asked = 0;
    AlertAnswer run(const AlertRequest&) override {
      // Only the first call runs during, which opens a second pair URL while the first question is
      // still being answered; every call declines with button 1.
      if (asked++ == 0 && during) during();
      return {1, {}};
    }
  } nested;
  auto p = ports();
  p.alerts = &nested;
  delegate = std::make_shared<AppDelegate>(agentSetup(), p);
  delegate->launch();
  nested.during = [&] { openPair(kOtherToken); };
  openPair(kToken);
  // Still 1: the second question was dropped, not queued behind the first.
  EXPECT_EQ(nested.asked, 1);
  EXPECT_TRUE(log.contains("pair: a pairing question is already up; this one dropped"));
  // The only question asked was declined, so nothing was stored.
  EXPECT_FALSE(stored().isPaired());
}

TEST_F(PairingQuestionTest, InvalidURLsAreLoggedRedactedAndOtherwiseIgnored) {
  delegate->launch();
  // 31 characters, one fewer than kToken, so this pair URL is not accepted and is logged as
  // unknown.
  const std::string shortToken(31, 'a');
  delegate->handleURLs({QUrl(QString::fromStdString("vorlane://pair?token=" + shortToken)), QUrl("vorlane://dance")});
  mainQueue->runPending();
  EXPECT_TRUE(alerts.shown.empty());
  // A query is shown only for a pair URL that pairs.
  EXPECT_TRUE(log.contains("unknown URL vorlane://pair"));
  EXPECT_TRUE(log.contains("unknown URL vorlane://dance"));
}

TEST_F(PairingQuestionTest, NoTokenReachesTheLogWhereverTheURLCarriesIt) {
  delegate->launch();
  const std::string t = kToken;
  const std::vector<std::string> urls{
      "vorlane://pair#token=" + t,                         // a fragment, no query
      "vorlane://" + t + "@pair",                          // user-info
      "vorlane://quessa:" + t + "@show",                   // user-info on a valid command
      "vorlane://pair?token=" + t + "&token=" + t,         // a repeated token
      "vorlane://pair?%74oken=" + t,                       // a percent-encoded name
      "vorlane://pair?token=%75" + t.substr(1),            // a percent-encoded value ("u")
  };
  QList<QUrl> list;
  for (const auto& u : urls) list.push_back(QUrl(QString::fromStdString(u)));
  delegate->handleURLs(list);
  mainQueue->runPending();
  const auto texts = log.texts();
  // At least one line per URL, so the scan below looks at real output.
  EXPECT_GE(texts.size(), urls.size());
  for (const auto& line : texts)
    for (size_t i = 0; i + 8 <= t.size(); ++i) EXPECT_EQ(line.find(t.substr(i, 8)), std::string::npos) << line;
  EXPECT_TRUE(log.contains("unknown URL vorlane://pair"));
  // The user-info is replaced by "…" while the show command itself is still accepted.
  EXPECT_TRUE(log.contains("opened by URL: vorlane://…@show"));
}

TEST_F(PairingQuestionTest, ShowBeforeTheEngineOpensTheWindowOnceAfterIt) {
  delegate->launch();  // the microphone answer is still queued
  // The form without slashes is accepted and logged as written.
  delegate->handleURLs({QUrl("vorlane:show")});
  EXPECT_TRUE(log.contains("opened by URL: vorlane:show"));
  EXPECT_EQ(windowOpens, 0);
  // Before the engine is ready, show only sets this flag; the window opens once readiness comes.
  EXPECT_TRUE(delegate->showWhenReady());
  ASSERT_TRUE(testing::runEventsUntil([&] { return windowOpens > 0; }));
  EXPECT_FALSE(delegate->showWhenReady());
  delegate->handleURLs({QUrl("vorlane://show")});  // now at once
  // 2: the first deferred opening plus this one, carried out at once.
  EXPECT_EQ(windowOpens, 2);
}

}  // namespace
}  // namespace vorlane::ui
