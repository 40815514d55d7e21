// The engine against its render thread: retiring chains while a cycle is in flight,
// and updates, gain changes and meter reads while a device runs in real time.

#include <atomic>
#include <set>
#include <thread>

#include "engine_fixture.h"
#include "support/wait_until.h"

namespace vorlane::testing_engine {
namespace {

using namespace std::chrono_literals;

class AudioEngineConcurrency : public EngineFixture {};

TEST_F(AudioEngineConcurrency, RetiredChainOutlivesACycleStillInFlight) {
  const auto dev = addDevice("rig", 2, 2, 128);
  auto engine = makeEngine();
  engine->start(info(dev), "rig", config({chain("Stuck", "rig", {1}, {1}, "Test Stuck")}));
  const auto stuck = unitOf(*engine->live().at(0));
  ResolvedChain replaced = engine->live()[0]->resolved();
  replaced.plugin = "Test Pass";

  // A device cycle that hangs inside the plug-in, as a stalled device would.
  std::thread device([&] { machine.runCycles(dev, 1); });
  if (!WAIT_UNTIL(stuck->renderCount() != 0)) {
    stuck->releaseBlockedRender();
    device.join();
    return;
  }

  std::atomic<bool> updated{false};
  std::thread supervisor([&] {
    engine->updateChains({replaced}, {}, 48000);
    updated = true;
  });
  // A generous real-time bound, so a loaded machine that seldom schedules the
  // updating thread does not pass for a hang.
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  for (bool released = false; !updated;) {
    clock.advance(2ms);  // the update's deadline passes on the manual clock
    std::this_thread::yield();
    if (!released && std::chrono::steady_clock::now() > giveUp) {
      released = true;
      // An update that tears the plug-in down under the render thread waits for
      // that render forever: let it go so the failure shows instead of a hang.
      ADD_FAILURE() << "the update did not return after its deadline";
      stuck->releaseBlockedRender();
    }
  }
  supervisor.join();

  EXPECT_TRUE(logs.contains("rig Device: 0 chain(s) kept, 1 built, 1 retired"));
  EXPECT_EQ(engine->pendingRetirements(), 1u) << "the render thread still holds the old list";
  EXPECT_EQ(stuck->deallocateCount(), 0) << "not unloaded under the render thread";

  stuck->releaseBlockedRender();
  device.join();
  machine.runCycles(dev, 1);
  EXPECT_EQ(stuck->renderCount(), 1u) << "later cycles run on the new list";

  // The next update frees what waited, once.
  replaced.gain = 0.5f;
  engine->updateChains({replaced}, {}, 48000);
  EXPECT_EQ(engine->pendingRetirements(), 0u);
  EXPECT_EQ(stuck->deallocateCount(), 1);
  engine->stop();
  EXPECT_EQ(stuck->deallocateCount(), 1);
}

TEST_F(AudioEngineConcurrency, StopFreesRetiredChainsTheRenderThreadHeldAtTheDeadline) {
  const auto dev = addDevice("rig", 2, 2, 128);
  SteppingClock fast;  // the update's wait passes its deadline at once
  auto engine = makeEngine(&fast);
  engine->start(info(dev), "rig", config({chain("Stuck", "rig", {1}, {1}, "Test Stuck")}));
  const auto stuck = unitOf(*engine->live().at(0));
  ResolvedChain wire = engine->live()[0]->resolved();
  wire.plugin.reset();

  std::thread device([&] { machine.runCycles(dev, 1); });
  if (!WAIT_UNTIL(stuck->renderCount() != 0)) {
    stuck->releaseBlockedRender();
    device.join();
    return;
  }
  engine->updateChains({wire}, {}, 48000);
  EXPECT_EQ(engine->pendingRetirements(), 1u);
  stuck->releaseBlockedRender();
  device.join();

  engine->stop();
  EXPECT_EQ(engine->pendingRetirements(), 0u);
  EXPECT_EQ(stuck->deallocateCount(), 1);
}

TEST_F(AudioEngineConcurrency, UpdatesGainChangesAndMeterReadsWhileTheDeviceRuns) {
  sim::SimMachine live{sim::SimMachine::Timing::RealTime};
  AudioDevices liveDevices{live, clock, notices};
  sim::DeviceSetup setup;
  setup.uid = "stage";
  setup.name = "Stage";
  setup.inputStreams = {2};
  setup.outputStreams = {2};
  setup.bufferFrames = 64;
  const auto dev = live.addDevice(setup);
  live.setInputSignal(dev, 0, sim::Sine{440, 0.5f});
  live.setInputSignal(dev, 1, sim::Noise{0.2f, 7});

  SteppingClock fast;
  AudioEngine::Environment env = environment(&fast);
  env.hardware = &live;
  env.devices = &liveDevices;
  auto engine = std::make_shared<AudioEngine>(env);
  engine->start(*liveDevices.info(dev), "stage",
                config({chain("Vox", "stage", {1}, {1}), chain("FX", "stage", {2}, {2}, "Test Pass")}));
  auto records = std::vector<ResolvedChain>{engine->live()[0]->resolved(), engine->live()[1]->resolved()};

  std::atomic<bool> running{true};
  std::thread meters([&] {
    while (running) {
      std::lock_guard g(engine->metersLock());
      AudioEngine::drainPeaks(engine->inputPeaks());
      AudioEngine::drainPeaks(engine->outputPeaks());
    }
  });

  std::set<std::shared_ptr<sim::SimUnit>> units;
  const uint64_t startCycles = live.cycleCount(dev);
  for (int round = 0; round < 40 || live.cycleCount(dev) < startCycles + 50; ++round) {
    records[1].plugin = round % 2 ? "Sim Gain" : "Test Pass";
    records[0].gain = float(round % 5) / 4;
    engine->updateChains(records, {}, 48000);
    for (const auto& chain : engine->live()) {
      chain->gain.store(0.5f, std::memory_order_relaxed);  // the supervisor's in-place gain change
      if (auto unit = unitOf(*chain)) units.insert(unit);
    }
    (void)engine->renderCount();
  }
  running = false;
  meters.join();

  EXPECT_GT(engine->renderCount(), 0u);
  engine->stop();
  EXPECT_EQ(engine->pendingRetirements(), 0u);
  for (const auto& unit : units) EXPECT_EQ(unit->deallocateCount(), 1) << "every plug-in unloaded exactly once";
}

}  // namespace
}  // namespace vorlane::testing_engine
