#pragma once

// A fresh world for a plug-in host: its own component registry, a manual clock and a
// pumped main queue owned by the test thread.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "audio/plugins/plugin_host.h"
#include "platform/au/component_registry.h"
#include "platform/clock.h"
#include "platform/dispatch.h"
#include "platform/sim/au/au_sim_components.h"
#include "platform/sim/au/au_sim_unit.h"
#include "support/stepping_clock.h"

namespace vorlane::testing_plugins {

namespace au = platform::au;
namespace sim = platform::sim;

inline au::ComponentDescription effectDescription(const char (&subtype)[5]) {
  return {au::kTypeEffect, au::fourCC(subtype), au::fourCC("Test"), 0, 0};
}

using vorlane::testing::SteppingClock;

class PluginFixture : public ::testing::Test {
 protected:
  platform::ManualClock clock;
  std::shared_ptr<platform::DispatchQueue> mainQueue = platform::DispatchQueue::createPumped("test-main", clock);
  au::ComponentRegistry registry;

  PluginHost::Environment environment() { return {&registry, &clock, mainQueue}; }
  std::shared_ptr<PluginHost> makeHost() { return std::make_shared<PluginHost>(environment()); }

  // A plain simulated unit (a pass-through effect) under a name, with knobs.
  void addUnit(const std::string& name, const au::ComponentDescription& description, sim::SimUnitOptions options = {},
               sim::SimInstantiation how = {}) {
    sim::registerSimComponent(
        registry, {name, "Test", description},
        [options](const au::ComponentDescription& d) { return std::make_shared<sim::SimUnit>(d, options); }, how);
  }

  // The host's unit as the simulated unit it is.
  static std::shared_ptr<sim::SimUnit> simUnit(const PluginHost& host) {
    return std::dynamic_pointer_cast<sim::SimUnit>(host.audioUnit());
  }
};

}  // namespace vorlane::testing_plugins
