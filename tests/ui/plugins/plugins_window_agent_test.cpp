// The agent's editor windows, end to end on the simulated machine in real time: the
// routing window's callbacks open a running chain's editor, the status menu's
// "Restart Engine" moves its page to the new host, the rebuild notice closes it.
#include <gtest/gtest.h>

#include <QMenu>
#include <QPixmap>
#include <filesystem>
#include <QSlider>

#include "../agent_fixture.h"
#include "support/virtual_display.h"
#include "ui/plugins/parameter_editor.h"

namespace vorlane::ui {
namespace {

struct EditorWindows : testing::DesktopAgentFixture {
  Chain keys;
  std::shared_ptr<AppDelegate> delegate;

  EditorWindows() {
    keys.name = "Keys";
    keys.deviceUID = "ui-dev";
    keys.source = ChainSource::midi({"Sim Keyboard"});
    keys.outputChannels = {1, 2};
    keys.plugin = "Sim Pad";
    Config config;
    config.chains = {keys};
    delegate = makeDelegate(config);
  }
  ~EditorWindows() override {
    if (delegate) delegate->terminate();
  }

  std::optional<DeviceSupervisor::LiveHost> live() {
    const auto& s = delegate->agent()->supervisor();
    return s ? s->host(keys.id) : std::nullopt;
  }
};

TEST_F(EditorWindows, OpenedFromTheRoutingWindowFollowedThroughARestartAndClosedByTheRebuildNotice) {
  delegate->launch();
  ASSERT_TRUE(testing::runEventsUntil([&] { return live().has_value(); }));
  const auto openEditor = delegate->openEditorCallback();
  const auto willRebuild = delegate->willRebuildPluginsCallback();

  openEditor(keys);
  ASSERT_TRUE(delegate->editorPagesOpen());
  PluginsWindowController& editors = delegate->editors();
  ASSERT_NE(editors.window(), nullptr);
  EXPECT_EQ(editors.window()->windowTitle(), "Keys — Sim Pad");
  const auto first = live();
  ASSERT_TRUE(editors.pane(keys.id)->drives(*first));
  // What a person sees, kept beside the test program.
  const QPixmap shot = editors.window()->grab();
  EXPECT_FALSE(shot.isNull());
  EXPECT_TRUE(shot.save(QString::fromStdString(vorlane::testing::screenshotPath("plugins-window.png").string())));

  // A parameter changed in the editor reaches the running unit.
  auto* editor = dynamic_cast<ParameterEditor*>(editors.pane(keys.id)->editorView());
  ASSERT_NE(editor, nullptr);
  editor->slider("Brightness")->setValue(ParameterEditor::kSliderSteps);
  EXPECT_FLOAT_EQ(first->unit->parameterTree()->allParameters().at(3)->value(), 1.0f);

  // "Restart Engine" unloads every host; the page is opened again on the new one.
  item(delegate->statusMenu(), "Restart Engine")->trigger();
  ASSERT_TRUE(testing::runEventsUntil([&] {
    const auto now = live();
    const PluginPane* page = editors.pane(keys.id);
    return now && now->host != first->host && page && page->drives(*now) && page->editorView();
  }));
  EXPECT_FALSE(first->host->currentUnit());
  EXPECT_EQ(editors.panes().size(), 1u);

  // The routing window's rebuild notice closes the window and every page.
  willRebuild();
  EXPECT_FALSE(delegate->editorPagesOpen());
  EXPECT_EQ(editors.window(), nullptr);

  // A chain that runs no plug-in opens nothing.
  Chain wire = keys;
  wire.id = "not-running";
  openEditor(wire);
  EXPECT_FALSE(delegate->editorPagesOpen());
  EXPECT_TRUE(log.contains("no live plugin for chain Keys"));
}

}  // namespace
}  // namespace vorlane::ui
