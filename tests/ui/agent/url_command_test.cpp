// vorlane:// URLs: what each means, and what the log may show of them.
#include <gtest/gtest.h>

#include "app/command_line.h"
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
      {"vorlane://update?x=1", "vorlane://update?x=1"},
      {"vorlane://pair?token=" + kUrlToken, "vorlane://pair?token=…"},
      {"vorlane://pair?token=" + kUrlToken.left(31), "vorlane://pair?token=…"},
      {"vorlane://pair?x=1&token=" + kUrlToken + "&token=" + kUrlToken.toUpper(), "vorlane://pair?x=1&token=…&token=…"},
      // Neither a fragment nor user-info is ever shown, with or without a query.
      {"vorlane://pair#token=" + kUrlToken, "vorlane://pair#…"},
      {"vorlane://show#" + kUrlToken, "vorlane://show#…"},
      {"vorlane://" + kUrlToken + "@pair", "vorlane://…@pair"},
      {"vorlane://quessa:" + kUrlToken + "@pair?token=" + kUrlToken + "#" + kUrlToken, "vorlane://…@pair?token=…#…"},
      // A name or value written percent-encoded is the same token.
      {"vorlane://pair?%74oken=" + kUrlToken, "vorlane://pair?token=…"},
      {"vorlane://pair?to%6Ben=%61%62" + kUrlToken.mid(2), "vorlane://pair?token=…"},
  };
  for (const auto& c : cases) {
    const QString shown = URLCommand::redacted(QUrl(c.url));
    EXPECT_EQ(shown, c.shown) << c.url.toStdString();
    for (int i = 0; i + 8 <= kUrlToken.size(); ++i)
      EXPECT_FALSE(shown.contains(kUrlToken.mid(i, 8), Qt::CaseInsensitive)) << shown.toStdString();
  }
}

// A token sent under a name in other capitals is no pairing, but it is the same
// secret: the log's text, the launch's printed line and the agent's own arguments
// each hide it.
TEST(URLCommand, ATokenItemInAnyCaseIsHiddenWhereverTheURLIsShown) {
  const std::string t = kUrlToken.toStdString() + "abcdefgh";  // 40 characters
  const std::string h(t.size(), '*');
  struct Case {
    std::string url;
    std::string shown;     // in the log and the launch's line
    std::string argument;  // left in the process's arguments
  };
  const std::vector<Case> cases{
      {"vorlane://pair?TOKEN=" + t, "vorlane://pair?TOKEN=…", "vorlane://pair?TOKEN=" + h},
      {"vorlane://pair?Token=" + t, "vorlane://pair?Token=…", "vorlane://pair?Token=" + h},
      {"vorlane://pair?x=1&tOKeN=" + t + "&y=2", "vorlane://pair?x=1&tOKeN=…&y=2",
       "vorlane://pair?x=1&tOKeN=" + h + "&y=2"},
      {"vorlane://pair?%54OKEN=" + t, "vorlane://pair?TOKEN=…", "vorlane://pair?%54OKEN=" + h},
      {"vorlane:pair?token=" + t + "&TOKEN=" + t, "vorlane:pair?token=…&TOKEN=…",
       "vorlane:pair?token=" + h + "&TOKEN=" + h},
      // Only a name that is "token" in some case: the others are shown.
      {"vorlane://pair?tokens=1&x-token=2", "vorlane://pair?tokens=1&x-token=2", "vorlane://pair?tokens=1&x-token=2"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(URLCommand::redacted(urlOf(c.url)).toStdString(), c.shown) << c.url;
    EXPECT_EQ(AgentLaunch::outcomeLine(c.url, URLSocket::kUnknown), c.shown + ": not a Vorlane command") << c.url;
    std::string argument = c.url;
    app::hideURLSecrets(argument.data());
    EXPECT_EQ(argument, c.argument) << c.url;
  }
}

}  // namespace
}  // namespace vorlane::ui
