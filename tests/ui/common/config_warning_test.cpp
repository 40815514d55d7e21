// What the header, the status menu and the tooltip say about config.json: the header's
// one warning by rank (not saved, could not be read, the newest kept copy), and every
// line, with its reason, for the menu and the tooltips.

#include <gtest/gtest.h>

#include "ui/common/config_warning.h"

namespace vorlane::ui {
namespace {

// Each case fills the snapshot's three fields and checks the header's one warning, its tooltip and
// the full line list. Together the cases give the rank: a save failure comes before a read fault,
// which comes before kept copies. With two kept copies the header names the last in the list,
// "config.json.kept-2", while the lines name both in list order.
TEST(ConfigWarning, RankAndLines) {
  const ConfigFault syntax{33, 5, "", "syntax error"};
  const ConfigFault unreadable{0, 0, "", "permission denied", true};
  struct Case {
    const char* what;
    std::optional<std::string> saveFailure;
    std::optional<ConfigFault> fault;
    std::vector<std::string> kept;
    std::string header, headerToolTip;
    // Every warning in rank order, with its reason where one is shown; empty when nothing is
    // wrong.
    std::vector<std::string> lines;
  } cases[] = {
      {"nothing wrong", std::nullopt, std::nullopt, {}, "", "", {}},
      {"not saved",
       "no space left on device",
       std::nullopt,
       {},
       "changes to config.json are not saved",
       "changes to config.json are not saved (no space left on device)",
       {"changes to config.json are not saved (no space left on device)"}},
      {"could not be read",
       std::nullopt,
       syntax,
       {},
       "config.json could not be read — line 33",
       "config.json could not be read — line 33",
       {"config.json could not be read — line 33"}},
      {"one copy kept",
       std::nullopt,
       std::nullopt,
       {"config.json.kept-1"},
       "the earlier config.json is kept as config.json.kept-1",
       "the earlier config.json is kept as config.json.kept-1",
       {"the earlier config.json is kept as config.json.kept-1"}},
      {"two copies kept: the header names the newest, the lines both, oldest first",
       std::nullopt,
       std::nullopt,
       {"config.json.kept-1", "config.json.kept-2"},
       "the earlier config.json is kept as config.json.kept-2",
       "the earlier config.json is kept as config.json.kept-2",
       {"the earlier config.json is kept as config.json.kept-1", "the earlier config.json is kept as config.json.kept-2"}},
      {"a file that could not be read outranks a kept copy",
       std::nullopt,
       unreadable,
       {"config.json.kept-1"},
       "config.json could not be read",
       "config.json could not be read (permission denied)",
       {"config.json could not be read (permission denied)",
        "the earlier config.json is kept as config.json.kept-1"}},
      {"changes not saved outrank everything",
       "config.json was changed by hand",
       syntax,
       {"config.json.kept-1"},
       "changes to config.json are not saved",
       "changes to config.json are not saved (config.json was changed by hand)",
       {"changes to config.json are not saved (config.json was changed by hand)",
        "config.json could not be read — line 33", "the earlier config.json is kept as config.json.kept-1"}},
  };
  for (const Case& c : cases) {
    SupervisorSnapshot s;
    s.saveFailure = c.saveFailure;
    s.configFault = c.fault;
    s.keptConfigCopies = c.kept;
    // The header's text is the top-ranked warning alone, and the tooltip is that warning with its
    // reason.
    const ConfigWarning header = headerConfigWarning(s);
    EXPECT_EQ(header.text.toStdString(), c.header) << c.what;
    EXPECT_EQ(header.toolTip.toStdString(), c.headerToolTip) << c.what;
    std::vector<std::string> lines;
    for (const QString& line : configWarningLines(s)) lines.push_back(line.toStdString());
    EXPECT_EQ(lines, c.lines) << c.what;
    // The header carries the same lines as configWarningLines, so for one snapshot the header's
    // list and the menu's list cannot differ.
    EXPECT_EQ(header.lines, configWarningLines(s)) << c.what;
  }
}

// The header cuts a kept copy's warning at its start, in steps, never in the name.
TEST(ConfigWarning, AKeptCopysWarningHasShorterFormsThatKeepTheName) {
  // The header's shorter forms drop text from the front in steps, "…kept as config.json.kept-123"
  // and then "…config.json.kept-123". They name the last copy in the list and never cut inside its
  // name.
  SupervisorSnapshot s;
  s.keptConfigCopies = {"config.json.kept-1", "config.json.kept-123"};
  EXPECT_EQ(headerConfigWarning(s).shorter,
            (QStringList{"…kept as config.json.kept-123", "…config.json.kept-123"}));
  // Once a save failure outranks the kept copies, the header's warning has no shorter forms.
  s.saveFailure = "no space left on device";
  EXPECT_TRUE(headerConfigWarning(s).shorter.isEmpty());
}

// A line of a menu held open says what became of what it stood for: the same kind of
// line with its reason now, else that it holds no more.
TEST(ConfigWarning, ALineShownEarlierSaysWhatBecameOfIt) {
  SupervisorSnapshot then;
  then.saveFailure = "permission denied";
  then.configFault = ConfigFault{3, 12, "", "syntax error"};
  then.keptConfigCopies = {"config.json.kept-1", "config.json.kept-2"};
  // Four lines in rank order: not saved, could not be read, then one for each kept copy.
  const std::vector<ConfigLine> shown = configLines(then);
  ASSERT_EQ(shown.size(), 4u);

  struct Case {
    const char* what;
    std::optional<std::string> saveFailure;
    std::optional<ConfigFault> fault;
    std::vector<std::string> kept;
    std::vector<std::string> now;  // one text per line shown
  } cases[] = {
      {"nothing changed", "permission denied", then.configFault, then.keptConfigCopies,
       {"changes to config.json are not saved (permission denied)", "config.json could not be read — line 3",
        "the earlier config.json is kept as config.json.kept-1", "the earlier config.json is kept as config.json.kept-2"}},
      {"saved after a retry; the file reads; a copy moved back",
       std::nullopt,
       std::nullopt,
       {"config.json.kept-2"},
       {"changes to config.json are saved", "config.json can be read now", "config.json.kept-1 is no longer there",
        "the earlier config.json is kept as config.json.kept-2"}},
      {"reasons changed; a copy that came meanwhile has no line",
       "config.json was changed by hand",
       ConfigFault{0, 0, "", "permission denied", true},
       {"config.json.kept-1", "config.json.kept-2", "config.json.kept-3"},
       {"changes to config.json are not saved (config.json was changed by hand)",
        "config.json could not be read (permission denied)", "the earlier config.json is kept as config.json.kept-1",
        "the earlier config.json is kept as config.json.kept-2"}},
  };
  // Each line from `then` is checked against the new snapshot. A line whose warning is still there
  // takes its current text and reason. A line whose warning has gone says so: "changes to
  // config.json are saved", "config.json can be read now", "config.json.kept-1 is no longer
  // there".
  for (const Case& c : cases) {
    SupervisorSnapshot now;
    now.saveFailure = c.saveFailure;
    now.configFault = c.fault;
    now.keptConfigCopies = c.kept;
    std::vector<std::string> texts;
    // The texts follow only the lines shown, so a copy that came later, such as
    // "config.json.kept-3", gets no text here.
    for (const ConfigLine& line : shown) texts.push_back(configLineNow(line, now).toStdString());
    EXPECT_EQ(texts, c.now) << c.what;
  }
}

}  // namespace
}  // namespace vorlane::ui
