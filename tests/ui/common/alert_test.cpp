// Alerts under Qt's offscreen platform: which button Return and Escape press.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QMessageBox>
#include <QPointer>
#include <QTest>
#include <QTimer>

#include "../qt_test_app.h"
#include "support/virtual_display.h"
#include "ui/common/alert.h"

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

// Runs `request` and, once the alert is up, hands it to `act`; an alert `act` left
// up is then closed without a button.
AlertAnswer runActing(const AlertRequest& request, std::function<void(QMessageBox&)> act) {
  app();
  QTimer::singleShot(50, [act] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    ASSERT_NE(box, nullptr);
    // Keys go where the window system's focus is, which comes once it has activated the
    // box: on a loaded machine that can be later than the box shows.
    ASSERT_TRUE(QTest::qWaitForWindowActive(box));
    act(*box);
    QTimer::singleShot(50, [box = QPointer<QMessageBox>(box)] {
      if (box && box->isVisible()) box->done(-1);
    });
  });
  return QtAlertPresenter().run(request);
}

QPushButton* button(QMessageBox& box, const QString& title) {
  for (auto* b : box.findChildren<QPushButton*>())
    if (b->text() == title) return b;
  return nullptr;
}

// Keys typed as a person types them: to whatever holds the keyboard focus.
void type(std::initializer_list<Qt::Key> keys) {
  for (Qt::Key key : keys) {
    QWidget* focus = QApplication::focusWidget();
    ASSERT_NE(focus, nullptr);
    QTest::keyClick(focus, key);
  }
}

AlertRequest pairingQuestion() {
  AlertRequest pair;
  pair.message = "Pair with Quessa?";
  pair.informative = "Something on this Mac is asking to control Vorlane as Quessa.";
  pair.buttons = {"Pair", "Don’t Pair"};
  pair.returnButton = std::nullopt;
  pair.escapeButton = 1;
  return pair;
}

TEST(QtAlertPresenter, AQuestionWithoutAReturnButtonIsNeverAnsweredYesFromTheKeyboard) {
  // Keys meant for another window that land on the question when it comes up.
  const std::vector<std::vector<Qt::Key>> typings{
      {Qt::Key_Space}, {Qt::Key_Return}, {Qt::Key_Enter}, {Qt::Key_Tab, Qt::Key_Space},
      {Qt::Key_Tab, Qt::Key_Tab, Qt::Key_Space}, {Qt::Key_Backtab, Qt::Key_Space}};
  for (const auto& keys : typings) {
    const auto answer = runActing(pairingQuestion(), [&keys](QMessageBox& box) {
      EXPECT_EQ(QApplication::focusWidget(), button(box, "Don’t Pair"));
      EXPECT_EQ(button(box, "Pair")->focusPolicy(), Qt::NoFocus);
      for (Qt::Key key : keys) type({key});
    });
    EXPECT_NE(answer.button, 0) << "keys typed: " << keys.size();
  }
  EXPECT_EQ(runActing(pairingQuestion(), [](QMessageBox&) { type({Qt::Key_Escape}); }).button, 1);
  // Only a click pairs.
  EXPECT_EQ(runActing(pairingQuestion(), [](QMessageBox& box) { QTest::mouseClick(button(box, "Pair"), Qt::LeftButton); })
                .button,
            0);
}

TEST(QtAlertPresenter, PairingQuestionScreenshotShowsTheFocusOnDontPair) {
  runActing(pairingQuestion(), [](QMessageBox& box) {
    // A Tab shows where the keyboard focus is, and finds nothing else to go to.
    type({Qt::Key_Tab});
    ASSERT_EQ(QApplication::focusWidget(), button(box, "Don’t Pair"));
    const QPixmap shot = box.grab();
    EXPECT_TRUE(shot.save(QString::fromStdString(vorlane::testing::screenshotPath("pairing-question.png").string())));
  });
}

TEST(QtAlertPresenter, TheTextFieldSitsUnderTheTextsAndAboveTheButtons) {
  AlertRequest save;
  save.message = "Save this sound";
  save.informative = "Saved for every chain that uses this plug-in.";
  save.buttons = {"Save", "Cancel"};
  save.escapeButton = 1;
  save.field = AlertRequest::TextField{{260, 24}, "Sunday pad"};
  runActing(save, [](QMessageBox& box) {
    auto* field = box.findChild<QLineEdit*>();
    ASSERT_NE(field, nullptr);
    const QLabel* informative = nullptr;
    for (auto* label : box.findChildren<QLabel*>())
      if (label->text() == "Saved for every chain that uses this plug-in.") informative = label;
    ASSERT_NE(informative, nullptr);
    const auto top = [&box](const QWidget* w) { return w->mapTo(&box, QPoint(0, 0)).y(); };
    const auto bottom = [&](const QWidget* w) { return top(w) + w->height(); };
    EXPECT_GE(top(field), bottom(informative));
    for (auto* b : {button(box, "Save"), button(box, "Cancel")}) EXPECT_LE(bottom(field), top(b));
    // In the texts' column: it starts where the informative text starts.
    EXPECT_EQ(field->mapTo(&box, QPoint(0, 0)).x(), informative->mapTo(&box, QPoint(0, 0)).x());
    EXPECT_EQ(QApplication::focusWidget(), field);
  });
}

}  // namespace
}  // namespace vorlane::ui
