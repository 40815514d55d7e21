// From the routing window to a plug-in's editor, end to end on the simulated machine in
// real time: the status menu opens the routing window as the agent does, a chain row's
// plug-in button opens that chain's page in the "Plugins" window, the generic editor
// drives the running unit, and a row edit that rebuilds plug-ins closes the page.
#include <gtest/gtest.h>

#include <QMenu>
#include <QSlider>
#include <QTest>
#include <functional>

#include "../agent_fixture.h"
#include "../model_environment.h"
#include "ui/plugins/parameter_editor.h"
#include "ui/routing/routing_pane.h"
#include "ui/routing/routing_view.h"
#include "ui/routing/routing_window.h"
#include "ui/rows/chain_row.h"
#include "ui/rows/chain_row_widgets.h"
#include "ui/rows/channel_picker.h"
#include "ui/rows/output_column.h"
#include "ui/rows/plugin_column.h"

namespace vorlane::ui {
namespace {

struct RoutingWindowEditors : testing::DesktopAgentFixture {
  Chain keys = padChain("Keys");
  Chain strings = padChain("Strings");
  QMenu* shownMenu = nullptr;  // the last menu a row popped up
  RoutingWindow routing{environment()};
  std::shared_ptr<AppDelegate> delegate;

  RoutingWindowEditors() {
    // The strings have a four-output desk of their own, so their outputs can change.
    platform::sim::DeviceSetup desk;
    desk.uid = "ui-desk";
    desk.name = "UI Test Desk";
    desk.outputStreams = {4};
    desk.bufferFrames = 256;
    machine.addDevice(desk);
    strings.deviceUID = desk.uid;
    Config config;
    config.chains = {keys, strings};
    AppDelegate::Ports p = ports(config);
    p.openRoutingWindow = [this] { routing.show(delegate); };
    delegate = std::make_shared<AppDelegate>(agentSetup(), std::move(p));
  }
  ~RoutingWindowEditors() override {
    if (delegate) delegate->terminate();
  }

  // The desktop's model surroundings, on this machine's main queue and plug-ins.
  RoutingModel::Environment environment() {
    return ui::testing::modelEnvironment(mainQueue, registry, alerts, shownMenu);
  }

  std::optional<DeviceSupervisor::LiveHost> live(const Chain& chain) {
    const auto& s = delegate->agent()->supervisor();
    return s ? s->host(chain.id) : std::nullopt;
  }
  std::optional<Chain> configured(const Chain& chain) {
    for (const Chain& c : delegate->agent()->supervisor()->published().snapshot.config.chains)
      if (c.id == chain.id) return c;
    return std::nullopt;
  }
  ChainRow* row(const Chain& chain) const {
    const RoutingView* view = routing.pane() ? routing.pane()->view() : nullptr;
    if (!view) return nullptr;
    for (ChainRow* r : view->rows())
      if (r->chain().id == chain.id) return r;
    return nullptr;
  }
  // The row shows the chain's plug-in as loaded, and the supervisor runs it.
  bool rowShowsLoaded(const Chain& chain) {
    const ChainRow* r = row(chain);
    return r && r->status() && r->status()->pluginLoaded && live(chain);
  }
  // Clicks the row's plug-in button once the row shows the plug-in loaded.
  void clickEditorButton(const Chain& chain) {
    ASSERT_TRUE(testing::runEventsUntil([&] { return rowShowsLoaded(chain); }));
    rowkit::RowButton* button = row(chain)->pluginColumn()->pluginButton();
    ASSERT_TRUE(button->isVisible());
    QTest::mouseClick(button, Qt::LeftButton);
  }
  bool chooseShown(const QString& title) {
    if (!shownMenu) return false;
    for (QAction* a : shownMenu->actions())
      if (a->text() == title) {
        a->trigger();
        return true;
      }
    return false;
  }
};

TEST_F(RoutingWindowEditors, ARowOpensItsChainsEditorWhichDrivesTheUnitUntilARowEditRebuildsIt) {
  delegate->launch();
  ASSERT_TRUE(testing::runEventsUntil([&] { return live(keys) && live(strings); }));
  item(delegate->statusMenu(), "Open Window…")->trigger();
  ASSERT_TRUE(testing::runEventsUntil([&] { return routing.isOpen(); }));
  ASSERT_NE(routing.pane(), nullptr);

  // The second row opens its own chain's page.
  clickEditorButton(strings);
  EXPECT_EQ(row(strings)->pluginColumn()->pluginButton()->toolTip(), "Open Sim Pad settings for Strings");
  ASSERT_TRUE(delegate->editorPagesOpen());
  PluginsWindowController& editors = delegate->editors();
  ASSERT_NE(editors.window(), nullptr);
  EXPECT_EQ(editors.window()->windowTitle(), "Strings — Sim Pad");
  ASSERT_EQ(editors.panes().size(), 1u);
  ASSERT_NE(editors.pane(strings.id), nullptr);
  const auto first = live(strings);
  ASSERT_TRUE(editors.pane(strings.id)->drives(*first));

  // A key on the editor's slider reaches the running unit, and only that chain's.
  auto* editor = dynamic_cast<ParameterEditor*>(editors.pane(strings.id)->editorView());
  ASSERT_NE(editor, nullptr);
  QSlider* release = editor->slider("Release");
  ASSERT_NE(release, nullptr);
  QTest::keyClick(release, Qt::Key_End);
  const auto valueOf = [](const DeviceSupervisor::LiveHost& host, const std::string& name) {
    for (const auto& p : host.unit->parameterTree()->allParameters())
      if (p->displayName() == name) return p->value();
    return -1.0f;
  };
  EXPECT_FLOAT_EQ(valueOf(*first, "Release"), 10.0f);
  EXPECT_FLOAT_EQ(valueOf(*live(keys), "Release"), 1.0f);

  // A gain change keeps the plug-in running: the page stays on the same host.
  row(strings)->outputColumn()->gainSlider()->setValue(-600);
  ASSERT_TRUE(testing::runEventsUntil([&] { return configured(strings)->gainDb == -6.0f; }));
  EXPECT_TRUE(delegate->editorPagesOpen());
  EXPECT_EQ(live(strings)->host, first->host);

  // Edits that rebuild the chain's plug-in close the page before they reach the supervisor.
  struct Edit {
    const char* what;
    std::function<void(ChainRow&)> make;
    std::function<bool(const Chain&)> applied;
  };
  const Edit edits[] = {
      {"mono outputs",
       [](ChainRow& r) {
         QTest::mouseClick(r.outputColumn()->channels()->monoStereo()->segment(false), Qt::LeftButton);
       },
       [](const Chain& c) { return c.outputChannels.size() == 1; }},
      {"another plug-in",
       [this](ChainRow& r) {
         QTest::mouseClick(r.pluginColumn()->chooserButton(), Qt::LeftButton);
         ASSERT_TRUE(chooseShown("Equator2"));
       },
       [](const Chain& c) { return c.plugin == "Equator2"; }},
  };
  for (const Edit& edit : edits) {
    SCOPED_TRACE(edit.what);
    if (!delegate->editorPagesOpen()) clickEditorButton(strings);
    ASSERT_NE(editors.pane(strings.id), nullptr);
    const auto before = live(strings);
    edit.make(*row(strings));
    EXPECT_FALSE(delegate->editorPagesOpen());
    EXPECT_EQ(editors.window(), nullptr);
    ASSERT_TRUE(testing::runEventsUntil([&] {
      const auto now = live(strings);
      return edit.applied(*configured(strings)) && now && now->host != before->host;
    }));
    EXPECT_FALSE(delegate->editorPagesOpen()) << "the rebuild opens no page again";
  }

  // The rebuilt chain's row opens the new plug-in's page.
  clickEditorButton(strings);
  ASSERT_NE(editors.window(), nullptr);
  EXPECT_EQ(editors.window()->windowTitle(), "Strings — Equator2");
  EXPECT_TRUE(editors.pane(strings.id)->drives(*live(strings)));
}

}  // namespace
}  // namespace vorlane::ui
