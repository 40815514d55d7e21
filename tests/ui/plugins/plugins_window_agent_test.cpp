// The agent's editor windows, end to end on the simulated machine in real time: the
// routing window's callbacks open a running chain's editor, the status menu's
// "Restart Engine" moves its page to the new host, the rebuild notice closes it.
#include <gtest/gtest.h>

#include <QMenu>
#include <QPixmap>
#include <QSlider>
#include <QMenuBar>
#include <QTabBar>
#include <QUrl>
#include <filesystem>

#include "../agent_fixture.h"
#include "support/virtual_display.h"
#include "ui/plugins/parameter_editor.h"

namespace vorlane::ui {
namespace {

struct EditorWindows : testing::DesktopAgentFixture {
  Chain keys = padChain();
  std::shared_ptr<AppDelegate> delegate;

  EditorWindows() {
    Config config;
    config.chains = {keys};
    delegate = makeDelegate(config);
  }
  ~EditorWindows() override {
    if (delegate) delegate->terminate();
  }

  // The name the supervisor publishes for the chain.
  std::string publishedName() {
    for (const Chain& c : delegate->agent()->supervisor()->published().snapshot.config.chains)
      if (c.id == keys.id) return c.name;
    return {};
  }
  // The page's name where a person sees it: the window's title and its tab.
  std::pair<std::string, std::string> shownName() {
    PluginsWindowController& editors = delegate->editors();
    return {editors.window()->windowTitle().toStdString(), editors.switcher()->tabText(0).toStdString()};
  }
  static std::pair<std::string, std::string> titleAndTab(const std::string& name) {
    return {name + " — Sim Pad", name};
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

// With the routing window closed, a page follows its chain's name at the agent's
// refresh: renamed in a row, renamed in config.json and reloaded, through a restart
// that moves the page to a new host, and when its plug-in is clicked again.
TEST_F(EditorWindows, APageTakesItsChainsNameAtEachRefresh) {
  delegate->launch();
  ASSERT_TRUE(testing::runEventsUntil([&] { return live().has_value(); }));
  delegate->openEditorCallback()(keys);
  ASSERT_EQ(shownName(), titleAndTab("Keys"));

  Chain renamed = keys;
  renamed.name = "Pastor";
  delegate->agent()->supervisor()->updateChain(renamed);
  ASSERT_TRUE(testing::runEventsUntil([&] { return publishedName() == "Pastor"; }));
  delegate->refreshOnTimer();
  EXPECT_EQ(shownName(), titleAndTab("Pastor"));

  // Named again in the file, once the row's edit is saved there, and reloaded.
  ASSERT_TRUE(testing::runEventsUntil([&] {
    const Config saved = Config::load();
    return !saved.chains.empty() && saved.chains.front().name == "Pastor";
  }));
  Config config = Config::load();
  config.chains.front().name = "Choir";
  ASSERT_TRUE(config.save());
  item(delegate->statusMenu(), "Reload Config")->trigger();
  ASSERT_TRUE(testing::runEventsUntil([&] { return publishedName() == "Choir"; }));
  delegate->refreshOnTimer();
  EXPECT_EQ(shownName(), titleAndTab("Choir"));
  const QPixmap shot = delegate->editors().window()->grab();
  const auto shotPath = vorlane::testing::screenshotPath("plugins-window-renamed.png");
  EXPECT_TRUE(shot.save(QString::fromStdString(shotPath.string())));

  // Opened again on a new host, it keeps the name.
  const auto first = live();
  item(delegate->statusMenu(), "Restart Engine")->trigger();
  ASSERT_TRUE(testing::runEventsUntil([&] {
    const auto now = live();
    const PluginPane* page = delegate->editors().pane(keys.id);
    return now && now->host != first->host && page && page->drives(*now);
  }));
  EXPECT_EQ(shownName(), titleAndTab("Choir"));

  // Clicked again with the row's copy of the chain, which has the newest name.
  renamed.name = "Altos";
  delegate->openEditorCallback()(renamed);
  EXPECT_EQ(shownName(), titleAndTab("Altos"));
  EXPECT_EQ(delegate->editors().panes().size(), 1u);
}

// "Hide" hides every agent window; showing the agent again brings back the "Plugins"
// window with the routing window, whichever way it is asked to show.
TEST_F(EditorWindows, ShowingTheAgentAgainBringsBackEveryWindowThatHideHid) {
  delegate->launch();
  ASSERT_TRUE(testing::runEventsUntil([&] { return live().has_value(); }));
  delegate->openEditorCallback()(keys);
  PluginsWindowController& editors = delegate->editors();
  ASSERT_TRUE(editors.window()->isVisible());
  QMenu* app = editors.menuBar()->actions().front()->menu();
  ASSERT_NE(app, nullptr);
  const QString hide = "Hide " + AppMenu::processName();
  const std::vector<std::pair<const char*, std::function<void()>>> shows = {
      {"Open Window…", [&] { item(delegate->statusMenu(), "Open Window…")->trigger(); }},
      {"a show URL", [&] { delegate->handleURLs({QUrl("vorlane://show")}); }},
  };
  for (const auto& [how, show] : shows) {
    SCOPED_TRACE(how);
    item(*app, hide)->trigger();
    ASSERT_FALSE(editors.window()->isVisible());
    const int opens = windowOpens;
    show();
    ASSERT_TRUE(testing::runEventsUntil([&] { return windowOpens == opens + 1; }));
    EXPECT_TRUE(editors.window()->isVisible());
    EXPECT_EQ(editors.panes().size(), 1u);
  }
}

}  // namespace
}  // namespace vorlane::ui
