// The "Plugins" window over a running supervisor on the simulated machine: every way
// the supervisor rebuilds or drops its engines leaves no page on an unloaded host.
#include <gtest/gtest.h>

#include <QPushButton>
#include <QSlider>

#include "../fake_alerts.h"
#include "../qt_test_app.h"
#include "supervisor/supervisor_fixture.h"
#include "ui/plugins/parameter_editor.h"
#include "ui/plugins/plugins_window.h"

namespace vorlane::ui {
namespace {

using namespace std::chrono_literals;
namespace sim = platform::sim;

class PluginsWindowRebuild : public testing_supervisor::SupervisorFixture {
 protected:
  testing::FakeAlerts alerts;
  std::unique_ptr<PluginsWindowController> editors;
  platform::audio::ObjectID desk = addDevice("A", "Desk", 2, 2);
  Chain keys = instrument("Keys");
  Chain vox = chain("Vox", "A", {1}, {2}, "Sim Tune (m)");
  int closes = 0;

  PluginsWindowRebuild() { testing::testApp(); }
  void TearDown() override {
    editors.reset();
    SupervisorFixture::TearDown();
  }

  static Chain instrument(const std::string& name) {
    Chain c = chain(name, "A", {}, {1}, "Sim Pad");
    c.source = ChainSource::midi({});
    return c;
  }

  // Runs the supervisor with both chains saved in config.json, and the window over it.
  void start() {
    Config c = config({keys, vox});
    ASSERT_TRUE(c.save());
    run(c);
    PluginsWindowController::Services services;
    services.liveHost = [this](const std::string& id) { return supervisor->host(id); };
    services.surface = [this]() -> std::shared_ptr<ControlSurface> { return supervisor; };
    services.pane.mainQueue = mainQueue;
    services.pane.alerts = &alerts;
    services.pane.popUpMenu = [](QMenu&) {};
    editors = std::make_unique<PluginsWindowController>(std::move(services), [this] { ++closes; });
    supervisor->setOnHostsUnloaded([this] {
      if (editors) editors->hostsUnloaded();
    });
    ASSERT_TRUE(editors->open(keys));
    ASSERT_TRUE(editors->open(vox));
  }

  // Whether every page drives its chain's live host now.
  bool pagesDriveLiveHosts() {
    for (const auto& page : editors->panes()) {
      const auto live = supervisor->host(page->chainID());
      if (!live || !page->drives(*live) || !page->editorView()) return false;
    }
    return true;
  }
};

TEST_F(PluginsWindowRebuild, RebuildsReattachEveryPageToItsChainsNewHost) {
  struct Case {
    const char* what;
    std::function<void(DeviceSupervisor&)> rebuild;
  };
  const std::vector<Case> cases{
      {"buffer-size change", [](DeviceSupervisor& s) { s.setBufferFrames(512); }},
      {"Restart Engine", [](DeviceSupervisor& s) { s.restartEngines(); }},
      {"Reload Config", [](DeviceSupervisor& s) { s.reloadConfig(); }},
  };
  start();
  editors->select(keys.id);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto before = supervisor->host(keys.id);
    ASSERT_TRUE(before);
    c.rebuild(*supervisor);
    settle();
    EXPECT_FALSE(before->host->currentUnit());  // the old host is unloaded
    ASSERT_EQ(editors->panes().size(), 2u);
    EXPECT_TRUE(pagesDriveLiveHosts());
    EXPECT_EQ(editors->selectedID(), keys.id);  // the selection stays
    EXPECT_EQ(editors->window()->windowTitle(), "Keys — Sim Pad");
    EXPECT_EQ(closes, 0);

    // The page plays the new instrument.
    PluginPane& page = *editors->pane(keys.id);
    page.toggleAudition();
    const auto live = supervisor->host(keys.id);
    const auto heard = std::dynamic_pointer_cast<sim::SimUnit>(live->unit)->receivedMidi();
    ASSERT_FALSE(heard.empty());
    EXPECT_EQ(heard.back().bytes, (std::vector<uint8_t>{0x90, 70, 90}));
    page.toggleAudition();
  }
}

TEST_F(PluginsWindowRebuild, AnEditOfAnotherChainLeavesThePagesAlone) {
  start();
  PluginPane* const page = editors->pane(keys.id);
  Chain louder = vox;
  louder.gainDb = -3;  // applied in place: no host unloaded
  supervisor->updateChain(louder);
  settle();
  EXPECT_EQ(editors->pane(keys.id), page);
  EXPECT_TRUE(pagesDriveLiveHosts());
}

TEST_F(PluginsWindowRebuild, AStalledDeviceClosesItsPagesAndTheWindow) {
  start();
  advance(1900ms);
  machine.faults().setStalled(desk, true);
  advance(6s);  // the third watchdog tick stops the engine
  EXPECT_EQ(countContaining("render stalled"), 1u);
  EXPECT_TRUE(editors->panes().empty());
  EXPECT_EQ(editors->window(), nullptr);
  EXPECT_EQ(closes, 1);
  EXPECT_TRUE(logs.contains("plugin of chain Keys unloaded — its editor page closed"));
}

TEST_F(PluginsWindowRebuild, ADeviceLeavingClosesItsPages) {
  start();
  machine.removeDevice(desk);
  advance(1s);  // the device-list notice's pass
  EXPECT_TRUE(editors->panes().empty());
  EXPECT_EQ(closes, 1);
}

TEST_F(PluginsWindowRebuild, OnlyPagesOfUnloadedHostsChange) {
  start();
  PluginPane* const keysPage = editors->pane(keys.id);
  // The tuner's chain is switched off: its page closes, the instrument's stays as it was.
  Chain off = vox;
  off.enabled = false;
  supervisor->updateChain(off);
  settle();
  ASSERT_EQ(editors->panes().size(), 1u);
  EXPECT_EQ(editors->panes()[0]->chainID(), keys.id);
  EXPECT_TRUE(pagesDriveLiveHosts());
  (void)keysPage;
  EXPECT_EQ(editors->switcher()->count(), 1);
  EXPECT_EQ(editors->selectedID(), keys.id);
}

// From the page to the running plug-in: a parameter set in the generic editor, and a
// held pad that the device plays.
TEST_F(PluginsWindowRebuild, TheEditorAndTheAuditionReachTheRunningInstrument) {
  start();
  PluginPane& page = *editors->pane(keys.id);
  auto* editor = dynamic_cast<ParameterEditor*>(page.editorView());
  ASSERT_NE(editor, nullptr);
  editor->slider("Volume")->setValue(ParameterEditor::kSliderSteps);
  const auto live = supervisor->host(keys.id);
  const auto unit = std::dynamic_pointer_cast<sim::SimUnit>(live->unit);
  EXPECT_FLOAT_EQ(unit->parameterNamed("Volume")->current(), 1.0f);

  machine.clearOutput(desk);
  machine.runCycles(desk, 4);
  const auto silent = machine.output(desk, 0);
  EXPECT_TRUE(std::all_of(silent.begin(), silent.end(), [](float s) { return s == 0.0f; }));

  page.auditionButton()->click();
  machine.runCycles(desk, 8);
  const auto held = machine.output(desk, 0);
  EXPECT_TRUE(std::any_of(held.begin(), held.end(), [](float s) { return std::abs(s) > 1e-3f; }));
  EXPECT_EQ(page.statusLabel()->text(), "Holding 58, 65, 70");

  page.auditionButton()->click();
  EXPECT_EQ(page.player().sounding().size(), 0u);
  const auto heard = unit->receivedMidi();
  ASSERT_GE(heard.size(), 6u);
  EXPECT_EQ(heard.back().bytes, (std::vector<uint8_t>{0x80, 70, 0}));
}

}  // namespace
}  // namespace vorlane::ui
