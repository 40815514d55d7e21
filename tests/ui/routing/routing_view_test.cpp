// The routing view: header (dot, health label, readout, buffer and key buttons), the
// empty state, the add-chain menu, rows kept across published changes, the key menu,
// and the background click that ends editing.

#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QTest>
#include <QToolButton>
#include <filesystem>
#include <fstream>

#include "../routing_fixture.h"
#include "../wheel_events.h"
#include "ui/common/symbols.h"
#include "support/config_text.h"
#include "ui/routing/main_window.h"
#include "ui/routing/routing_pane.h"
#include "ui/routing/routing_view.h"
#include "ui/rows/chain_row.h"
#include "ui/rows/chain_row_widgets.h"
#include "ui/rows/channel_picker.h"
#include "ui/rows/output_column.h"

namespace vorlane::ui::testing {
namespace {

namespace fs = std::filesystem;

// Each test builds its own view over the fixture's model; the fixture supplies the model, the
// supervisor helpers and the menu recorders these tests read.
class RoutingViewTest : public RoutingFixture {
 protected:
  // Owned here and reset in TearDown before the fixture's own teardown, so the view never outlives
  // the model it refers to.
  std::unique_ptr<RoutingView> view;

  // If no test step made a model yet, one is made with no supervisor, which is enough for tests
  // that only publish snapshots by hand.
  RoutingView& makeView() {
    if (!model) makeModel(nullptr);
    view = std::make_unique<RoutingView>(*model);
    return *view;
  }
  void TearDown() override {
    view.reset();
    RoutingFixture::TearDown();
  }
  // The default id is evaluated anew on each call, so a chain made without an explicit id never
  // shares an id with an earlier one and always gets a fresh row.
  static Chain named(const std::string& name, const std::string& id = newUUIDString()) {
    Chain c;
    c.id = id;
    c.name = name;
    return c;
  }
  // Starts from the model's current snapshot and swaps only the chain list, so health, devices and
  // buffer settings already published stay as they were.
  void publishChains(std::vector<Chain> chains) {
    RoutingModel::Snapshot s = model->snapshot();
    s.config.chains = std::move(chains);
    model->setSnapshot(s);
  }
  // Names in the view's row order, which lets order checks read as plain string lists.
  std::vector<std::string> rowNames() const {
    std::vector<std::string> out;
    for (auto* row : view->rows()) out.push_back(row->chain().name);
    return out;
  }
};

// Table of three health states, each checked through the static mapping, the dot and the header
// label text.
TEST_F(RoutingViewTest, HealthSetsTheDotAndTheShortLabel) {
  auto& v = makeView();
  struct Case {
    SupervisorHealth health;
    StatusLevel level;
    const char* label;
  };
  for (const Case& c : {Case{SupervisorHealth::searching("no device"), StatusLevel::idle, "Searching — no device"},
                        Case{SupervisorHealth::running("Console"), StatusLevel::ok, "Running"},
                        Case{SupervisorHealth::failed("device vanished"), StatusLevel::alert,
                             "Failed — device vanished"}}) {
    // A default snapshot per case, so health is the only thing that differs between cases.
    RoutingModel::Snapshot s;
    s.health = c.health;
    model->setSnapshot(s);
    EXPECT_EQ(RoutingView::statusLevel(c.health), c.level);
    EXPECT_EQ(v.statusDot()->status(), c.level);
    EXPECT_EQ(v.healthLabel()->text().toStdString(), c.label);
  }
}

// With no chains the empty state shows; the add button's menu exists only after a click.
TEST_F(RoutingViewTest, EmptyStateAndAddChainMenu) {
  auto& v = makeView();
  v.resize(940, 600);
  v.show();
  EXPECT_TRUE(v.emptyState()->isVisible());
  QStringList texts;
  for (auto* label : v.emptyState()->findChildren<QLabel*>()) texts << label->text();
  EXPECT_EQ(texts, (QStringList{"No chains yet", "A chain is one signal path: a source, an optional plugin, and the "
                                                 "console channels it lands on."}));
  EXPECT_EQ(v.addChainButton()->text(), "Add chain");
  EXPECT_EQ(Symbols::nameOf(v.addChainButton()), "plus.circle.fill");
  // Null before the first click: the menu is built when the button is pressed, not with the view.
  EXPECT_EQ(v.addChainMenu(), nullptr);
  QTest::mouseClick(v.addChainButton(), Qt::LeftButton);  // pops the menu up and returns
  ASSERT_NE(v.addChainMenu(), nullptr);
  EXPECT_TRUE(v.addChainMenu()->isVisible());
  EXPECT_EQ(lines(*v.addChainMenu()), (QStringList{"Audio in → plugin → out", "MIDI in → instrument → out"}));
  ASSERT_TRUE(choose(*v.addChainMenu(), {"MIDI in → instrument → out"}));
  // rebuildNotices is the fixture's counter; one notice shows the menu choice went through the
  // model rather than editing rows directly.
  EXPECT_EQ(rebuildNotices, 1) << "adding ran through the model";

  // One published chain is enough to hide the empty state, while the add button stays reachable.
  publishChains({named("Vox")});
  EXPECT_FALSE(v.emptyState()->isVisible());
  EXPECT_TRUE(v.addChainButton()->isVisible());
}

// Rows are matched to chains by id, so a row object survives renames, inserts and reorders.
TEST_F(RoutingViewTest, RowsKeepTheirIdentityAcrossChanges) {
  auto& v = makeView();
  const std::string a = newUUIDString(), b = newUUIDString(), c = newUUIDString();
  publishChains({named("A", a), named("B", b)});
  ASSERT_EQ(v.rows().size(), 2u);
  ChainRow* rowA = v.rows()[0];
  ChainRow* rowB = v.rows()[1];

  // Same ids for A and B with a new name for A and C appended: the first two row pointers must be
  // the very same objects.
  publishChains({named("A renamed", a), named("B", b), named("C", c)});
  ASSERT_EQ(v.rows().size(), 3u);
  EXPECT_EQ(v.rows()[0], rowA);
  EXPECT_EQ(v.rows()[1], rowB);
  EXPECT_EQ(rowA->chain().name, "A renamed") << "updated in place";

  // A is dropped and the order flips; B's row moves to index 1 rather than being rebuilt.
  publishChains({named("C", c), named("B", b)});
  EXPECT_EQ(rowNames(), (std::vector<std::string>{"C", "B"}));
  EXPECT_EQ(v.rows()[1], rowB);

  // Two chains with one id get a row each, in order.
  publishChains({named("C", c), named("Twin 1", b), named("Twin 2", b)});
  EXPECT_EQ(rowNames(), (std::vector<std::string>{"C", "Twin 1", "Twin 2"}));
  // The first chain with B's id takes B's existing row; the second with the same id gets a new
  // one, so duplicates still produce one row each.
  EXPECT_EQ(v.rows()[1], rowB);
  EXPECT_NE(v.rows()[2], rowB);

  // An empty list must also remove the row widgets from the scroll area's content widget, not only
  // from the view's row list.
  publishChains({});
  EXPECT_TRUE(v.rows().empty());
  EXPECT_TRUE(v.scrollArea()->widget()->findChildren<ChainRow*>().isEmpty());
}

// A line edit parented to a row stands in for a field mid-edit; republishing the chain must not
// recreate that row.
TEST_F(RoutingViewTest, AFieldBeingEditedKeepsItsTextAndCaret) {
  auto& v = makeView();
  const std::string id = newUUIDString();
  publishChains({named("A", id)});
  v.show();
  auto* field = new QLineEdit(v.rows()[0]);
  field->setText("Half typ");
  field->setCursorPosition(4);
  // The chain is renamed elsewhere and a second chain is added; the same field object, its
  // half-typed text and caret at 4 must all survive.
  publishChains({named("A edited elsewhere", id), named("B")});
  EXPECT_EQ(v.rows()[0]->findChild<QLineEdit*>(), field);
  EXPECT_EQ(field->text(), "Half typ");
  EXPECT_EQ(field->cursorPosition(), 4);
}

// Device "k" runs at 128 frames, matching the configured buffer, so the button shows the plain
// frame count.
TEST_F(RoutingViewTest, BufferButtonTurnsToTheWarningWithDropouts) {
  auto& v = makeView();
  RoutingModel::Snapshot s;
  s.config.bufferFrames = 128;
  s.devices["k"] = deviceState("Console", 48000, 128);
  model->setSnapshot(s);
  EXPECT_EQ(v.bufferButton()->text(), "128");
  EXPECT_EQ(v.bufferButton()->toolTip(), "Buffer size and device warnings");
  EXPECT_EQ(Symbols::nameOf(v.bufferButton()), "slider.horizontal.3");
  // The plain state draws in the secondary text colour; the check compares against the palette
  // colour as #AARRGGBB.
  EXPECT_TRUE(v.bufferButton()->styleSheet().contains(Palette::secondaryText().name(QColor::HexArgb)));

  // Two dropouts append " · 2" to the frame count and switch both the symbol and the colour to the
  // warning ones.
  s.devices["k"].dropouts = 2;
  model->setSnapshot(s);
  EXPECT_EQ(v.bufferButton()->text(), "128 · 2");
  EXPECT_EQ(Symbols::nameOf(v.bufferButton()), "exclamationmark.triangle.fill");
  EXPECT_TRUE(v.bufferButton()->styleSheet().contains(Palette::warning().name(QColor::HexArgb)));

  // Back to zero dropouts restores the slider symbol, so the warning is not sticky.
  s.devices["k"].dropouts = 0;
  model->setSnapshot(s);
  EXPECT_EQ(Symbols::nameOf(v.bufferButton()), "slider.horizontal.3");
}

// A very long failure text must be elided in the header while the readout and buffer button keep
// their full widths.
TEST_F(RoutingViewTest, ALongHealthTextGivesWayWithAnEllipsisAtTheDefaultWidth) {
  auto& v = makeView();
  RoutingModel::Snapshot s;
  s.health = SupervisorHealth::failed(
      "Stage box left — device vanished while running; Booth monitors — output 3 already used by Vocal reverb");
  s.config.bufferFrames = 1024;
  s.devices["k"] = deviceState("Console", 48000, 1024, 12345, 678);
  model->setSnapshot(s);
  model->perfStore().setText("120 fps · 10.6 ms · pub 10.3 ms · 400 rows/s · 1600 meter/s");
  v.resize(940, 600);
  v.show();
  // Lets the pending layout run so widths and elided texts are settled before they are read.
  QCoreApplication::processEvents();

  const QString full = QString::fromStdString(s.health.shortLabel());
  EXPECT_EQ(v.width(), 940);
  // The view's minimum width stays within 720, the width the other tests use as the window's
  // smallest.
  EXPECT_LE(v.minimumSizeHint().width(), 720) << "the window's smallest width still fits";
  EXPECT_EQ(v.healthLabel()->text(), full);
  EXPECT_EQ(v.healthLabel()->toolTip(), full);
  // text() and the tooltip keep the whole string; only shownText() is cut and ends in an ellipsis.
  EXPECT_TRUE(v.healthLabel()->shownText().endsWith(QStringLiteral("…"))) << v.healthLabel()->shownText().toStdString();
  EXPECT_LT(v.healthLabel()->shownText().size(), full.size());
  // The readout and the buttons keep their whole size, side by side.
  for (QWidget* kept : std::initializer_list<QWidget*>{v.readout(), v.bufferButton()})
    EXPECT_GE(kept->width(), kept->sizeHint().width()) << kept->metaObject()->className();
  // Left-to-right order in the header: the health label ends before the readout starts, and the
  // readout before the buffer button.
  EXPECT_LE(v.healthLabel()->geometry().right(), v.readout()->geometry().left());
  EXPECT_LE(v.readout()->geometry().right(), v.bufferButton()->geometry().left());

  // A short text is shown whole.
  s.health = SupervisorHealth::running("Console");
  model->setSnapshot(s);
  QCoreApplication::processEvents();
  // After a short health text is published, shownText returns to the full label with no ellipsis.
  EXPECT_EQ(v.healthLabel()->shownText(), "Running");
}

// "Reload Config" with a stray comma in config.json: the chains run on, and the header
// says after the health text what is wrong with the file until an edit writes it again,
// and then where the broken file was kept.
TEST_F(RoutingViewTest, AnUnreadableConfigWarnsAfterTheHealthText) {
  addDevice("dev", "Console", 2, 4);
  Config start = config({audioChain("Vox", "dev", {1}, {1})});
  // Saved to disk first so Config::load reads a real file, the same file the reload later finds
  // broken.
  ASSERT_TRUE(start.save());
  runModel(Config::load());
  auto& v = makeView();
  v.resize(940, 600);
  v.show();
  QCoreApplication::processEvents();
  EXPECT_TRUE(v.configWarning()->isHidden());

  std::string text = start.encode();
  text.insert(text.find("\"chains\": [") + 11, ",");
  std::ofstream(Config::filePath(), std::ios::binary) << text;
  // Reload reads the broken file, but the supervisor keeps the chains it already runs, as the
  // Running label and runningKeys check below.
  supervisor->reloadConfig();
  settle();
  QCoreApplication::processEvents();
  const QString warning = QStringLiteral("config.json could not be read — line 3");
  EXPECT_FALSE(v.configWarning()->isHidden());
  EXPECT_EQ(v.configWarning()->text(), warning);
  EXPECT_EQ(v.configWarning()->toolTip(), warning);
  EXPECT_TRUE(v.configWarning()->styleSheet().contains(Palette::warning().name(QColor::HexArgb)));
  EXPECT_EQ(v.healthLabel()->text(), "Running");
  EXPECT_EQ(v.configWarning()->shownText(), warning);
  // The warning sits to the right of the health label's right edge, after the health text rather
  // than replacing it.
  EXPECT_GT(v.configWarning()->x(), v.healthLabel()->geometry().right());
  EXPECT_EQ(runningKeys(), std::vector<std::string>{"dev"});

  // The edit keeps the broken file in a copy, and the header names it from then on.
  supervisor->setMeterHz(60);
  // The meter rate change counts as an edit and writes the config again; advancing 300 ms lets
  // that write finish before the header is read.
  advance(300ms);
  QCoreApplication::processEvents();
  EXPECT_EQ(v.configWarning()->shownText(), QStringLiteral("the earlier config.json is kept as config.json.kept-1"));
}

// At the window's default size the header's warning stands whole, as shown on screen,
// beside the key button or after "Searching — no chains configured": the readout
// makes way while a warning shows, and longer texts go to the tooltip.
TEST_F(RoutingViewTest, TheWholeWarningShowsAtTheDefaultSize) {
  const QString perf = QStringLiteral("20 fps · 0.1 ms · pub 0.3 ms · 40 rows/s · 160 meter/s");
  // Returns an empty string when the warning is hidden, so an expected "" below means no warning
  // at all.
  auto header = [&](RoutingView& v) {
    QCoreApplication::processEvents();
    return v.configWarning()->isHidden() ? std::string() : v.configWarning()->shownText().toStdString();
  };
  // Same corruption as the previous test: a comma right after the opening bracket of the chain
  // list.
  auto brokenFile = [](const Config& c) {
    std::string text = c.encode();
    text.insert(text.find("\"chains\": [") + 11, ",");
    std::ofstream(Config::filePath(), std::ios::binary) << text;
  };

  // A show with a pitch corrector, then a Reload of a file with a stray comma.
  addDevice("dev", "Console", 2, 4);
  // The "Sim Tune (m)" plug-in makes the chain key-capable, which is what brings the key button
  // into the header.
  const Config start = config({audioChain("Vox", "dev", {1}, {1}, "Sim Tune (m)")});
  ASSERT_TRUE(start.save());
  auto& m = runModel(Config::load());
  auto& v = makeView();
  v.resize(MainWindowController::kContentSize);
  v.show();
  m.perfStore().setText(perf);
  // Polls up to 40 times 50 ms, about two seconds, until the model reports a key-capable chain and
  // an engine key.
  for (int i = 0; i < 40 && (m.keyCapable().empty() || m.engineKey().empty()); ++i) advance(50ms);
  ASSERT_FALSE(v.keyButton()->isHidden());
  EXPECT_FALSE(v.readout()->isHidden());
  brokenFile(start);
  supervisor->reloadConfig();
  advance(300ms);
  EXPECT_EQ(header(v), "config.json could not be read — line 3");
  // While a warning shows, the readout is hidden to leave the warning room beside the key button.
  EXPECT_TRUE(v.readout()->isHidden()) << "the readout makes way";

  // An edit that cannot be written takes the header's place, its reason in the tooltip.
  fs::remove(Config::filePath());
  fs::create_directories(Config::filePath());
  supervisor->setMeterHz(60);
  advance(300ms);
  EXPECT_EQ(header(v), "changes to config.json are not saved");
  EXPECT_EQ(v.configWarning()->toolTip().toStdString(),
            "changes to config.json are not saved (it could not be read: is a folder)");
  EXPECT_FALSE(v.keyButton()->isHidden());

  // Written again: the warning goes and the readout comes back.
  fs::remove(Config::filePath());
  supervisor->setMeterHz(45);
  advance(300ms);
  EXPECT_EQ(header(v), "");
  EXPECT_FALSE(v.readout()->isHidden());
}

TEST_F(RoutingViewTest, TheWholeWarningShowsWithNoChains) {
  vorlane::testing::writeConfig("{\"chains\": [,]}");
  run(Config::loadWithFault());
  // The model is bound to the already-running supervisor and started, then given 300 ms to publish
  // its first snapshot.
  auto& m = makeModel(supervisor);
  m.start();
  advance(300ms);
  auto& v = makeView();
  v.resize(MainWindowController::kContentSize);
  v.show();
  m.perfStore().setText(QStringLiteral("20 fps · 0.1 ms · pub 0.3 ms · 40 rows/s · 160 meter/s"));
  QCoreApplication::processEvents();
  // With no chains loaded, health reads as searching with no chains, and the warning stands after
  // it.
  EXPECT_EQ(v.healthLabel()->shownText().toStdString(), "Searching — no chains configured");
  EXPECT_EQ(v.configWarning()->shownText().toStdString(), "config.json could not be read — line 1");
  EXPECT_TRUE(v.readout()->isHidden());

  // A folder in config.json's place refuses the next edit.
  fs::remove(Config::filePath());
  fs::create_directories(Config::filePath());
  supervisor->setMeterHz(60);
  advance(300ms);
  QCoreApplication::processEvents();
  // A failed write replaces the read warning but leaves the health text as it was.
  EXPECT_EQ(v.healthLabel()->shownText().toStdString(), "Searching — no chains configured");
  EXPECT_EQ(v.configWarning()->shownText().toStdString(), "changes to config.json are not saved");
}

// A split chain whose input is gone names the pair in a long health text. At the
// window's default size, beside the key button, the health text gives way down to its
// state word and dash, and each warning stands whole as drawn on screen; the health
// text's tooltip carries it whole and the warning's lines.
TEST_F(RoutingViewTest, TheWholeWarningShowsBesideALongHealthTextAndTheKeyButton) {
  addDevice("dev", "Sim Console 32x32", 2, 4);
  Chain vox = audioChain("Vox", "dev", {1}, {1}, "Sim Tune (m)");
  Chain guitar = audioChain("Guitar", "dev", {1}, {2});
  for (Chain* c : {&vox, &guitar}) c->deviceName = "Sim Console 32x32";
  // The guitar's input names a device UID the machine never added, so the pair cannot connect and
  // health names both devices.
  guitar.inputDeviceUID = "gone";
  guitar.inputDeviceName = "Gone Interface";
  auto& m = runModel(config({vox, guitar}));
  auto& v = makeView();
  v.resize(MainWindowController::kContentSize);
  v.show();
  m.perfStore().setText(QStringLiteral("20 fps · 0.1 ms · pub 0.3 ms · 40 rows/s · 160 meter/s"));
  for (int i = 0; i < 40 && (m.keyCapable().empty() || m.engineKey().empty()); ++i) advance(50ms);
  QCoreApplication::processEvents();
  const QString health =
      QStringLiteral("Searching — Gone Interface → Sim Console 32x32: one of the pair is not connected");
  ASSERT_EQ(v.healthLabel()->text().toStdString(), health.toStdString());
  ASSERT_FALSE(v.keyButton()->isHidden());
  ASSERT_TRUE(v.configWarning()->isHidden());

  // Each case sets the three config-related snapshot fields directly, bypassing the supervisor, to
  // check one warning kind at a time.
  struct Case {
    std::optional<std::string> saveFailure;
    std::optional<ConfigFault> fault;
    std::vector<std::string> kept;
    std::string shown;
  } cases[] = {
      {"no space left on device", std::nullopt, {}, "changes to config.json are not saved"},
      {std::nullopt, ConfigFault{33, 5, "", "syntax error"}, {}, "config.json could not be read — line 33"},
      {std::nullopt, std::nullopt, {"config.json.kept-1"}, "the earlier config.json is kept as config.json.kept-1"},
  };
  for (const Case& c : cases) {
    // All three fields are set on every case, so the previous case's warning is cleared rather
    // than carried over.
    RoutingModel::Snapshot s = m.snapshot();
    s.saveFailure = c.saveFailure;
    s.configFault = c.fault;
    s.keptConfigCopies = c.kept;
    m.setSnapshot(s);
    QCoreApplication::processEvents();
    EXPECT_EQ(v.configWarning()->shownText().toStdString(), c.shown);
    EXPECT_TRUE(v.readout()->isHidden()) << c.shown;
    // The health text gives way first, down to "Searching — " plus an ellipsis, while the warning
    // stays whole.
    const QString shownHealth = v.healthLabel()->shownText();
    EXPECT_TRUE(shownHealth.startsWith(QStringLiteral("Searching — ")) && shownHealth.endsWith(QStringLiteral("…")))
        << shownHealth.toStdString();
    // The warning's right edge, mapped into the view's coordinates, must not run under the buffer
    // button.
    EXPECT_LE(v.configWarning()->mapTo(&v, QPoint(v.configWarning()->width(), 0)).x(),
              v.bufferButton()->geometry().left())
        << c.shown;
    // The health tooltip is multi-line: the full health text first, then the warning's tooltip as
    // one of its lines.
    const QStringList tip = v.healthLabel()->toolTip().split('\n');
    EXPECT_EQ(tip.value(0), health);
    EXPECT_TRUE(tip.contains(v.configWarning()->toolTip())) << v.healthLabel()->toolTip().toStdString();
  }

  // Narrower, down to the smallest width, and with numbers grown across runs: a kept
  // copy's warning gives way at its start, never in the copy's name.
  for (const std::string name : {"config.json.kept-1", "config.json.kept-123"}) {
    RoutingModel::Snapshot s = m.snapshot();
    s.saveFailure.reset();
    s.configFault.reset();
    // Two kept copies; the warning is expected to name the last one in the list, here the loop's
    // name.
    s.keptConfigCopies = {"config.json.kept-2", name};
    m.setSnapshot(s);
    // The smallest content width first, then 800 and 860, with the view resized each time.
    for (const int width : {MainWindowController::kMinimumContentSize.width(), 800, 860}) {
      v.resize(width, 600);
      QCoreApplication::processEvents();
      const std::string at = name + " at " + std::to_string(width);
      const QString shown = v.configWarning()->shownText();
      // Elision may only cut from the front: the whole text, "…kept as" plus the name, or "…" plus
      // the name; a shortened copy name fails.
      EXPECT_TRUE(shown == v.configWarning()->text() || shown == QStringLiteral("…kept as ") + name.c_str() ||
                  shown == QStringLiteral("…") + name.c_str())
          << shown.toStdString() << " | " << at;
      EXPECT_LE(v.configWarning()->mapTo(&v, QPoint(v.configWarning()->width(), 0)).x(),
                v.bufferButton()->geometry().left())
          << at;
      EXPECT_TRUE(v.healthLabel()->shownText().startsWith(QStringLiteral("Searching — "))) << at;
      EXPECT_FALSE(v.keyButton()->isHidden()) << at;
    }
  }
}

// The readout follows the performance store as soon as its text is set, with no event processing
// in between.
TEST_F(RoutingViewTest, ReadoutFollowsThePerformanceLine) {
  auto& v = makeView();
  model->perfStore().setText("20 fps · 0.6 ms · pub 0.3 ms · 40 rows/s · 160 meter/s");
  EXPECT_EQ(v.readout()->text(), "20 fps · 0.6 ms · pub 0.3 ms · 40 rows/s · 160 meter/s");
}

// Expected menu: "Chromatic", a separator, then per root a submenu line followed by its major and
// minor entries as "root > entry".
TEST_F(RoutingViewTest, KeyMenuLayout) {
  auto& v = makeView();
  const auto menu = PlainMenu::build(v.keyMenuItems());
  const QStringList got = lines(*menu);
  QStringList expected = {"Chromatic", "-"};
  for (const QString& root : RoutingView::keyRoots())
    expected << root << root + " > " + root + " major" << root + " > " + root + " minor";
  EXPECT_EQ(got, expected);
  // The menu has 14 roots in keyRoots()'s order.
  EXPECT_EQ(RoutingView::keyRoots().size(), 14);
}

// Runs a real supervisor with a key-capable plug-in and follows a key choice from the menu to the
// engine.
TEST_F(RoutingViewTest, KeyButtonAppearsWithAKeyCapableChainAndTheKeyReachesThePlugins) {
  addDevice("dev", "Console", 2, 4);
  auto& m = runModel(config({audioChain("Vox", "dev", {1}, {1}, "Sim Tune (m)")}));
  auto& v = makeView();
  for (int i = 0; i < 40 && m.keyCapable().empty(); ++i) advance(50ms);
  ASSERT_FALSE(m.keyCapable().empty());
  EXPECT_FALSE(v.keyButton()->isHidden());
  EXPECT_EQ(v.keyButton()->toolTip(), "Set the key on every instance that supports it");
  EXPECT_EQ(Symbols::nameOf(v.keyButton()), "music.quarternote.3");
  const QString before = v.keyButton()->text();

  // Opening the menu records it in shownMenu, which the following choose reads.
  v.showKeyMenu();
  ASSERT_NE(shownMenu, nullptr);
  ASSERT_TRUE(choose(*shownMenu, {"Bb", "Bb minor"}));
  // Choosing "Bb minor" records "Bbm" as the pending key straight away.
  EXPECT_EQ(m.pendingKey(), "Bbm");
  EXPECT_EQ(v.keyButton()->text(), before) << "the button waits for the plug-ins";
  // The plug-in names the key in its own spelling.
  for (int i = 0; i < 40 && m.engineKey() != "A# Minor"; ++i) advance(50ms);
  EXPECT_EQ(m.engineKey(), "A# Minor");
  // Once the engine reports "A# Minor", the button shows the engine's spelling, not the menu's.
  EXPECT_EQ(v.keyButton()->text().toStdString(), m.engineKey());

  v.showKeyMenu();
  ASSERT_TRUE(choose(*shownMenu, {"Chromatic"}));
  EXPECT_EQ(m.pendingKey(), "Chromatic");
}

TEST_F(RoutingViewTest, KeyButtonHiddenWithoutKeyCapableChains) {
  auto& v = makeView();
  // Without a supervisor no chain reports key capability, so the button stays hidden.
  EXPECT_TRUE(v.keyButton()->isHidden());
  // Without a supervisor the key menu still records the choice.
  const auto menu = PlainMenu::build(v.keyMenuItems());
  ASSERT_TRUE(choose(*menu, {"C#", "C# major"}));
  // The major entry records the bare root, "C#", with no suffix.
  EXPECT_EQ(model->pendingKey(), "C#");
}

TEST_F(RoutingViewTest, ClickOnTheBackgroundEndsEditing) {
  auto& v = makeView();
  v.resize(940, 600);
  // The field sits on the scroll area's content widget at (20, 400), away from the click point
  // used below.
  auto* field = new QLineEdit(v.scrollArea()->widget());
  field->move(20, 400);
  v.show();
  // The view must be the active window for setFocus to land; the wait allows up to 2000 ms.
  QApplication::setActiveWindow(&v);
  field->setFocus();
  ASSERT_TRUE(runEventsUntil([&] { return field->hasFocus(); }, 2000));
  // The click at (600, 500) hits the viewport's empty background, which must take focus off the
  // field.
  QTest::mouseClick(v.scrollArea()->viewport(), Qt::LeftButton, {}, QPoint(600, 500));
  EXPECT_FALSE(field->hasFocus());
}

TEST_F(RoutingViewTest, TheWheelScrollsTheListAndMovesAGainSliderOnlyAfterAClickOnIt) {
  auto& v = makeView();
  std::vector<Chain> chains;
  // Six chains at 6 dB in a view 420 high overflow the list, so it has something to scroll.
  for (int i = 0; i < 6; ++i) {
    Chain c = named("Chain " + std::to_string(i + 1));
    c.gainDb = 6;
    chains.push_back(c);
  }
  publishChains(chains);
  v.resize(940, 420);
  v.show();
  QApplication::setActiveWindow(&v);
  ASSERT_TRUE(runEventsUntil([&] { return v.isActiveWindow(); }, 2000));
  QScrollBar* list = v.scrollArea()->verticalScrollBar();
  ASSERT_GT(list->maximum(), 0) << "the rows overflow the list";
  QSlider* gain = v.rows().front()->outputColumn()->gainSlider();
  // The slider position for 6 dB, compared after each wheel turn to see whether the gain moved.
  const int six = gain->value();

  // Four notches over the slider scroll the list; the gain stays.
  turnWheel(gain, 4);
  EXPECT_EQ(gain->value(), six);
  EXPECT_GT(list->value(), 0);

  // Focus that a click did not give does not arm it.
  list->setValue(0);
  // Focus from Tab, not a click, must leave the slider unarmed, so the wheel still goes to the
  // list.
  gain->setFocus(Qt::TabFocusReason);
  ASSERT_TRUE(gain->hasFocus());
  turnWheel(gain, 2);
  EXPECT_EQ(gain->value(), six);
  EXPECT_GT(list->value(), 0);

  // Clicked, it takes the wheel.
  list->setValue(0);
  // A mouse click focuses and arms the slider; from then on the wheel changes the gain and the
  // list stays at 0.
  QTest::mouseClick(gain, Qt::LeftButton, {}, gain->rect().center());
  ASSERT_TRUE(gain->hasFocus());
  const int clicked = gain->value();
  turnWheel(gain, 2);
  EXPECT_NE(gain->value(), clicked);
  EXPECT_EQ(list->value(), 0);

  // A click on the list's background lets go of it; the wheel scrolls again.
  const int moved = gain->value();
  // A click at (4, 4) on the content widget takes focus from the slider, so the wheel scrolls the
  // list again.
  QTest::mouseClick(v.scrollArea()->widget(), Qt::LeftButton, {}, QPoint(4, 4));
  EXPECT_FALSE(gain->hasFocus());
  turnWheel(gain, 2);
  EXPECT_EQ(gain->value(), moved);
  EXPECT_GT(list->value(), 0);
}

// A row is wider than the window's smallest width: the list scrolls sideways to its
// output column and its remove button, and the header still fits.
TEST_F(RoutingViewTest, AtTheWindowsSmallestWidthTheListScrollsSidewaysToTheOutputColumn) {
  auto& v = makeView();
  Chain c = named("Lead vocal");
  // Two outputs and a gain give the output column its channels and gain text to check for.
  c.outputChannels = {1, 2};
  c.gainDb = -3;
  publishChains({c});
  // 720 wide, the width the minimum-size check below treats as the window's smallest.
  v.resize(720, 320);
  v.show();
  QCoreApplication::processEvents();
  ASSERT_EQ(v.width(), 720);
  EXPECT_LE(v.minimumSizeHint().width(), 720) << "the window's smallest width still fits";

  QScrollBar* sideways = v.scrollArea()->horizontalScrollBar();
  ASSERT_TRUE(sideways->isVisible()) << "no way to reach the row's right-hand side";
  ASSERT_GT(sideways->maximum(), 0);
  // Scrolled fully to the right, where the row's output column and remove button should be.
  sideways->setValue(sideways->maximum());
  QCoreApplication::processEvents();
  const ChainRow* row = v.rows().front();
  QWidget* viewport = v.scrollArea()->viewport();
  for (QWidget* reached : std::initializer_list<QWidget*>{row->outputColumn()->deviceLabel(),
                                                          row->outputColumn()->channels(),
                                                          row->outputColumn()->gainText(), row->removeButton()}) {
    // Each widget's rectangle in viewport coordinates must lie wholly inside the viewport, not be
    // clipped at either edge.
    const QRect shown(reached->mapTo(viewport, QPoint()), reached->size());
    EXPECT_TRUE(viewport->rect().contains(shown)) << reached->metaObject()->className();
  }
}

TEST_F(RoutingViewTest, PaneMakesOneViewAndRunsTheModel) {
  int rebuilds = 0;
  // No supervisor and no second argument; the callback counts rebuild requests the model makes.
  RoutingPane pane(nullptr, nullptr, [&] { ++rebuilds; }, modelEnvironment());
  QWidget* first = pane.makeView();
  ASSERT_NE(first, nullptr);
  // A second makeView returns the same widget rather than building another view.
  EXPECT_EQ(pane.makeView(), first);
  EXPECT_EQ(pane.view(), first);
  pane.start();
  EXPECT_TRUE(pane.model().isStarted());
  // Adding a chain through the pane's model triggers the rebuild callback exactly once.
  pane.model().addChain(false);
  EXPECT_EQ(rebuilds, 1);
  pane.stop();
  EXPECT_FALSE(pane.model().isStarted());
  delete first;  // as the window would
  // After the window deletes the view, the pane reports no view, so it tracks the widget's
  // destruction.
  EXPECT_EQ(pane.view(), nullptr);
}

}  // namespace
}  // namespace vorlane::ui::testing
