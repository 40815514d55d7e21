#pragma once

// A fresh world for an audio engine: a simulated machine driven by hand, a manual
// clock, a device list over that machine, a component registry with the simulated
// plug-ins (and test units with fault knobs), and a fresh home for sound files.

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "audio/devices/audio_devices.h"
#include "audio/engine/audio_engine.h"
#include "model/chain.h"
#include "model/config.h"
#include "platform/au/component_registry.h"
#include "platform/clock.h"
#include "platform/dispatch.h"
#include "platform/log.h"
#include "platform/sim/au/au_sim_components.h"
#include "platform/sim/au/au_sim_unit.h"
#include "platform/sim/audio/sim_machine.h"
#include "support/chains.h"
#include "support/engine_environment.h"
#include "support/sim_rig.h"
#include "support/stepping_clock.h"
#include "support/temp_home.h"

namespace vorlane::testing_engine {

namespace au = platform::au;
namespace pa = platform::audio;
namespace sim = platform::sim;

using vorlane::testing::SteppingClock;

inline float fromDb(float db) { return std::pow(10.0f, db / 20.0f); }
inline float toDb(float linear) { return 20 * std::log10(linear); }

class EngineFixture : public ::testing::Test, protected testing::SimRig<> {
 protected:
  au::ComponentRegistry registry;

  EngineFixture() {
    sim::registerDefaultSimComponents(registry);
    addUnit("Test Pass", "pass", {});
    addUnit("Test Quiet", "quie", withRender(sim::SimUnitOptions::Render::silent));
    addUnit("Test Broken", "brok", withRender(sim::SimUnitOptions::Render::fails));
    addUnit("Test Stuck", "stuk", withRender(sim::SimUnitOptions::Render::blocks));
  }

  static sim::SimUnitOptions withRender(sim::SimUnitOptions::Render render) {
    sim::SimUnitOptions options;
    options.render = render;
    return options;
  }

  void addUnit(const std::string& name, const char (&subtype)[5], sim::SimUnitOptions options) {
    sim::registerSimComponent(
        registry, {name, "Test", {au::kTypeEffect, au::fourCC(subtype), au::fourCC("Test"), 0, 0}},
        [options](const au::ComponentDescription& d) { return std::make_shared<sim::SimUnit>(d, options); });
  }

  AudioEngine::Environment environment(platform::Clock* engineClock = nullptr) {
    AudioEngine::Environment env = testing::engineEnvironment(machine, devices, clock, registry, mainQueue);
    if (engineClock) env.clock = engineClock;
    return env;
  }
  std::shared_ptr<AudioEngine> makeEngine(platform::Clock* engineClock = nullptr) {
    return std::make_shared<AudioEngine>(environment(engineClock));
  }

  pa::ObjectID addDevice(const std::string& uid, uint32_t inputs, uint32_t outputs, uint32_t bufferFrames = 256,
                         double rate = 48000) {
    sim::DeviceSetup setup;
    setup.uid = uid;
    setup.name = uid + " Device";
    if (inputs) setup.inputStreams = {inputs};
    if (outputs) setup.outputStreams = {outputs};
    setup.sampleRate = rate;
    setup.bufferFrames = bufferFrames;
    return machine.addDevice(setup);
  }
  DeviceInfo info(pa::ObjectID device) {
    auto found = devices.info(device);
    EXPECT_TRUE(found.has_value());
    return found.value_or(DeviceInfo{});
  }

  // A chain on device `uid`: 1-based inputs (or MIDI), 1-based outputs.
  static Chain chain(const std::string& name, const std::string& uid, std::vector<int> inputs, std::vector<int> outputs,
                     std::optional<std::string> plugin = std::nullopt, float gainDb = 0) {
    Chain c = testing::audioChain(name, uid, {inputs.begin(), inputs.end()}, {outputs.begin(), outputs.end()},
                                  std::move(plugin));
    c.gainDb = gainDb;
    return c;
  }
  static Chain midiChain(const std::string& name, const std::string& uid, std::vector<int> outputs,
                         const std::string& plugin) {
    Chain c = chain(name, uid, {}, std::move(outputs), plugin);
    c.source = ChainSource::midi({"Keys"});
    return c;
  }
  static Config config(std::vector<Chain> chains, std::optional<uint32_t> bufferFrames = std::nullopt) {
    Config c;
    c.bufferFrames = bufferFrames;
    c.chains = std::move(chains);
    return c;
  }

  // A resolved wire (0-based indexes), as the supervisor hands resolutions on.
  static ResolvedChain wire(const std::string& id, const std::string& name, std::vector<int> inputs,
                            std::vector<int> outputs, float gain = 1, std::optional<std::string> plugin = std::nullopt) {
    ResolvedChain r;
    r.id = id;
    r.name = name;
    r.inputIndices = std::move(inputs);
    r.outputIndices = std::move(outputs);
    r.gain = gain;
    r.plugin = std::move(plugin);
    return r;
  }

  // The plug-in unit of a live chain as the simulated unit it is.
  static std::shared_ptr<sim::SimUnit> unitOf(const AudioEngine::LiveChain& chain) {
    return chain.host() ? std::dynamic_pointer_cast<sim::SimUnit>(chain.host()->audioUnit()) : nullptr;
  }

  // Pushes `samples` on input `channel` and runs enough cycles to play them.
  void play(pa::ObjectID device, uint32_t channel, const std::vector<float>& samples, int cycles) {
    machine.pushInput(device, channel, samples);
    machine.runCycles(device, cycles);
  }
};

// A ramp that never repeats within a test and stays inside full scale.
inline std::vector<float> ramp(size_t n, float step = 1.0f / 8192) {
  std::vector<float> x(n);
  for (size_t i = 0; i < n; ++i) x[i] = float(i % 4096) * step + step;
  return x;
}

}  // namespace vorlane::testing_engine
