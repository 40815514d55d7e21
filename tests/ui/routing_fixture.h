#pragma once

// The routing window's model over a device supervisor on the simulated machine: the
// supervisor's fixture (manual clock, devices cycled by hand, pumped main queue) with a
// model whose menus are captured instead of popped up.

#include <QAction>
#include <QMenu>
#include <QStringList>
#include <memory>

#include "fake_alerts.h"
#include "model_environment.h"
#include "qt_test_app.h"
#include "supervisor/supervisor_fixture.h"
#include "ui/routing/routing_model.h"

namespace vorlane::ui::testing {

using namespace std::chrono_literals;

class RoutingFixture : public testing_supervisor::SupervisorFixture {
 public:
  FakeAlerts alerts;
  std::unique_ptr<RoutingModel> model;
  QMenu* shownMenu = nullptr;  // the last menu the model popped up
  int rebuildNotices = 0;
  std::vector<Chain> openedEditors;

  RoutingFixture() { testApp(); }

  void TearDown() override {
    if (model) model->stop();
    model.reset();
    // The menus the model let go, and what their items hold (the supervisor), go now.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    SupervisorFixture::TearDown();
  }

  RoutingModel::Environment modelEnvironment() {
    return testing::modelEnvironment(mainQueue, registry, alerts, shownMenu);
  }

  // A model over `supervisor` (none: a model without one), not started.
  RoutingModel& makeModel(std::shared_ptr<DeviceSupervisor> over) {
    model = std::make_unique<RoutingModel>(std::move(over), modelEnvironment());
    model->onWillRebuildPlugins = [this] { ++rebuildNotices; };
    model->onOpenEditor = [this](const Chain& c) { openedEditors.push_back(c); };
    return *model;
  }

  // A running supervisor over `config` and a started model that has seen its publication.
  RoutingModel& runModel(Config config) {
    run(std::move(config));
    makeModel(supervisor).start();
    advance(300ms);  // through the supervisor's first full publication
    return *model;
  }

  // The menu's titles, separators as "-", submenus as "title > child".
  static QStringList lines(const QMenu& menu, const QString& prefix = {}) {
    QStringList out;
    for (QAction* a : menu.actions()) {
      if (a->isSeparator()) {
        out << prefix + "-";
        continue;
      }
      out << prefix + a->text();
      if (a->menu()) out << lines(*a->menu(), prefix + a->text() + " > ");
    }
    return out;
  }

  // Chooses the item at `path` (titles from the top level down); false when absent.
  static bool choose(QMenu& menu, const QStringList& path) {
    QMenu* level = &menu;
    for (int i = 0; i < path.size(); ++i) {
      QAction* found = nullptr;
      for (QAction* a : level->actions())
        if (!a->isSeparator() && a->text() == path[i]) found = a;
      if (!found) return false;
      if (i + 1 == path.size()) {
        found->trigger();
        return true;
      }
      if (!found->menu()) return false;
      level = found->menu();
    }
    return false;
  }

  static Chain audioChain(const std::string& name, const std::string& uid, std::vector<ChannelNumber> in,
                          std::vector<ChannelNumber> out, std::optional<std::string> plugin = std::nullopt) {
    return chain(name, uid, std::move(in), std::move(out), std::move(plugin));
  }

  static SupervisorDeviceState deviceState(const std::string& name, double rate, uint32_t frames, uint64_t dropouts = 0,
                                           uint64_t overloads = 0, int inputs = 2, int outputs = 2) {
    SupervisorDeviceState s;
    s.name = name;
    s.sampleRate = rate;
    s.bufferFrames = frames;
    s.dropouts = dropouts;
    s.overloads = overloads;
    s.inputChannels = inputs;
    s.outputChannels = outputs;
    s.health = SupervisorHealth::running(name);
    return s;
  }
};

}  // namespace vorlane::ui::testing
