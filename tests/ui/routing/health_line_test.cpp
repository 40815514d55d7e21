// The header's health line: the warning follows the health text and stands whole while
// the health text gives way, down to its state word and dash ("Searching — …"); only
// then is the warning cut, and the warning that names a kept copy only at its start,
// never in the name. Without a warning the health text has the whole width.

#include <gtest/gtest.h>

#include <functional>

#include "../qt_test_app.h"
#include "ui/common/config_warning.h"
#include "ui/routing/health_line.h"

namespace vorlane::ui {
namespace {

const QString kSplit = QStringLiteral("Searching — Gone Interface → Sim Console 32x32: one of the pair is not connected");
const QString kMissing = QStringLiteral("Searching — Focusrite Scarlett 18i20 not present");
const QString kRunning = QStringLiteral("Running");
const QString kNotSaved = QStringLiteral("changes to config.json are not saved");
const QString kUnreadable = QStringLiteral("config.json could not be read — line 33");

// The header's warnings as the header makes them: a kept copy's with its shorter forms.
ConfigWarning plain(const QString& text) { return {text, text, text.isEmpty() ? QStringList() : QStringList{text}, {}}; }
ConfigWarning kept(const std::string& name) {
  SupervisorSnapshot s;
  s.keptConfigCopies = {name};
  return headerConfigWarning(s);
}
const ConfigWarning kNotSavedWarning = plain(kNotSaved);
const ConfigWarning kUnreadableWarning = plain(kUnreadable);
const ConfigWarning kNone = plain({});
const ConfigWarning kKept = kept("config.json.kept-1");
const ConfigWarning kKept123 = kept("config.json.kept-123");

// How a text stands at the line's width.
enum class Shown {
  whole,
  cutKeepingState,  // "Searching — " and more of the text, then "…"
  leastWithState,   // exactly "Searching — …"
  cut,              // something, then "…"
  keptAsName,       // "…kept as config.json.kept-<n>"
  nameOnly,         // "…config.json.kept-<n>"
  none,             // nothing at all
};

const char* name(Shown s) {
  switch (s) {
    case Shown::whole: return "whole";
    case Shown::cutKeepingState: return "cut keeping its state";
    case Shown::leastWithState: return "state and dash only";
    case Shown::cut: return "cut";
    case Shown::keptAsName: return "from \"kept as\" on";
    case Shown::nameOnly: return "the name only";
    case Shown::none: return "nothing";
  }
  return "?";
}

Shown shown(const ElidedLabel* label) {
  const QString text = label->isHidden() ? QString() : label->shownText();
  if (text.isEmpty()) return Shown::none;
  if (text == label->text()) return Shown::whole;
  const QStringList forms = label->shorterForms();
  if (forms.size() == 2 && text == forms[0]) return Shown::keptAsName;
  if (forms.size() == 2 && text == forms[1]) return Shown::nameOnly;
  if (!text.endsWith(QStringLiteral("…"))) return Shown::none;  // never drawn without its ellipsis
  if (text == QStringLiteral("Searching — …")) return Shown::leastWithState;
  if (text.startsWith(QStringLiteral("Searching — "))) return Shown::cutKeepingState;
  return Shown::cut;
}

// The widths a case is measured by, in the line's own fonts.
struct Widths {
  int health, warning, least;  // the whole health text, the whole warning, "Searching — …"
  int keptAs, name;            // a kept copy's warning from "kept as" on, and its name
};

TEST(HealthLine, TheHealthTextGivesWayBeforeTheWarning) {
  testing::testApp();
  HealthLine line;
  line.show();  // laid out as on screen
  auto measure = [&line] {
    const auto advance = [](const QLabel* l, const QString& t) { return l->fontMetrics().horizontalAdvance(t) + 1; };
    const QStringList forms = line.warning()->shorterForms();
    return Widths{advance(line.health(), line.health()->text()), advance(line.warning(), line.warning()->text()),
                  advance(line.health(), QStringLiteral("Searching — …")),
                  forms.size() == 2 ? advance(line.warning(), forms[0]) : 0,
                  forms.size() == 2 ? advance(line.warning(), forms[1]) : 0};
  };
  constexpr int sp = HealthLine::kSpacing;

  struct Case {
    QString health;
    ConfigWarning warning;
    std::function<int(const Widths&)> width;
    Shown healthShown, warningShown;
  } cases[] = {
      // Room for both.
      {kSplit, kNotSavedWarning, [](const Widths& w) { return w.health + sp + w.warning + 10; }, Shown::whole,
       Shown::whole},
      // The health text is cut, the warning stands whole.
      {kSplit, kNotSavedWarning, [](const Widths& w) { return w.health + sp + w.warning - 20; },
       Shown::cutKeepingState, Shown::whole},
      {kSplit, kKept, [](const Widths& w) { return (w.health + w.least) / 2 + sp + w.warning; },
       Shown::cutKeepingState, Shown::whole},
      {kMissing, kNotSavedWarning, [](const Widths& w) { return w.least + sp + w.warning + 30; },
       Shown::cutKeepingState, Shown::whole},
      // Down to its state word and dash, and the warning still whole.
      {kSplit, kKept, [](const Widths& w) { return w.least + sp + w.warning; }, Shown::leastWithState, Shown::whole},
      // Narrower: only now is the warning cut, the health text kept at its least.
      {kSplit, kNotSavedWarning, [](const Widths& w) { return w.least + sp + w.warning - 4; },
       Shown::leastWithState, Shown::cut},
      {kMissing, kUnreadableWarning, [](const Widths& w) { return w.least + sp + w.warning / 2; },
       Shown::leastWithState, Shown::cut},
      // A state without a text keeps its word whole.
      {kRunning, kUnreadableWarning, [](const Widths& w) { return w.health + sp + w.warning / 2; }, Shown::whole,
       Shown::cut},
      // Narrower than the state word and dash: the health text takes what there is.
      {kSplit, kNotSavedWarning, [](const Widths& w) { return w.least / 2; }, Shown::cut, Shown::none},
      // A kept copy's warning gives way at its start, in steps, and the health text
      // takes back what the shorter form leaves.
      {kSplit, kKept123, [](const Widths& w) { return w.least + sp + w.warning - 4; }, Shown::cutKeepingState,
       Shown::keptAsName},
      {kSplit, kKept123, [](const Widths& w) { return w.least + sp + w.keptAs; }, Shown::leastWithState,
       Shown::keptAsName},
      {kMissing, kKept, [](const Widths& w) { return w.least + sp + w.keptAs - 1; }, Shown::cutKeepingState,
       Shown::nameOnly},
      {kSplit, kKept123, [](const Widths& w) { return w.least + sp + w.name; }, Shown::leastWithState,
       Shown::nameOnly},
      // The name stands whole before the health text's least.
      {kSplit, kKept123, [](const Widths& w) { return w.least / 2 + sp + w.name; }, Shown::cut, Shown::nameOnly},
      {kRunning, kKept123, [](const Widths& w) { return sp + w.name; }, Shown::none, Shown::nameOnly},
      // Only where the name itself does not fit is it cut.
      {kSplit, kKept123, [](const Widths& w) { return w.name - 10; }, Shown::none, Shown::cut},
      // No warning: the health text has the whole width.
      {kSplit, kNone, [](const Widths& w) { return w.health + 40; }, Shown::whole, Shown::none},
      {kSplit, kNone, [](const Widths& w) { return w.health / 2; }, Shown::cutKeepingState, Shown::none},
  };
  // Forwards, then backwards: what shows follows from the width and the texts alone.
  for (int pass = 0; pass < 2; ++pass) {
    for (int i = 0; i < int(std::size(cases)); ++i) {
      const Case& c = cases[pass == 0 ? i : int(std::size(cases)) - 1 - i];
      line.setHealth(c.health);
      line.setWarning(c.warning);
      const Widths widths = measure();
      const int width = c.width(widths);
      line.resize(width, 30);
      const std::string what = c.health.toStdString() + " | " + c.warning.text.toStdString() + " at " +
                               std::to_string(width) + ": " + line.health()->shownText().toStdString() + " | " +
                               line.warning()->shownText().toStdString();
      EXPECT_EQ(name(shown(line.health())), std::string(name(c.healthShown))) << what;
      EXPECT_EQ(name(shown(line.warning())), std::string(name(c.warningShown))) << what;
      EXPECT_LE(line.health()->geometry().right(), width) << what;
      if (c.warningShown != Shown::none) {
        EXPECT_LE(line.health()->geometry().right() + sp, line.warning()->geometry().left()) << what;
        EXPECT_LE(line.warning()->geometry().right(), width) << what;
      }
    }
  }
}

// The health text's tooltip carries it whole, then the warning's lines; the warning's
// own tooltip has its reason. The size asked for is both texts whole.
TEST(HealthLine, TooltipsAndSize) {
  testing::testApp();
  HealthLine line;
  line.setHealth(kSplit);
  EXPECT_EQ(line.health()->toolTip(), kSplit);
  const ConfigWarning warning{kNotSaved, kNotSaved + QStringLiteral(" (no space left on device)"),
                              {kNotSaved + QStringLiteral(" (no space left on device)"), kKept.text}};
  line.setWarning(warning);
  EXPECT_EQ(line.health()->toolTip().toStdString(), (QStringList{kSplit} + warning.lines).join('\n').toStdString());
  EXPECT_EQ(line.warning()->toolTip(), warning.toolTip);
  const int healthWidth = line.health()->fontMetrics().horizontalAdvance(kSplit);
  const int warningWidth = line.warning()->fontMetrics().horizontalAdvance(kNotSaved);
  EXPECT_GE(line.sizeHint().width(), healthWidth + HealthLine::kSpacing + warningWidth);
  EXPECT_EQ(line.minimumSizeHint().width(), 0);

  line.setHealth(kMissing);
  EXPECT_EQ(line.health()->toolTip().toStdString(), (QStringList{kMissing} + warning.lines).join('\n').toStdString());
  line.setWarning({});
  EXPECT_TRUE(line.warning()->isHidden());
  EXPECT_EQ(line.health()->toolTip(), kMissing);
}

}  // namespace
}  // namespace vorlane::ui
