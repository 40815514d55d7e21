// The chain row over a supervisor on the simulated machine: its header, captions,
// status lines, opacity, in-place updates and the edits it hands on.
#include <QLabel>
#include <QLineEdit>
#include <QSlider>
#include <QTest>

#include "row_fixture.h"
#include "ui/common/palette.h"
#include "ui/common/symbols.h"
#include "ui/routing/meter_ticker.h"
#include "ui/rows/chain_row_widgets.h"
#include "ui/rows/output_column.h"
#include "ui/rows/plugin_column.h"
#include "ui/rows/source_column.h"
#include "widget_probes.h"

namespace vorlane::ui::testing {
namespace {

// The texts of the labels under `widget`, in layout order.
std::vector<std::string> texts(QWidget* widget) {
  std::vector<std::string> out;
  for (QLabel* label : widget->findChildren<QLabel*>())
    if (!label->text().isEmpty()) out.push_back(label->text().toStdString());
  return out;
}

class ChainRowTest : public RowFixture {
 protected:
  ChainRowTest() { addDevice("desk", "Sim Desk", 2, 2); }
};

TEST_F(ChainRowTest, HeaderCaptionsAndColumnWidths) {
  run({audioChain("Lead Vox", "desk", {1}, {1, 2})});
  auto r = row();
  EXPECT_EQ(r->nameField()->text(), "Lead Vox");
  EXPECT_EQ(r->nameField()->placeholderText(), "Name");
  EXPECT_FALSE(r->nameField()->hasFrame());
  EXPECT_EQ(r->nameField()->maximumWidth(), 220);
  EXPECT_TRUE(r->enableSwitch()->isChecked());
  EXPECT_EQ(r->removeButton()->toolTip(), "Remove this chain");
  EXPECT_EQ(symbols(r->removeButton()), std::vector<std::string>{"trash"});
  EXPECT_EQ(texts(r->sourceColumn()).front(), "SOURCE");
  EXPECT_EQ(texts(r->pluginColumn()).front(), "PLUGIN");
  EXPECT_EQ(texts(r->outputColumn()).front(), "OUTPUT");
  EXPECT_EQ(r->sourceColumn()->width(), 250);
  EXPECT_EQ(r->pluginColumn()->width(), 262);
  EXPECT_EQ(r->outputColumn()->width(), 250);
  EXPECT_DOUBLE_EQ(r->opacity(), 1.0);
  EXPECT_TRUE(r->statusLines().empty());
  EXPECT_TRUE(r->statusBox()->isHidden());
}

TEST_F(ChainRowTest, StatusLinesShowTheSupervisorsProblemsBelowTheHint) {
  // Output 9 of a two-output device; a plug-in that is not installed; no outputs at all.
  const Chain beyond = audioChain("Beyond", "desk", {1}, {9});
  const Chain missing = audioChain("Missing", "desk", {1}, {1}, "No Such Plugin");
  const Chain unset = audioChain("Unset", "desk", {1}, {});
  run({beyond, missing, unset});

  auto r = row(0);
  ASSERT_TRUE(r->status() && r->status()->configError);
  ASSERT_EQ(r->statusLines().size(), 1u);
  EXPECT_EQ(r->statusLines()[0],
            (ChainRow::StatusLine{"exclamationmark.triangle.fill",
                                  "not running \u2014 " + QString::fromStdString(*r->status()->configError),
                                  Palette::warning()}));
  EXPECT_EQ(symbols(r->statusBox()), std::vector<std::string>{"exclamationmark.triangle.fill"});
  EXPECT_FALSE(r->statusBox()->isHidden());

  auto failed = row(1);
  ASSERT_TRUE(failed->status() && failed->status()->loadFailure);
  ASSERT_EQ(failed->statusLines().size(), 1u);
  EXPECT_EQ(failed->statusLines()[0].text.toStdString(), *failed->status()->loadFailure);
  EXPECT_EQ(failed->statusLines()[0].color, Palette::alert());
  EXPECT_EQ(texts(failed->statusBox()), std::vector<std::string>{*failed->status()->loadFailure});

  auto hinted = row(2);
  ASSERT_EQ(hinted->statusLines().size(), 1u);
  EXPECT_EQ(texts(hinted->statusBox()), std::vector<std::string>{"no output channel selected"});
  EXPECT_EQ(symbols(hinted->statusBox()), std::vector<std::string>{"questionmark.circle"});
  EXPECT_EQ(rowkit::textColor(hinted->statusBox()->findChildren<QLabel*>().back()), Palette::secondaryText());

  // Once the outputs are chosen and published, the hint goes away in place.
  QWidget* box = hinted->statusBox();
  hinted->setOutputChannels({2});
  publish();
  hinted->setChain(model->snapshot().config.chains.at(2));
  EXPECT_TRUE(hinted->statusLines().empty());
  EXPECT_TRUE(box->isHidden());
}

TEST_F(ChainRowTest, DisabledChainIsDrawnFadedWithoutItsHintAndStaysUsable) {
  Chain off = audioChain("Spare", "desk", {1}, {});
  off.enabled = false;
  run({off});
  auto r = row();
  EXPECT_DOUBLE_EQ(r->opacity(), ChainRow::kDisabledOpacity);
  EXPECT_FALSE(r->enableSwitch()->isChecked());
  EXPECT_TRUE(r->statusLines().empty());
  EXPECT_TRUE(r->isEnabled());

  r->enableSwitch()->click();
  publish();
  EXPECT_TRUE(configured(off.id).enabled);
  r->setChain(model->snapshot().config.chains.at(0));
  EXPECT_DOUBLE_EQ(r->opacity(), 1.0);
  EXPECT_TRUE(r->enableSwitch()->isChecked());
  EXPECT_EQ(r->statusLines().size(), 1u);  // now the hint shows
}

TEST_F(ChainRowTest, TypingWritesTheNameOnEveryChangeAndKeepsTheField) {
  const Chain vox = audioChain("Vox", "desk", {1}, {1});
  run({vox});
  auto r = row();
  r->show();
  r->activateWindow();
  r->nameField()->setFocus();
  QCoreApplication::processEvents();
  QLineEdit* field = r->nameField();

  QTest::keyClick(field, Qt::Key_End);  // the caret rests at the name's start
  QTest::keyClicks(field, "el");
  settle();
  EXPECT_EQ(configured(vox.id).name, "Voxel");
  // A publication that lags behind the typing leaves the field, its text and caret alone.
  Chain stale = vox;
  stale.name = "Voxe";
  const int caret = field->cursorPosition();
  r->setChain(stale);
  ASSERT_TRUE(field->hasFocus());
  EXPECT_EQ(field->text(), "Voxel");
  EXPECT_EQ(field->cursorPosition(), caret);
  QTest::keyClick(field, Qt::Key_Return);
  EXPECT_FALSE(field->hasFocus());
  publish();
  r->setChain(model->snapshot().config.chains.at(0));
  EXPECT_EQ(field->text(), "Voxel");
  EXPECT_EQ(r->nameField(), field);  // updated in place, never rebuilt

  field->setFocus();
  QTest::keyClick(field, Qt::Key_End);
  QTest::keyClick(field, Qt::Key_Backspace);
  QTest::keyClick(field, Qt::Key_Escape);  // ends editing and keeps what was typed
  EXPECT_FALSE(field->hasFocus());
  EXPECT_EQ(field->text(), "Voxe");
  EXPECT_EQ(configured(vox.id).name, "Voxe");
}

// The index of the first character the name field shows, as painted.
int firstShownCharacter(QLineEdit* field) {
  field->grab();  // a paint: the field scrolls its text to the caret there
  return field->cursorPositionAt(QPoint(1, field->height() / 2));
}

// A name longer than its field shows its start: when the row is made, and once editing
// ends however it ends; a window that takes the input meanwhile leaves the caret alone.
TEST_F(ChainRowTest, ALongNameShowsItsStartOnceNotBeingEdited) {
  const Chain vox = audioChain("Lead vocal for the Sunday service", "desk", {1}, {1});
  run({vox});
  auto r = row();
  r->show();
  r->activateWindow();
  QCoreApplication::processEvents();
  QLineEdit* field = r->nameField();
  ASSERT_GT(field->fontMetrics().horizontalAdvance(field->text()), field->width());
  EXPECT_EQ(firstShownCharacter(field), 0);

  struct Ending {
    const char* name;
    std::function<void()> end;
  };
  const Ending endings[] = {
      {"Return", [&] { QTest::keyClick(field, Qt::Key_Return); }},
      {"Escape", [&] { QTest::keyClick(field, Qt::Key_Escape); }},
      {"focus elsewhere", [&] { r->enableSwitch()->setFocus(Qt::TabFocusReason); }},
  };
  for (const Ending& e : endings) {
    field->setFocus();
    QTest::keyClick(field, Qt::Key_End);
    QTest::keyClicks(field, "!");
    ASSERT_GT(firstShownCharacter(field), 0) << e.name;  // typing at its end shows the end
    QFocusEvent away(QEvent::FocusOut, Qt::ActiveWindowFocusReason);
    QCoreApplication::sendEvent(field, &away);
    EXPECT_EQ(field->cursorPosition(), field->text().size()) << e.name;
    e.end();
    EXPECT_FALSE(field->hasFocus()) << e.name;
    EXPECT_EQ(firstShownCharacter(field), 0) << e.name;
  }
  settle();
  EXPECT_EQ(configured(vox.id).name, vox.name + "!!!");
}

TEST_F(ChainRowTest, EditsStartFromTheChainTheRowShows) {
  const Chain vox = audioChain("Vox", "desk", {1}, {1});
  run({vox});
  auto r = row();
  // Two edits before any publication: the second carries the first one's field as it was.
  r->setName("Renamed");
  r->setGain(-6);
  settle();
  const Chain stored = configured(vox.id);
  EXPECT_EQ(stored.gainDb, -6.0f);
  EXPECT_EQ(stored.name, "Vox");
}

TEST_F(ChainRowTest, RemovingClosesTheEditorsFirstAndAsksNothingWithoutASupervisor) {
  const Chain a = audioChain("A", "desk", {1}, {1});
  const Chain b = audioChain("B", "desk", {2}, {2});
  run({a, b});
  auto r = row(0);
  r->removeButton()->click();
  EXPECT_EQ(events, std::vector<std::string>{"close editors"});
  publish();
  ASSERT_EQ(config().chains.size(), 1u);
  EXPECT_EQ(config().chains.front().id, b.id);

  // The supervisor is gone: only the editors close.
  auto last = row(0);
  events.clear();
  supervisor->stop();
  settle();
  supervisor.reset();
  last->removeButton()->click();
  EXPECT_EQ(events, std::vector<std::string>{"close editors"});
}

TEST_F(ChainRowTest, RowFollowsThePublicationInPlace) {
  const Chain vox = audioChain("Vox", "desk", {1}, {1});
  run({vox});
  auto r = row();
  QWidget* source = r->sourceColumn();
  QLineEdit* name = r->nameField();
  const auto renders = rowRenderCount;
  r->outputColumn()->gainSlider()->setValue(326);
  publish();
  r->setChain(model->snapshot().config.chains.at(0));
  EXPECT_GT(rowRenderCount, renders);
  EXPECT_EQ(r->sourceColumn(), source);
  EXPECT_EQ(r->nameField(), name);
  EXPECT_EQ(r->outputColumn()->gainText()->text(), "+3.5 dB");
}

TEST_F(ChainRowTest, MetersRedrawAtTheConfiguredRateButNeverBelowTenHertz) {
  run({audioChain("Vox", "desk", {1}, {1})});
  auto r = row();
  EXPECT_DOUBLE_EQ(r->ticker().hz(), 30);  // the configuration's default
  supervisor->setMeterHz(5);
  publish();
  EXPECT_DOUBLE_EQ(r->ticker().hz(), 10);
  supervisor->setMeterHz(60);
  publish();
  EXPECT_DOUBLE_EQ(r->ticker().hz(), 60);
  // Every row of the window shares the one ticker.
  auto other = row();
  EXPECT_EQ(&other->ticker(), &r->ticker());
}

}  // namespace
}  // namespace vorlane::ui::testing
