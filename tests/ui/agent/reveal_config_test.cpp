// "Reveal Config in File Manager" where no file manager can be opened: an alert says
// so and gives the file's full path to copy.
#include <gtest/gtest.h>

#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>

#include "../agent_fixture.h"
#include "support/no_home.h"

namespace vorlane::ui {
namespace {

struct RevealConfig : testing::DesktopAgentFixture {
  std::shared_ptr<AppDelegate> delegate = makeDelegate();
  // Terminated here so the agent does not outlive the fixture's temporary home and fakes.
  ~RevealConfig() override { delegate->terminate(); }

  // Launches, triggers the menu item, and waits until exactly one path has been handed to the file
  // manager; the extra processEvents lets an alert raised after that hand-off be recorded.
  void reveal() {
    delegate->launch();
    item(delegate->statusMenu(), "Reveal Config in File Manager")->trigger();
    ASSERT_TRUE(testing::runEventsUntil([&] { return revealed.size() == 1; }));
    QCoreApplication::processEvents();
  }
};

TEST_F(RevealConfig, WithNoFileManagerAnAlertGivesTheFilesFullPath) {
  // The fixture's file-manager opener is made to fail, which is what raises the alert.
  fileManagerOpens = false;
  ASSERT_NO_FATAL_FAILURE(reveal());
  EXPECT_EQ(revealed.front(), Config::filePath());
  ASSERT_EQ(alerts.shown.size(), 1u);
  const AlertRequest& shown = alerts.shown.front();
  EXPECT_EQ(shown.message, "Couldn’t open a file manager to show config.json");
  EXPECT_EQ(shown.informative, QString::fromStdString(Config::filePath().string()));
  EXPECT_EQ(shown.buttons, QStringList{"OK"});
}

// The standard alert lets the path be selected, to be copied.
TEST_F(RevealConfig, ThePathCanBeSelectedInTheStandardAlert) {
  fileManagerOpens = false;
  auto p = ports();
  p.alerts = nullptr;  // the standard alerts
  // Rebuilt with null alerts so that a real QMessageBox comes up.
  delegate = std::make_shared<AppDelegate>(agentSetup(), p);
  const QString path = QString::fromStdString(Config::filePath().string());
  bool seen = false;
  QTimer look;
  // Every 20 ms, looks for the modal box, checks that the label showing the path can be selected
  // with the mouse, and closes the box with done(-1) so the modal loop inside reveal returns.
  QObject::connect(&look, &QTimer::timeout, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box) return;
    for (auto* label : box->findChildren<QLabel*>())
      if (label->text() == path) {
        EXPECT_TRUE(label->textInteractionFlags() & Qt::TextSelectableByMouse);
        seen = true;
      }
    box->done(-1);
  });
  look.start(20);
  ASSERT_NO_FATAL_FAILURE(reveal());
  ASSERT_TRUE(testing::runEventsUntil([&] { return seen; }));
}

TEST_F(RevealConfig, WithoutASupportFolderItSaysThereIsNoneAndOpensNothing) {
  vorlane::testing::NoHome noHome;
  if (!noHome.taken()) GTEST_SKIP() << "only root can take a user id the user database does not know";
  delegate->launch();
  item(delegate->statusMenu(), "Reveal Config in File Manager")->trigger();
  ASSERT_TRUE(testing::runEventsUntil([&] { return !alerts.shown.empty(); }));
  // If a path was revealed anyway, the failure message prints it.
  EXPECT_TRUE(revealed.empty()) << revealed.front();
  const AlertRequest& shown = alerts.shown.front();
  EXPECT_EQ(shown.message, "There is no config.json to show");
  // The reason for having no support folder is wrapped in "none (…)".
  EXPECT_EQ(shown.informative, QString::fromStdString("none (" + vorlane::testing::NoHome::whyNoSupportFolder() + ")"));
}

TEST_F(RevealConfig, AFileManagerThatOpensNeedsNoAlert) {
  ASSERT_NO_FATAL_FAILURE(reveal());
  // With the fixture's default opener succeeding, no alert is needed.
  EXPECT_TRUE(alerts.shown.empty());
}

}  // namespace
}  // namespace vorlane::ui
