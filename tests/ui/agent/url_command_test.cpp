// vorlane:// URLs: what each means, and what the log may show of them.
#include <gtest/gtest.h>

#include "app/command_line.h"
#include "platform/log.h"
#include "platform/url_text.h"
#include "ui/agent/agent_launch.h"
#include "ui/agent/url_command.h"
#include "ui/agent/url_socket.h"

namespace vorlane::ui {
namespace {

using Kind = URLCommand::Kind;
const QString kUrlToken = "abcdefghijklmnopqrstuvwxyz012345";  // 32 characters

TEST(URLCommand, ParsesEveryFormOfEachCommand) {
  struct Case {
    QString url;
    URLCommand expected;
  };
  const std::vector<Case> cases{
      {"vorlane://start", {Kind::start, {}}},
      {"vorlane://show", {Kind::show, {}}},
      {"vorlane:show", {Kind::show, {}}},
      {"vorlane:///show", {Kind::show, {}}},
      {"vorlane:///show/", {Kind::show, {}}},
      {"VORLANE://SHOW", {Kind::show, {}}},
      {"vorlane://update", {Kind::update, {}}},
      {"vorlane://pair?token=" + kUrlToken, {Kind::pair, kUrlToken}},
      {"vorlane:pair?token=" + kUrlToken, {Kind::pair, kUrlToken}},
      {"vorlane://pair?x=1&token=" + kUrlToken + "&token=" + kUrlToken.toUpper(), {Kind::pair, kUrlToken}},
      {"vorlane://pair?token=" + kUrlToken.left(31), {}},
      {"vorlane://pair?token=" + kUrlToken + "!", {}},
      {"vorlane://pair?Token=" + kUrlToken, {}},
      {"vorlane://pair?TOKEN=" + kUrlToken, {}},
      {"vorlane://pair?token", {}},
      {"vorlane://pair", {}},
      {"vorlane://hide", {}},
      {"vorlane://", {}},
      {"https://show", {}},
      {"show", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(URLCommand::parse(QUrl(c.url)), c.expected) << c.url.toStdString();
}

TEST(URLCommand, RedactionHidesEveryTokenAndKeepsTheRest) {
  struct Case {
    QString url;
    QString shown;
  };
  const std::vector<Case> cases{
      {"vorlane://show", "vorlane://show"},
      {"vorlane:///show/", "vorlane:///show/"},
      // Only a pair URL that pairs shows its query.
      {"vorlane://update?x=1", "vorlane://update"},
      {"vorlane://pair?token=" + kUrlToken, "vorlane://pair?token=…"},
      {"vorlane://pair?token=" + kUrlToken.left(31), "vorlane://pair"},
      {"vorlane://pair?x=1&token=" + kUrlToken + "&token=" + kUrlToken.toUpper(), "vorlane://pair?x=1&token=…&token=…"},
      // Neither a fragment nor user-info is ever shown, with or without a query.
      {"vorlane://pair#token=" + kUrlToken, "vorlane://pair"},
      {"vorlane://pair?token=" + kUrlToken + "#" + kUrlToken, "vorlane://pair?token=…#…"},
      {"vorlane://show#" + kUrlToken, "vorlane://show"},
      {"vorlane://" + kUrlToken + "@pair", "vorlane://…@pair"},
      {"vorlane://quessa:" + kUrlToken + "@pair?token=" + kUrlToken + "#" + kUrlToken, "vorlane://…@pair?token=…#…"},
      // A name or value written percent-encoded is the same token.
      {"vorlane://pair?%74oken=" + kUrlToken, "vorlane://pair?token=…"},
      {"vorlane://pair?to%6Ben=%61%62" + kUrlToken.mid(2), "vorlane://pair?token=…"},
      // Scheme and host in capitals, as a launch may be given them.
      {"VORLANE://PAIR?token=" + kUrlToken, "vorlane://pair?token=…"},
      {"Vorlane:Pair?token=" + kUrlToken, "vorlane:Pair?token=…"},
      {"vorlane://pair:1/?token=" + kUrlToken, "vorlane://pair:1/?token=…"},
      // Only a vorlane: URL pairs.
      {"https://pair?token=" + kUrlToken, "https://pair"},
      {"pair?token=" + kUrlToken, "pair"},
  };
  for (const auto& c : cases) {
    const QString shown = URLCommand::redacted(QUrl(c.url));
    EXPECT_EQ(shown, c.shown) << c.url.toStdString();
    // A diagnostics switch's value is echoed as the log shows it.
    if (platform::url::isVorlaneURL(c.url.toStdString()))
      EXPECT_EQ(platform::url::shownArgument(c.url.toStdString()), c.shown.toStdString()) << c.url.toStdString();
    for (int i = 0; i + 8 <= kUrlToken.size(); ++i)
      EXPECT_FALSE(shown.contains(kUrlToken.mid(i, 8), Qt::CaseInsensitive)) << shown.toStdString();
  }
}

// A token may come in forms a query's items do not name as "token" (after ";", with
// its "=" encoded or after "+"), in a URL that does not pair or in one that is taken:
// the log's text, the launch's printed line and the process's own arguments keep no
// query of such a URL. The value of a token item in any capitals in a URL that pairs
// is hidden too (only "token" itself pairs).
TEST(URLCommand, NoTokenIsShownInAnyFormItComesIn) {
  const std::string t = kUrlToken.toStdString() + "abcdefgh";  // 40 characters
  struct Case {
    std::string url;
    std::string shown;     // in the log and the launch's line
    std::string argument;  // left in the process's arguments
  };
  const auto stars = [](size_t n) { return std::string(n, '*'); };
  const std::vector<Case> cases{
      {"vorlane://pair?x=1;token=" + t, "vorlane://pair", "vorlane://pair?" + stars(10 + t.size())},
      {"vorlane://pair?token%3D" + t, "vorlane://pair", "vorlane://pair?" + stars(8 + t.size())},
      {"vorlane://pair?token+=" + t, "vorlane://pair", "vorlane://pair?" + stars(7 + t.size())},
      {"vorlane://show?x=1;token=" + t, "vorlane://show", "vorlane://show?" + stars(10 + t.size())},
      {"vorlane://pair?TOKEN=" + t, "vorlane://pair", "vorlane://pair?" + stars(6 + t.size())},
      {"vorlane:pair?token=" + t + "&TOKEN=" + t, "vorlane:pair?token=…&TOKEN=…",
       "vorlane:pair?" + stars(13 + 2 * t.size())},
      {"vorlane://pair?x=1&tOKeN=" + t + "&token=" + t + "&y=2", "vorlane://pair?x=1&tOKeN=…&token=…&y=2",
       "vorlane://pair?" + stars(21 + 2 * t.size())},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(URLCommand::redacted(urlOf(c.url)).toStdString(), c.shown) << c.url;
    EXPECT_EQ(platform::url::shownArgument(c.url), c.shown) << c.url;
    EXPECT_EQ(AgentLaunch::outcomeLine(c.url, URLSocket::kUnknown), c.shown + ": not a Vorlane command") << c.url;
    EXPECT_EQ(AgentLaunch::outcomeLine(c.url, URLSocket::kOK), c.shown + ": handed to the running Vorlane") << c.url;
    LogCapture log;
    URLCommand::opened(urlOf(c.url));
    ASSERT_EQ(log.lines().size(), 1u) << c.url;
    EXPECT_EQ(log.lines()[0].text.find(t.substr(0, 8)), std::string::npos) << log.lines()[0].text;
    std::string argument = c.url;
    app::hideURLSecrets(argument.data());
    EXPECT_EQ(argument, c.argument) << c.url;
  }
}

}  // namespace
}  // namespace vorlane::ui
