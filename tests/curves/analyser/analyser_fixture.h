#pragma once

// A world for the Curves analyser: a manual clock with a pumped main queue, a simulated
// machine driven by hand, a device list over it, a registry holding the simulated
// learner with the knobs a test asks for, and files written into a fresh home.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "audio/devices/audio_devices.h"
#include "curves/analyser/curves_analyser.h"
#include "curves/curves_test_files.h"
#include "platform/au/component_registry.h"
#include "platform/clock.h"
#include "platform/dispatch.h"
#include "platform/log.h"
#include "platform/sim/au/au_curves_learner.h"
#include "platform/sim/audio/sim_machine.h"
#include "support/sim_rig.h"
#include "support/temp_home.h"

namespace vorlane::curves_testing {

namespace pa = platform::audio;
namespace sim = platform::sim;
using namespace std::chrono_literals;
using Phase = CurvesAnalyser::Phase;

class AnalyserFixture : public ::testing::Test, protected testing::SimRig<> {
 protected:
  std::unique_ptr<platform::au::ComponentRegistry> registryStorage = std::make_unique<platform::au::ComponentRegistry>();
  platform::au::ComponentRegistry& registry() { return *registryStorage; }
  std::shared_ptr<CurvesAnalyser> analyser;
  // Devices whose I/O cycles run as time passes (one cycle of 960 frames per 20 ms at 48 kHz).
  std::vector<pa::ObjectID> clocked;

  void install(sim::SimCurvesLearnerOptions options = {}, sim::SimInstantiation how = {}) {
    sim::registerSimCurvesLearner(registry(), std::move(options), std::move(how));
  }
  void makeAnalyser() {
    CurvesAnalyser::Environment env;
    env.registry = registryStorage.get();
    env.hardware = &machine;
    env.devices = &devices;
    env.clock = &clock;
    env.mainQueue = mainQueue;
    analyser = CurvesAnalyser::create(env);
  }
  void SetUp() override { makeAnalyser(); }
  // An empty registry and a new analyser over it.
  void freshRegistry() {
    analyser.reset();
    runMain();
    registryStorage = std::make_unique<platform::au::ComponentRegistry>();
    makeAnalyser();
  }
  void TearDown() override {
    analyser.reset();
    mainQueue->runUntil([] { return true; });
  }

  pa::ObjectID addDevice(const std::string& uid, const std::string& name, std::vector<uint32_t> inputs,
                         double rate = 48000, uint32_t frames = 960) {
    sim::DeviceSetup setup;
    setup.uid = uid;
    setup.name = name;
    setup.inputStreams = std::move(inputs);
    setup.outputStreams = {2};
    setup.sampleRate = rate;
    setup.bufferFrames = frames;
    const auto id = machine.addDevice(setup);
    clocked.push_back(id);
    devices.invalidateCache();
    return id;
  }

  std::filesystem::path writeFile(const std::string& name, const std::vector<float>& mono, int rate = 48000) {
    const auto path = home.path() / name;
    EXPECT_TRUE(writeWav(path, mono, rate, 1));
    return path;
  }
  static CurvesRequest fileRequest(const std::filesystem::path& path, std::string className = "Adaptive") {
    return {CurvesRequest::File{path}, std::move(className), CurvesMode::instrument};
  }
  static CurvesRequest deviceRequest(std::string uid, std::string name, int64_t channel,
                                     CurvesMode mode = CurvesMode::instrument) {
    return {CurvesRequest::Device{std::move(uid), std::move(name), channel}, "Adaptive", mode};
  }

  void runMain() { mainQueue->runUntil([] { return true; }); }
  // Moves time on in 20 ms steps; each step runs the clocked devices' cycles and the main queue.
  void step(platform::Duration total, platform::Duration stride = 20ms) {
    for (platform::Duration done{0}; done < total; done += stride) {
      clock.advance(stride);
      for (auto device : clocked) machine.runCycles(device, int(stride / 20ms));
      runMain();
    }
  }
  // Steps until `ready` holds or `limit` has passed; whether it held.
  bool stepUntil(const std::function<bool()>& ready, platform::Duration limit) {
    runMain();
    for (platform::Duration waited{0}; waited < limit; waited += 20ms) {
      if (ready()) return true;
      step(20ms);
    }
    return ready();
  }
  Phase phase() const { return analyser->job().phase; }
  bool phaseIs(Phase p) const { return phase() == p; }
  bool reaches(Phase p, platform::Duration limit = 20s) {
    return stepUntil([&] { return phaseIs(p); }, limit);
  }
  sim::SimCurvesLearner* learner() const {
    return dynamic_cast<sim::SimCurvesLearner*>(analyser->unit().get());
  }
  float parameterValue(const std::string& name) const {
    auto p = analyser->parameter(name);
    return p ? p->value() : -1;
  }
};

}  // namespace vorlane::curves_testing
