#pragma once

// Chain rows over a routing model and a device supervisor on the simulated machine:
// devices cycled by hand, a manual clock, the simulated plug-ins, a MIDI system the
// test fills, and the model's menus caught instead of popped up.

#include <gtest/gtest.h>

#include <QAction>
#include <QCoreApplication>
#include <QMenu>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "../qt_test_app.h"
#include "platform/au/component_registry.h"
#include "platform/sim/au/au_sim_components.h"
#include "platform/sim/midi/midi_sim_system.h"
#include "supervisor/device_supervisor.h"
#include "support/chains.h"
#include "support/engine_environment.h"
#include "support/sim_rig.h"
#include "ui/routing/routing_model.h"
#include "ui/rows/chain_row.h"

namespace vorlane::ui::testing {

using namespace std::chrono_literals;
namespace sim = platform::sim;

class RowFixture : public ::testing::Test, protected vorlane::testing::SimRig<> {
 protected:
  platform::au::ComponentRegistry registry;
  sim::SimMidiSystem midi;
  std::shared_ptr<DeviceSupervisor> supervisor;
  std::unique_ptr<RoutingModel> model;
  std::vector<std::string> events;  // what the model's callbacks saw, in order
  std::vector<Chain> opened;        // chains whose editor was asked for
  int popUps = 0;

  RowFixture() {
    testApp();
    sim::registerDefaultSimComponents(registry);
  }

  void TearDown() override {
    model.reset();
    // The menus the model let go, and what their items hold (the supervisor), go now.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    if (!supervisor) return;
    supervisor->stop();
    settle();
    supervisor.reset();
  }

  platform::audio::ObjectID addDevice(const std::string& uid, const std::string& name, uint32_t inputs,
                                      uint32_t outputs) {
    sim::DeviceSetup setup;
    setup.uid = uid;
    setup.name = name;
    if (inputs) setup.inputStreams = {inputs};
    if (outputs) setup.outputStreams = {outputs};
    setup.bufferFrames = 256;
    return machine.addDevice(setup);
  }

  // Starts the supervisor with `chains` and the model over it, and publishes.
  void run(std::vector<Chain> chains) {
    DeviceSupervisor::Environment env;
    env.clock = &clock;
    env.engine = vorlane::testing::engineEnvironment(machine, devices, clock, registry, mainQueue);
    // A parameter write that never reads back (a stored value the plug-in refuses) waits
    // for its time-out on the supervisor's queue, as on a real machine.
    env.engine.plugins.clock = &platform::Clock::system();
    env.midi = &midi;
    env.mainQueue = mainQueue;
    Config config;
    config.bufferFrames = std::nullopt;
    config.chains = std::move(chains);
    supervisor = std::make_shared<DeviceSupervisor>(std::move(config), env);
    supervisor->start();
    settle();

    RoutingModel::Environment modelEnv;
    modelEnv.mainQueue = mainQueue;
    modelEnv.registry = &registry;
    modelEnv.popUp = [this](QMenu&) { ++popUps; };
    model = std::make_unique<RoutingModel>(supervisor, modelEnv);
    model->onOpenEditor = [this](const Chain& c) {
      events.push_back("open editor");
      opened.push_back(c);
    };
    model->onWillRebuildPlugins = [this] { events.push_back("close editors"); };
    publish();
  }

  // Lets every notice, queued work and main-thread callback run.
  void settle() {
    notices->runFor(platform::Duration::zero());
    if (supervisor) supervisor->queue()->sync([] {});
    mainQueue->runFor(platform::Duration::zero());
  }

  // Moves time on so that the supervisor applies what was asked and publishes it, and
  // the model takes that publication (as its timer would).
  void publish() {
    for (int i = 0; i < 6; ++i) {
      for (auto id : machine.deviceIDs())
        if (machine.isRunning(id)) machine.runCycles(id, 1);
      clock.advance(50ms);
      settle();
    }
    model->refreshSlow();
    model->refresh();
    QCoreApplication::processEvents();
  }

  // The configuration as the supervisor holds it now.
  Config config() {
    settle();
    Config c;
    supervisor->queue()->sync([&] { c = supervisor->config(); });
    return c;
  }
  Chain configured(const std::string& id) {
    for (const auto& c : config().chains)
      if (c.id == id) return c;
    ADD_FAILURE() << "no chain " << id;
    return {};
  }

  std::unique_ptr<ChainRow> row(size_t index = 0) {
    return std::make_unique<ChainRow>(*model, model->meters(), model->snapshot().config.chains.at(index));
  }

  // The titles of the menu the model popped up last; separators as "-".
  std::vector<std::string> lastMenu() const {
    std::vector<std::string> titles;
    if (!model->lastMenu()) return titles;
    for (QAction* a : model->lastMenu()->actions())
      titles.push_back(a->isSeparator() ? "-" : a->text().toStdString());
    return titles;
  }
  void choose(const std::string& title) {
    ASSERT_NE(model->lastMenu(), nullptr);
    for (QAction* a : model->lastMenu()->actions())
      if (a->text().toStdString() == title) {
        a->trigger();
        return;
      }
    ADD_FAILURE() << "no menu item " << title;
  }

  static Chain audioChain(const std::string& name, const std::string& uid, std::vector<ChannelNumber> inputs,
                          std::vector<ChannelNumber> outputs, std::optional<std::string> plugin = std::nullopt) {
    return vorlane::testing::audioChain(name, uid, std::move(inputs), std::move(outputs), std::move(plugin));
  }
};

}  // namespace vorlane::ui::testing
