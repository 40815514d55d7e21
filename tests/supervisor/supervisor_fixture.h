#pragma once

// A device supervisor on a simulated machine: devices driven cycle by cycle from the
// test thread, a manual clock for the supervisor's timers, the simulated plug-ins and
// MIDI sources, a main queue pumped by the test and a fresh home for config.json.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "audio/devices/audio_devices.h"
#include "model/config.h"
#include "platform/au/component_registry.h"
#include "platform/clock.h"
#include "platform/dispatch.h"
#include "platform/log.h"
#include "platform/sim/au/au_sim_components.h"
#include "platform/sim/audio/sim_machine.h"
#include "platform/sim/midi/midi_sim_system.h"
#include "supervisor/device_supervisor.h"
#include "support/chains.h"
#include "support/engine_environment.h"
#include "support/sim_rig.h"
#include "support/temp_home.h"

namespace vorlane::testing_supervisor {

namespace pa = platform::audio;
namespace sim = platform::sim;
using namespace std::chrono_literals;

class SupervisorFixture : public ::testing::Test, protected testing::SimRig<> {
 protected:
  platform::au::ComponentRegistry registry;
  sim::SimMidiSystem midi;
  std::shared_ptr<DeviceSupervisor> supervisor;
  int healthCalls = 0;  // main thread only

  SupervisorFixture() { sim::registerDefaultSimComponents(registry); }

  void TearDown() override {
    if (!supervisor) return;
    supervisor->stop();
    settle();
    supervisor.reset();
  }

  // The engines keep the manual clock unless told otherwise: an engine whose device
  // renders on another thread waits for that thread in real time.
  platform::Clock* engineClock = &clock;

  DeviceSupervisor::Environment environment() {
    DeviceSupervisor::Environment env;
    env.clock = &clock;
    env.engine = testing::engineEnvironment(machine, devices, clock, registry, mainQueue);
    env.engine.clock = engineClock;
    env.midi = &midi;
    env.mainQueue = mainQueue;
    return env;
  }

  // Creates the supervisor (not started) with the callbacks counted.
  DeviceSupervisor& make(LoadedConfig config) {
    supervisor = std::make_shared<DeviceSupervisor>(std::move(config), environment());
    supervisor->setOnHealthChange([this] { ++healthCalls; });
    return *supervisor;
  }
  DeviceSupervisor& run(LoadedConfig config) {
    make(std::move(config));
    supervisor->start();
    settle();
    return *supervisor;
  }

  // Lets every notice, queued work and main-thread callback run.
  void settle() {
    notices->runFor(platform::Duration::zero());
    if (supervisor) supervisor->queue()->sync([] {});
    mainQueue->runFor(platform::Duration::zero());
  }
  // Runs `work` on the supervisor's queue and waits for it.
  template <typename F>
  void onQueue(F&& work) {
    settle();
    supervisor->queue()->sync([&] { work(*supervisor); });
  }

  // Moves time on in steps; before each step every running device renders one cycle.
  void advance(platform::Duration total, platform::Duration step = 50ms) {
    for (platform::Duration done{0}; done < total; done += step) {
      for (auto id : machine.deviceIDs())
        if (machine.isRunning(id)) machine.runCycles(id, 1);
      clock.advance(std::min(step, total - done));
      settle();
    }
  }

  pa::ObjectID addDevice(const std::string& uid, const std::string& name, uint32_t inputs, uint32_t outputs,
                         uint32_t frames = 256) {
    sim::DeviceSetup setup;
    setup.uid = uid;
    setup.name = name;
    if (inputs) setup.inputStreams = {inputs};
    if (outputs) setup.outputStreams = {outputs};
    setup.bufferFrames = frames;
    setup.captureFrames = 4096;
    return machine.addDevice(setup);
  }

  static Chain chain(const std::string& name, const std::string& uid, std::vector<ChannelNumber> inputs,
                     std::vector<ChannelNumber> outputs, std::optional<std::string> plugin = std::nullopt,
                     const std::string& deviceName = {}) {
    Chain c = testing::audioChain(name, uid, std::move(inputs), std::move(outputs), std::move(plugin));
    c.deviceName = deviceName;
    return c;
  }
  static Config config(std::vector<Chain> chains) {
    Config c;
    c.bufferFrames = std::nullopt;
    c.chains = std::move(chains);
    return c;
  }

  // Whether a ramp pushed on input `in` of `device` comes out on output `out` times `gain`.
  bool carries(pa::ObjectID device, uint32_t in, uint32_t out, float gain = 1.0f) {
    machine.clearOutput(device);
    std::vector<float> ramp(512);
    for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = float(i + 1) / 1024.0f;
    machine.pushInput(device, in, ramp);
    machine.runCycles(device, 2);
    const auto played = machine.output(device, out);
    if (played.size() < ramp.size()) return false;
    const size_t from = played.size() - ramp.size();
    for (size_t i = 0; i < ramp.size(); ++i)
      if (std::abs(played[from + i] - ramp[i] * gain) > 1e-5f) return false;
    return true;
  }

  size_t count(const std::string& text) const {
    const auto texts = logs.texts();
    return size_t(std::count(texts.begin(), texts.end(), text));
  }
  size_t countContaining(const std::string& part) const {
    const auto texts = logs.texts();
    return size_t(std::count_if(texts.begin(), texts.end(),
                                [&](const std::string& t) { return t.find(part) != std::string::npos; }));
  }

  DeviceSupervisor::Health health() {
    DeviceSupervisor::Health h = DeviceSupervisor::Health::searching("");
    onQueue([&](DeviceSupervisor& s) { h = s.health(); });
    return h;
  }
  std::map<std::string, DeviceSupervisor::Health> deviceHealth() {
    std::map<std::string, DeviceSupervisor::Health> h;
    onQueue([&](DeviceSupervisor& s) { h = s.deviceHealth(); });
    return h;
  }
  std::vector<std::string> runningKeys() {
    std::vector<std::string> keys;
    onQueue([&](DeviceSupervisor& s) {
      for (const auto& [key, engine] : s.engines())
        if (engine->state().isRunning()) keys.push_back(key);
    });
    return keys;
  }
};

}  // namespace vorlane::testing_supervisor
