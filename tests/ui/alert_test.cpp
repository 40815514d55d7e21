// Alerts under Qt's offscreen platform: which button Return and Escape press.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QTest>
#include <QTimer>

#include "ui/alert.h"
#include "qt_test_app.h"

namespace vorlane::ui {
namespace {

QApplication& app() { return testing::testApp(); }

// Runs `request`, pressing `key` (after typing `text` when given) once the alert is up.
AlertAnswer runPressing(const AlertRequest& request, Qt::Key key, const QString& text = {}) {
  app();
  QTimer::singleShot(50, [key, text] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    ASSERT_NE(box, nullptr);
    if (!text.isEmpty()) QTest::keyClicks(box->findChild<QLineEdit*>(), text);
    QTest::keyClick(box, key);
    // A key that presses nothing leaves the alert up: close it without a button.
    QTimer::singleShot(50, [box = QPointer<QMessageBox>(box)] {
      if (box && box->isVisible()) box->done(-1);
    });
  });
  return QtAlertPresenter().run(request);
}

TEST(QtAlertPresenter, ReturnAndEscapeFollowTheRequest) {
  AlertRequest pair;
  pair.message = "Pair with Quessa?";
  pair.buttons = {"Pair", "Don’t Pair"};
  pair.returnButton = std::nullopt;  // Return must never pair
  pair.escapeButton = 1;
  EXPECT_EQ(runPressing(pair, Qt::Key_Return).button, -1);
  EXPECT_EQ(runPressing(pair, Qt::Key_Escape).button, 1);

  AlertRequest save;
  save.message = "Save this sound";
  save.buttons = {"Save", "Cancel"};
  save.returnButton = 0;
  save.escapeButton = 1;
  save.field = AlertRequest::TextField{{260, 24}, "Sunday pad"};
  const auto answer = runPressing(save, Qt::Key_Return, "Verse");
  EXPECT_EQ(answer.button, 0);
  EXPECT_EQ(answer.text, "Verse");
}

}  // namespace
}  // namespace vorlane::ui
