// The "Plugins" window on units held by hand: pages, switcher and title, the fit to
// the editor and the screen, the toolbar of each kind of plug-in, audition, panic,
// the generic parameter editor, and the editor taken out where its host unloads.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QGuiApplication>
#include <QLabel>
#include <QMenuBar>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>
#include <QTest>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QSlider>
#include <QTabBar>
#include <QTest>
#include <functional>
#include <thread>
#include <utility>

#include "../fake_alerts.h"
#include "../menu_keys.h"
#include "../qt_test_app.h"
#include "../wheel_events.h"
#include "audio/plugins/plugin_host.h"
#include "platform/clock.h"
#include "platform/dispatch.h"
#include "platform/log.h"
#include "platform/sim/au/au_pad_instrument.h"
#include "platform/sim/au/au_pitch_corrector.h"
#include "platform/sim/au/au_sim_components.h"
#include "platform/sim/au/au_sim_unit.h"
#include "supervisor/control_surface.h"
#include "support/chains.h"
#include "support/temp_home.h"
#include "ui/common/wheel_guard.h"
#include "ui/plugins/parameter_editor.h"
#include "ui/plugins/plugins_window.h"

namespace vorlane::ui {
namespace {

namespace au = platform::au;
namespace sim = platform::sim;

// The sound operations with one remembered sound per plug-in and nothing behind them.
struct FakeSurface final : ControlSurface {
  std::map<std::string, std::string> active;
  std::optional<std::string> activePreset(const std::string& plugin) const override {
    const auto found = active.find(plugin);
    return found == active.end() ? std::nullopt : std::optional(found->second);
  }
  void recallPreset(const std::string&, const std::string&) override {}
  int saves = 0;
  int64_t savePreset(const std::string&, const std::string&, bool) override {
    ++saves;
    return 0;
  }
  void deletePreset(const std::string&, const std::string&) override {}
};

struct PluginsWindowTest : ::testing::Test {
  vorlane::testing::TempHome home;
  LogCapture logs;
  platform::ManualClock clock;
  std::shared_ptr<platform::DispatchQueue> mainQueue = platform::DispatchQueue::createPumped("test-main", clock);
  testing::FakeAlerts alerts;
  std::shared_ptr<FakeSurface> surface = std::make_shared<FakeSurface>();
  int closes = 0;
  int quits = 0;
  std::vector<QStringList> menusShown;
  std::function<void(QMenu&)> whenShown;  // runs on the next menu a page pops up
  std::map<std::string, DeviceSupervisor::LiveHost> live;  // what the look-up finds, by chain id
  std::unique_ptr<PluginsWindowController> editors;

  PluginsWindowTest() {
    testing::testApp();
    editors = make(alerts);
  }
  ~PluginsWindowTest() override { editors.reset(); }

  // A controller whose pages put their questions to `presenter`.
  std::unique_ptr<PluginsWindowController> make(AlertPresenter& presenter) {
    PluginsWindowController::Services services;
    services.liveHost = [this](const std::string& id) -> std::optional<DeviceSupervisor::LiveHost> {
      const auto found = live.find(id);
      return found == live.end() ? std::nullopt : std::optional(found->second);
    };
    services.surface = [this] { return surface; };
    services.pane.mainQueue = mainQueue;
    services.pane.alerts = &presenter;
    services.menu.quit = [this] { ++quits; };
    services.pane.popUpMenu = [this](QMenu& menu) {
      QStringList titles;
      for (QAction* a : menu.actions()) titles << (a->isSeparator() ? QStringLiteral("-") : a->text());
      menusShown.push_back(titles);
      if (auto act = std::exchange(whenShown, nullptr)) act(menu);
    };
    return std::make_unique<PluginsWindowController>(std::move(services), [this] { ++closes; });
  }

  // A loaded host over `unit`, as the engine would hold it.
  DeviceSupervisor::LiveHost hostOf(std::shared_ptr<sim::SimUnit> unit, const std::string& name) {
    PluginHost::Environment env;
    env.mainQueue = mainQueue;
    env.clock = &clock;
    auto host = std::make_shared<PluginHost>(env);
    host->attach(unit, name);
    return {host, unit, name};
  }
  static au::ComponentDescription description(au::FourCC type) { return {type, au::fourCC("test"), au::fourCC("Test"), 0, 0}; }
  static std::shared_ptr<sim::SimUnit> pad(sim::SimUnitOptions options = sim::SimPadInstrument::defaults()) {
    return std::make_shared<sim::SimPadInstrument>(description(au::kTypeMusicDevice), options);
  }
  static std::shared_ptr<sim::SimUnit> tune() {
    return std::make_shared<sim::SimPitchCorrector>(description(au::kTypeEffect), 1);
  }
  static std::shared_ptr<sim::SimUnit> effect(sim::SimUnitOptions options = {}) {
    options.parameters = std::vector<sim::SimParameterInfo>{{"Gain", 0, -60, 12, 0, std::nullopt},
                                                             {"Mode", 1, 0, 2, 0, std::vector<std::string>{"Soft", "Hard", "Clip"}}};
    return std::make_shared<sim::SimUnit>(description(au::kTypeEffect), options);
  }
  static sim::SimUnitOptions sized(au::ViewSize frame, std::optional<au::ViewSize> preferred = std::nullopt) {
    sim::SimUnitOptions o;
    o.editorFrame = frame;
    o.editorPreferredSize = preferred;
    return o;
  }

  PluginPane& open(const std::string& id, const std::string& chainName, const DeviceSupervisor::LiveHost& host) {
    live[id] = host;
    editors->show(id, chainName, host, surface);
    return *editors->pane(id);
  }
  QStringList segments() const {
    QStringList out;
    for (int i = 0; i < editors->switcher()->count(); ++i) out << editors->switcher()->tabText(i);
    return out;
  }
  QSize screenLimit() const {
    return QGuiApplication::primaryScreen()->availableGeometry().size() - QSize(40, 40);
  }
  int switcherHeight() const { return editors->switcher()->sizeHint().height() + 16; }
  // The window for a content size: limited to the screen, with the window's menu bar on top.
  QSize windowFor(QSize content) const {
    return content.boundedTo(screenLimit()) + QSize(0, editors->menuBar()->sizeHint().height());
  }
  static std::vector<std::vector<uint8_t>> midiOf(const std::shared_ptr<sim::SimUnit>& unit) {
    std::vector<std::vector<uint8_t>> out;
    for (const auto& m : unit->receivedMidi()) out.push_back(m.bytes);
    return out;
  }
};

TEST_F(PluginsWindowTest, PagesAreAddedSelectedAndClosedWithTheWindow) {
  auto padUnit = pad();
  auto tuneUnit = tune();
  open("a", "Keys", hostOf(padUnit, "Sim Pad"));
  QWidget* const window = editors->window();
  ASSERT_NE(window, nullptr);
  EXPECT_TRUE(window->isVisible());
  EXPECT_EQ(window->windowTitle(), "Keys — Sim Pad");
  open("b", "Lead Vox", hostOf(tuneUnit, "Sim Tune (m)"));
  EXPECT_EQ(editors->window(), window);  // one window for every page
  EXPECT_EQ(segments(), (QStringList{"Keys", "Lead Vox"}));
  EXPECT_EQ(editors->selectedID(), "b");
  EXPECT_EQ(editors->switcher()->currentIndex(), 1);
  EXPECT_EQ(window->windowTitle(), "Lead Vox — Sim Tune (m)");
  EXPECT_TRUE(editors->pane("b")->view()->isVisibleTo(window));
  EXPECT_FALSE(editors->pane("a")->view()->isVisibleTo(window));

  // Opening a chain again selects its page; no second page.
  editors->show("a", "Keys", live["a"], surface);
  EXPECT_EQ(editors->panes().size(), 2u);
  EXPECT_EQ(editors->selectedID(), "a");
  EXPECT_EQ(window->windowTitle(), "Keys — Sim Pad");

  // The switcher moves between pages.
  editors->switcher()->setCurrentIndex(1);
  EXPECT_EQ(editors->selectedID(), "b");
  EXPECT_EQ(window->windowTitle(), "Lead Vox — Sim Tune (m)");

  // Closing the window silences every page and leaves none.
  editors->pane("a")->toggleAudition();
  ASSERT_EQ(editors->pane("a")->player().sounding().size(), 3u);
  window->close();
  EXPECT_TRUE(editors->panes().empty());
  EXPECT_EQ(editors->window(), nullptr);
  EXPECT_FALSE(editors->selectedID());
  EXPECT_EQ(closes, 1);
  const auto received = midiOf(padUnit);
  EXPECT_EQ(std::count_if(received.begin(), received.end(), [](const auto& m) { return (m[0] & 0xF0) == 0x80; }),
            3 + 16 * 128);
  EXPECT_EQ(std::count_if(received.begin(), received.end(), [](const auto& m) { return (m[0] & 0xF0) == 0xB0; }),
            16 * 3);

  // The next opening builds a new window.
  open("b", "Lead Vox", live["b"]);
  EXPECT_NE(editors->window(), nullptr);
  EXPECT_EQ(segments(), QStringList{"Lead Vox"});
}

TEST_F(PluginsWindowTest, TwoChainsOnOnePlugInGetTwoPagesAndTheTitleFollowsTheSelection) {
  open("a", "Choir L", hostOf(pad(), "Sim Pad"));
  open("b", "Choir R", hostOf(pad(), "Sim Pad"));
  EXPECT_EQ(segments(), (QStringList{"Choir L", "Choir R"}));
  EXPECT_NE(editors->pane("a")->host(), editors->pane("b")->host());
  editors->select("a");
  EXPECT_EQ(editors->window()->windowTitle(), "Choir L — Sim Pad");
  editors->select("missing");
  EXPECT_EQ(editors->selectedID(), "a");
}

// Pages take their chains' names by chain id; a page whose chain is gone keeps its last.
TEST_F(PluginsWindowTest, PagesFollowTheirChainsNamesByIdAndAGoneChainKeepsItsName) {
  open("a", "Choir L", hostOf(pad(), "Sim Pad"));
  open("b", "Choir R", hostOf(pad(), "Sim Pad"));
  editors->select("b");
  Chain renamed;
  renamed.id = "b";
  renamed.name = "Altos";
  Chain other;
  other.id = "c";
  other.name = "Choir L";
  editors->followNames({other, renamed});
  EXPECT_EQ(segments(), (QStringList{"Choir L", "Altos"}));
  EXPECT_EQ(editors->window()->windowTitle(), "Altos — Sim Pad");
  editors->followNames({});
  EXPECT_EQ(segments(), (QStringList{"Choir L", "Altos"}));
}

// The page's preferred size from its editor, and the window's content size from the
// page, the switcher and the screen.
TEST_F(PluginsWindowTest, TheWindowFitsTheEditorAndTheScreen) {
  struct Case {
    const char* what;
    sim::SimUnitOptions options;
    QSize preferred;
  };
  sim::SimUnitOptions none;
  none.offersEditor = false;
  const std::vector<Case> cases{
      {"small editor", sized({300, 150}), {520, 246}},
      {"wide editor", sized({700, 420}), {700, 466}},
      {"zero-size editor with a preferred size", sized({0, 0}, au::ViewSize{640, 300}), {640, 346}},
      {"zero-size editor without one", sized({0, 1}, au::ViewSize{1, 0}), {900, 546}},
      {"no editor: the placeholder", none, {520, 246}},
      {"editor larger than the screen", sized({5000, 3000}), {5000, 3046}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    PluginPane& page = open("a", "Bus", hostOf(effect(c.options), "Sim Gain"));
    EXPECT_EQ(page.preferredSize(), c.preferred);
    const QSize wanted(c.preferred.width(), c.preferred.height() + switcherHeight());
    EXPECT_EQ(editors->window()->size(), windowFor(wanted));
    editors->closeAll();
  }
}

TEST_F(PluginsWindowTest, AnEditorThatResizesItselfRefitsTheWindow) {
  PluginPane& page = open("a", "Bus", hostOf(effect(sized({300, 150})), "Sim Gain"));
  ASSERT_NE(page.editorView(), nullptr);
  page.editorView()->resize(610, 330);
  EXPECT_EQ(page.preferredSize(), QSize(610, 376));
  EXPECT_EQ(editors->window()->size(), windowFor(QSize(610, 376 + switcherHeight())));
  // A view collapsed to nothing asks for nothing.
  page.editorView()->resize(0, 0);
  EXPECT_EQ(page.preferredSize(), QSize(610, 376));
}

TEST_F(PluginsWindowTest, APlugInWithoutAnEditorShowsThePlaceholder) {
  sim::SimUnitOptions none;
  none.offersEditor = false;
  PluginPane& page = open("a", "Bus", hostOf(effect(none), "Sim Gain"));
  EXPECT_TRUE(page.showsPlaceholder());
  auto* label = page.view()->findChild<QLabel*>("placeholder");
  ASSERT_NE(label, nullptr);
  EXPECT_EQ(label->text(), "Sim Gain returned no editor view.");
  EXPECT_EQ(page.editorView()->size(), QSize(520, 200));
}

// The toolbar by kind of plug-in, and the status line's first matching rule.
TEST_F(PluginsWindowTest, ToolbarAndStatusLineByKindOfPlugIn) {
  struct Case {
    const char* what;
    std::function<std::shared_ptr<sim::SimUnit>()> unit;
    std::optional<std::string> activeSound;
    bool audition;
    QString status;
  };
  const std::vector<Case> cases{
      {"instrument, nothing saved", [] { return pad(); }, std::nullopt, true, "No sound saved yet."},
      {"instrument with a sound", [] { return pad(); }, "Warm Pad", true, "Sound: Warm Pad"},
      {"pitch corrector", [] { return tune(); }, "Ignored", false, "Key: C Major"},
      {"effect without MIDI", [] { return effect(); }, std::nullopt, false, "No sound saved yet."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    surface->active.clear();
    if (c.activeSound) surface->active["Plug"] = *c.activeSound;
    PluginPane& page = open("a", "Chain", hostOf(c.unit(), "Plug"));
    EXPECT_EQ(page.auditionButton() != nullptr, c.audition);
    EXPECT_EQ(page.keyPopUp() != nullptr, c.audition);
    if (c.audition) {
      QStringList keys;
      for (int i = 0; i < page.keyPopUp()->count(); ++i) keys << page.keyPopUp()->itemText(i);
      EXPECT_EQ(keys, PluginPane::keyTitles());
      EXPECT_EQ(keys.size(), 12);
      EXPECT_EQ(page.keyPopUp()->currentText(), "Bb");
      EXPECT_EQ(page.auditionButton()->text(), "Audition");
    }
    ASSERT_NE(page.statusLabel(), nullptr);
    EXPECT_EQ(page.statusLabel()->text(), c.status);
    EXPECT_EQ(page.panicButton()->toolTip(), "All notes off on every channel");
    EXPECT_EQ(page.soundButton()->text(), "Sound ▾");
    EXPECT_EQ(page.soundButton()->toolTip(), "Save or recall a sound — shared by every chain using Plug");
    editors->closeAll();
  }
}

TEST_F(PluginsWindowTest, TheKeyShownFollowsThePitchCorrector) {
  auto unit = tune();
  PluginPane& page = open("a", "Vox", hostOf(unit, "Sim Tune (m)"));
  unit->parameterNamed("Scale Root")->setValue(10);
  unit->parameterNamed("Scale Type")->setValue(1);
  page.refreshStatus();
  EXPECT_EQ(page.statusLabel()->text(), "Key: A# Minor");
}

TEST_F(PluginsWindowTest, AuditionHoldsTheChordOfTheChosenKeyUntilStopped) {
  auto unit = pad();
  PluginPane& page = open("a", "Keys", hostOf(unit, "Sim Pad"));
  page.auditionButton()->click();
  EXPECT_EQ(page.statusLabel()->text(), "Holding 58, 65, 70");
  EXPECT_EQ(page.auditionButton()->text(), "Stop");
  EXPECT_TRUE(page.auditionButton()->isChecked());
  EXPECT_EQ(midiOf(unit), (std::vector<std::vector<uint8_t>>{{0x90, 58, 90}, {0x90, 65, 90}, {0x90, 70, 90}}));

  page.auditionButton()->click();
  EXPECT_EQ(page.statusLabel()->text(), "No sound saved yet.");
  EXPECT_EQ(page.auditionButton()->text(), "Audition");
  EXPECT_FALSE(page.auditionButton()->isChecked());
  const auto received = midiOf(unit);
  ASSERT_EQ(received.size(), 6u);
  EXPECT_EQ(std::vector(received.begin() + 3, received.end()),
            (std::vector<std::vector<uint8_t>>{{0x80, 58, 0}, {0x80, 65, 0}, {0x80, 70, 0}}));

  // Another key: the chord of C.
  page.keyPopUp()->setCurrentText("C");
  page.toggleAudition();
  EXPECT_EQ(page.statusLabel()->text(), "Holding 48, 55, 60");
}

TEST_F(PluginsWindowTest, PanicSendsEveryNoteOffOnEveryChannel) {
  auto unit = pad();
  PluginPane& page = open("a", "Keys", hostOf(unit, "Sim Pad"));
  page.toggleAudition();
  page.panicButton()->click();
  const auto received = midiOf(unit);
  ASSERT_EQ(received.size(), 3u + 3u + 16u * 3u + 16u * 128u);
  // The pad's own release first, then sustain, sound and notes off per channel, then
  // every note of every channel in order.
  EXPECT_EQ(received[3], (std::vector<uint8_t>{0x80, 58, 0}));
  EXPECT_EQ(received[6], (std::vector<uint8_t>{0xB0, 64, 0}));
  EXPECT_EQ(received[6 + 47], (std::vector<uint8_t>{0xBF, 123, 0}));
  const size_t notes = 6 + 48;
  for (size_t i = 0; i < 16 * 128; ++i)
    ASSERT_EQ(received[notes + i], (std::vector<uint8_t>{uint8_t(0x80 + i / 128), uint8_t(i % 128), 0})) << i;
  EXPECT_TRUE(page.player().sounding().empty());
  EXPECT_EQ(page.statusLabel()->text(), "No sound saved yet.");
  EXPECT_TRUE(logs.contains("MIDI panic — all notes off, all channels"));

  // A unit that takes no MIDI is sent nothing; the panic still runs.
  auto quiet = effect();
  PluginPane& other = open("b", "Bus", hostOf(quiet, "Sim Gain"));
  other.panicNow();
  EXPECT_TRUE(quiet->receivedMidi().empty());
}

TEST_F(PluginsWindowTest, TheSoundMenuOpensFromEveryPage) {
  surface->active["Sim Pad"] = "Warm";
  open("a", "Keys", hostOf(pad(), "Sim Pad"));
  open("b", "Bus", hostOf(effect(), "Sim Gain"));
  for (const auto& id : {"a", "b"}) editors->pane(id)->soundButton()->click();
  ASSERT_EQ(menusShown.size(), 2u);
  EXPECT_TRUE(menusShown[0].contains("Save current as…"));
  EXPECT_TRUE(menusShown[0].contains("Replace “Warm”"));
  EXPECT_TRUE(menusShown[1].contains("Save current as…"));
  EXPECT_FALSE(menusShown[1].contains("Replace “Warm”"));
}

// The window's own alerts (the sound menu's name prompt, the About box) block only
// this window: the routing window can still rebuild plug-ins, which closes this one
// under the alert. The alert goes with its window, answered as dismissed. The About
// box is chosen from the window's own menu bar with the keyboard, as a person does:
// it runs once the menu's key handler has returned, so the window's deletion in the
// box's loop takes no menu from under a handler that is still running (Qt writes into
// the menu after the action it triggers returns).
TEST_F(PluginsWindowTest, AnAlertOnTheWindowGoesWithItWhenARebuildClosesIt) {
  QtAlertPresenter dialogs;
  editors = make(dialogs);
  // Set while a menu's key handler runs; a menu deleted meanwhile is counted.
  bool handling = false;
  int deletedUnderHandler = 0;
  QObject watching;  // the menus' watches go with this test
  struct Case {
    const char* what;
    std::function<void(PluginsWindowController&)> ask;
    std::function<void(PluginsWindowTest&)> rebuild;
  };
  const auto soundSave = [this](PluginsWindowController& c) {
    whenShown = [](QMenu& menu) {
      for (QAction* a : menu.actions())
        if (a->text() == "Save current as…") a->trigger();
    };
    c.pane("a")->soundButton()->click();
  };
  const auto about = [&](PluginsWindowController& c) {
    ASSERT_NE(c.menuBar(), nullptr);
    QMenu* app = testing::openBarMenu(*c.menuBar());
    ASSERT_NE(app, nullptr);
    QAction* item = app->actions().value(0);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->text(), "About " + AppMenu::processName());
    QObject::connect(app, &QObject::destroyed, &watching, [&] { deletedUnderHandler += handling ? 1 : 0; });
    ASSERT_TRUE(testing::moveTo(*app, item));
    handling = true;
    QTest::keyClick(app, Qt::Key_Return);
    handling = false;
  };
  const auto edit = [](PluginsWindowTest& t) { t.editors->closeAll(); };
  const auto unload = [](PluginsWindowTest& t) {
    t.live.clear();
    t.editors->hostsUnloaded();
  };
  for (const Case& c : {Case{"sound save, edit", soundSave, edit}, Case{"sound save, unload", soundSave, unload},
                        Case{"about, edit", about, edit}, Case{"about, unload", about, unload}}) {
    SCOPED_TRACE(c.what);
    open("a", "Keys", hostOf(pad(), "Sim Pad"));
    QWidget* const shown = editors->window();
    QPointer<QWidget> window = shown;
    QWidget* alertParent = nullptr;
    QObject scope;  // the timers go with this case
    // Once the alert is up, the rebuild runs in its loop.
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, &scope, [&] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (alertParent || !box) return;
      alertParent = box->parentWidget();
      c.rebuild(*this);
    });
    watch.start(10);
    // An alert the rebuild left up is answered, so that the case ends and fails.
    QTimer::singleShot(5000, &scope, [] {
      if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) box->done(-1);
    });
    c.ask(*editors);
    // An alert queued after its menu's handler comes up, and goes, from the event loop.
    EXPECT_TRUE(testing::runEventsUntil([&] { return alertParent && !QApplication::activeModalWidget(); }));
    EXPECT_EQ(alertParent, shown);
    EXPECT_TRUE(window.isNull());
    EXPECT_EQ(editors->window(), nullptr);
    EXPECT_TRUE(editors->panes().empty());
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
  }
  EXPECT_EQ(surface->saves, 0);
  EXPECT_EQ(deletedUnderHandler, 0);
}

// The generic editor writes what the user sets and shows what others set.
TEST_F(PluginsWindowTest, TheParameterEditorIsBoundToTheUnitsParameters) {
  auto unit = effect();
  PluginPane& page = open("a", "Bus", hostOf(unit, "Sim Gain"));
  auto* editor = dynamic_cast<ParameterEditor*>(page.editorView());
  ASSERT_NE(editor, nullptr);
  ASSERT_NE(editor->slider("Gain"), nullptr);
  ASSERT_NE(editor->menu("Mode"), nullptr);
  EXPECT_EQ(editor->menu("Gain"), nullptr);
  EXPECT_EQ(editor->slider("Gain")->value(), ParameterEditor::position(*unit->parameterNamed("Gain"), 0));

  editor->slider("Gain")->setValue(ParameterEditor::kSliderSteps);
  EXPECT_FLOAT_EQ(unit->parameterNamed("Gain")->current(), 12.0f);
  EXPECT_EQ(editor->valueLabel("Gain")->text(), "12.00");
  editor->menu("Mode")->setCurrentIndex(2);
  emit editor->menu("Mode")->activated(2);
  EXPECT_FLOAT_EQ(unit->parameterNamed("Mode")->current(), 2.0f);

  unit->parameterNamed("Gain")->setValue(-60);
  unit->parameterNamed("Mode")->setValue(1);
  editor->refresh();
  EXPECT_EQ(editor->slider("Gain")->value(), 0);
  EXPECT_EQ(editor->menu("Mode")->currentText(), "Hard");
}

// Scrolling past the editor's controls and the key pop-up leaves them as they are;
// a control takes the wheel once a click has given it focus.
TEST_F(PluginsWindowTest, TheWheelMovesAControlOnlyAfterAClickGaveItFocus) {
  auto unit = effect();
  PluginPane& page = open("a", "Bus", hostOf(unit, "Sim Gain"));
  QWidget* window = editors->window();
  QApplication::setActiveWindow(window);
  ASSERT_TRUE(testing::runEventsUntil([&] { return window->isActiveWindow(); }, 2000));
  auto* editor = dynamic_cast<ParameterEditor*>(page.editorView());
  ASSERT_NE(editor, nullptr);
  QSlider* gain = editor->slider("Gain");
  QComboBox* mode = editor->menu("Mode");
  const int at = gain->value();

  testing::turnWheel(gain, 3);
  testing::turnWheel(mode, 3);
  EXPECT_EQ(gain->value(), at);
  EXPECT_EQ(mode->currentIndex(), 0);
  EXPECT_FLOAT_EQ(unit->parameterNamed("Gain")->current(), 0.0f);
  EXPECT_FLOAT_EQ(unit->parameterNamed("Mode")->current(), 0.0f);

  QTest::mouseClick(gain, Qt::LeftButton, {}, gain->rect().center());
  ASSERT_TRUE(gain->hasFocus());
  const int clicked = gain->value();
  testing::turnWheel(gain, 3);
  EXPECT_NE(gain->value(), clicked);

  mode->setFocus(Qt::MouseFocusReason);  // as a click on it gives
  ASSERT_TRUE(mode->hasFocus());
  testing::turnWheel(mode, 1);
  EXPECT_EQ(mode->currentIndex(), 1);
  EXPECT_FALSE(WheelGuard::takesWheel(gain)) << "focus moved on";

  PluginPane& keys = open("b", "Keys", hostOf(pad(), "Sim Pad"));
  ASSERT_NE(keys.keyPopUp(), nullptr);
  testing::turnWheel(keys.keyPopUp(), 2);
  EXPECT_EQ(keys.keyPopUp()->currentText(), "Bb");
}

TEST_F(PluginsWindowTest, SliderPositionsCoverTheRange) {
  const au::Parameter p("Gain", 0, -60, 12, 0);
  const au::Parameter flat("Fixed", 1, 1, 1, 1);
  struct Case {
    const au::Parameter* parameter;
    float value;
    int position;
  };
  for (const auto& c : std::vector<Case>{{&p, -60, 0}, {&p, 12, 1000}, {&p, -24, 500}, {&p, 99, 1000},
                                         {&p, -99, 0}, {&p, std::nanf(""), 0}, {&flat, 1, 0}})
    EXPECT_EQ(ParameterEditor::position(*c.parameter, c.value), c.position) << c.value;
  EXPECT_FLOAT_EQ(ParameterEditor::value(p, 500), -24.0f);
  EXPECT_FLOAT_EQ(ParameterEditor::value(p, 2000), 12.0f);
}

// On the system clock: a value set elsewhere shows without anyone asking.
TEST_F(PluginsWindowTest, TheParameterEditorCatchesUpOnItsOwn) {
  auto unit = effect();
  PluginPane& page = open("a", "Bus", hostOf(unit, "Sim Gain"));
  auto* editor = dynamic_cast<ParameterEditor*>(page.editorView());
  ASSERT_NE(editor, nullptr);
  unit->parameterNamed("Mode")->setValue(2);
  EXPECT_TRUE(testing::runEventsUntil([&] { return editor->menu("Mode")->currentText() == "Clip"; }, 3000));
}

// The host unloads on its own thread: the editor's view leaves the page only on the
// main thread, and the page lets go of the editor.
using PluginsWindowConcurrency = PluginsWindowTest;
TEST_F(PluginsWindowConcurrency, AnUnloadElsewhereTakesTheEditorOutOnTheMainThread) {
  const auto held = hostOf(effect(), "Sim Gain");
  PluginPane& page = open("a", "Bus", held);
  ASSERT_NE(page.editorView(), nullptr);
  ASSERT_EQ(held.host->cachedEditor(), page.editor());
  QPointer<QWidget> view = page.editorView();

  std::thread([host = held.host] { host->unload(); }).join();
  EXPECT_FALSE(view.isNull());  // nothing of the window was touched there
  EXPECT_EQ(page.editorView(), view.data());
  mainQueue->runPending();
  EXPECT_TRUE(view.isNull());
  EXPECT_EQ(page.editor(), nullptr);
  // Its audition and panic now reach nothing.
  page.panicNow();
}

TEST_F(PluginsWindowTest, AReopenedPageReusesTheHostsEditor) {
  const auto held = hostOf(effect(), "Sim Gain");
  open("a", "Bus", held);
  const auto first = editors->pane("a")->editor();
  editors->closeAll();
  ASSERT_EQ(held.host->cachedEditor(), first);
  open("a", "Bus", held);
  EXPECT_EQ(editors->pane("a")->editor(), first);
  EXPECT_NE(editors->pane("a")->editorView(), nullptr);
}

TEST_F(PluginsWindowTest, OpeningAChainWithoutALivePlugInOpensNothing) {
  const Chain chain = vorlane::testing::audioChain("Spare", "", {}, {});
  EXPECT_FALSE(editors->open(chain));
  EXPECT_EQ(editors->window(), nullptr);
  EXPECT_TRUE(logs.contains("no live plugin for chain Spare"));
}

}  // namespace
}  // namespace vorlane::ui

namespace vorlane::ui {
namespace {

// The window carries the application menu, also with no routing window open, and its
// keys act on it.
TEST_F(PluginsWindowTest, TheWindowsKeysActOnIt) {
  open("a", "Keys", hostOf(pad(), "Sim Pad"));
  QWidget* window = editors->window();
  auto* bar = window->findChild<QMenuBar*>();
  ASSERT_NE(bar, nullptr);
  QStringList menus;
  for (QAction* a : bar->actions()) menus << a->text();
  EXPECT_EQ(menus, (QStringList{AppMenu::processName(), "Window"}));

  window->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(window));
  QTest::keyClick(window, Qt::Key_Q, Qt::ControlModifier);
  EXPECT_EQ(quits, 1);
  QTest::keyClick(window, Qt::Key_M, Qt::ControlModifier);
  EXPECT_TRUE(window->isMinimized());
  window->showNormal();
  window->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(window));
  QTest::keyClick(window, Qt::Key_W, Qt::ControlModifier);
  EXPECT_EQ(editors->window(), nullptr);
  EXPECT_TRUE(editors->panes().empty());
  EXPECT_EQ(closes, 1);
}

}  // namespace
}  // namespace vorlane::ui
