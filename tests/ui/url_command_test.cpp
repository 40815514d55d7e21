// vorlane:// URLs: what each means, and what the log may show of them.
#include <gtest/gtest.h>

#include "ui/url_command.h"

namespace vorlane::ui {
namespace {

using Kind = URLCommand::Kind;
// Thirty-two lower-case letters and digits; the cases below cut it to 31, add a "!" or upper-case
// it, and the first two of those are refused.
const QString kUrlToken = "abcdefghijklmnopqrstuvwxyz012345";  // 32 characters

// An expected value of {} marks a URL that must be refused. The scheme is matched in any case, the
// command may stand as host or path with or without a trailing slash, the "token" key is
// case-sensitive, and of two tokens the first one is kept.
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
      {"vorlane://pair?token", {}},
      {"vorlane://pair", {}},
      {"vorlane://hide", {}},
      {"vorlane://", {}},
      {"https://show", {}},
      {"show", {}},
  };
  // The URL goes into the failure message so that a failing case names itself.
  for (const auto& c : cases) EXPECT_EQ(URLCommand::parse(QUrl(c.url)), c.expected) << c.url.toStdString();
}

// Every token value becomes "…", even a 31-character one that parse refuses, while other
// parameters and tokenless URLs stay as given.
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
  };
  for (const auto& c : cases) {
    const QString shown = URLCommand::redacted(QUrl(c.url));
    EXPECT_EQ(shown, c.shown) << c.url.toStdString();
    // No 20-character run of the token may survive in any case, which catches the upper-cased
    // second token as well as a partial leak.
    EXPECT_FALSE(shown.contains(kUrlToken.left(20), Qt::CaseInsensitive));
  }
}

}  // namespace
}  // namespace vorlane::ui
