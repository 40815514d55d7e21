// What the header, the status menu and the tooltip say about config.json: the header's
// one warning by rank (not saved, could not be read, the newest kept copy), and every
// line, with its reason, for the menu and the tooltips.

#include <gtest/gtest.h>

#include "ui/common/config_warning.h"

namespace vorlane::ui {
namespace {

TEST(ConfigWarning, RankAndLines) {
  const ConfigFault syntax{33, 5, "", "syntax error"};
  const ConfigFault unreadable{0, 0, "", "permission denied", true};
  struct Case {
    const char* what;
    std::optional<std::string> saveFailure;
    std::optional<ConfigFault> fault;
    std::vector<std::string> kept;
    std::string header, headerToolTip;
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
       {"config.json.unreadable"},
       "the earlier config.json is kept as config.json.unreadable",
       "the earlier config.json is kept as config.json.unreadable",
       {"the earlier config.json is kept as config.json.unreadable"}},
      {"two copies kept: the header names the newest, the lines both, oldest first",
       std::nullopt,
       std::nullopt,
       {"config.json.unreadable", "config.json.2"},
       "the earlier config.json is kept as config.json.2",
       "the earlier config.json is kept as config.json.2",
       {"the earlier config.json is kept as config.json.unreadable", "the earlier config.json is kept as config.json.2"}},
      {"a file that could not be read outranks a kept copy",
       std::nullopt,
       unreadable,
       {"config.json.unreadable"},
       "config.json could not be read",
       "config.json could not be read (permission denied)",
       {"config.json could not be read (permission denied)",
        "the earlier config.json is kept as config.json.unreadable"}},
      {"changes not saved outrank everything",
       "config.json was changed by hand",
       syntax,
       {"config.json.unreadable"},
       "changes to config.json are not saved",
       "changes to config.json are not saved (config.json was changed by hand)",
       {"changes to config.json are not saved (config.json was changed by hand)",
        "config.json could not be read — line 33", "the earlier config.json is kept as config.json.unreadable"}},
  };
  for (const Case& c : cases) {
    SupervisorSnapshot s;
    s.saveFailure = c.saveFailure;
    s.configFault = c.fault;
    s.keptConfigCopies = c.kept;
    const ConfigWarning header = headerConfigWarning(s);
    EXPECT_EQ(header.text.toStdString(), c.header) << c.what;
    EXPECT_EQ(header.toolTip.toStdString(), c.headerToolTip) << c.what;
    std::vector<std::string> lines;
    for (const QString& line : configWarningLines(s)) lines.push_back(line.toStdString());
    EXPECT_EQ(lines, c.lines) << c.what;
    EXPECT_EQ(header.lines, configWarningLines(s)) << c.what;
  }
}

}  // namespace
}  // namespace vorlane::ui
