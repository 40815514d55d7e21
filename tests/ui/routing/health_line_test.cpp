// The header's health line: the warning follows the health text and is cut first
// where the width runs short; then the health text gives way too.

#include <gtest/gtest.h>

#include "../qt_test_app.h"
#include "ui/routing/health_line.h"

namespace vorlane::ui {
namespace {

TEST(HealthLine, TheWarningGivesWayBeforeTheHealthText) {
  testing::testApp();
  HealthLine line;
  line.show();  // laid out as on screen
  line.setHealth(QStringLiteral("Searching — Sim Console 32x32 not present"));
  line.setWarning(QStringLiteral("config.json could not be read — line 3"), {});
  const int healthWidth = line.health()->fontMetrics().horizontalAdvance(line.health()->text());
  const int warningWidth = line.warning()->fontMetrics().horizontalAdvance(line.warning()->text());
  EXPECT_GE(line.sizeHint().width(), healthWidth + HealthLine::kSpacing + warningWidth);
  EXPECT_EQ(line.minimumSizeHint().width(), 0);

  struct Case {
    int width;
    bool healthWhole, warningWhole, warningShown;
  } cases[] = {
      {healthWidth + HealthLine::kSpacing + warningWidth + 10, true, true, true},
      {healthWidth + HealthLine::kSpacing + warningWidth / 2, true, false, true},
      {healthWidth / 2, false, false, false},
  };
  for (const Case& c : cases) {
    line.resize(c.width, 30);
    const QString health = line.health()->shownText();
    const QString warning = line.warning()->shownText();
    EXPECT_EQ(health == line.health()->text(), c.healthWhole) << c.width << " " << health.toStdString();
    EXPECT_EQ(warning == line.warning()->text(), c.warningWhole) << c.width << " " << warning.toStdString();
    EXPECT_EQ(!warning.isEmpty(), c.warningShown) << c.width << " " << warning.toStdString();
    if (!c.warningWhole && c.warningShown) {
      EXPECT_TRUE(warning.endsWith(QStringLiteral("…")));
    }
    if (!c.healthWhole) {
      EXPECT_TRUE(health.endsWith(QStringLiteral("…")));
    }
    EXPECT_LE(line.health()->geometry().right(), line.warning()->geometry().left());
  }

  // Without a warning the health text has the whole width.
  line.setWarning({}, {});
  line.resize(healthWidth + 40, 30);
  EXPECT_TRUE(line.warning()->isHidden());
  EXPECT_EQ(line.health()->width(), healthWidth + 40);
}

}  // namespace
}  // namespace vorlane::ui
