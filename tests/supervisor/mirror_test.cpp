/*
 * Tests Mirror, which turns the supervisor's state into one publication that any thread may copy
 * out through published(), meters(), vocals(), loadedPlugins() and activePreset(). The fixture
 * keeps that state as plain members: the engine map, MIDI router, config, config file state and
 * both health values. The tests change them by hand and then call refresh() as the supervisor's
 * queue would. They cover the publication made at construction, which parts go out on which tick,
 * the timer's start, replacement and stop, and readers copying while refreshes run.
 */
#include "supervisor/mirror.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "audio/engine/audio_engine.h"
#include "audio/midi/midi_input_router.h"
#include "platform/au/component_registry.h"
#include "platform/sim/midi/midi_sim_system.h"
#include "support/chains.h"
#include "support/engine_environment.h"
#include "support/sim_rig.h"

namespace vorlane {
namespace {

using namespace std::chrono_literals;

// A mirror over state the test changes by hand, as the supervisor's queue would.
class MirrorTest : public ::testing::Test, protected testing::SimRig<> {
 protected:
  platform::sim::SimMidiSystem midi;
  platform::au::ComponentRegistry registry;
  // The router is built from the MIDI system above and the rig's clock and queue, so it must be
  // declared after them.
  MidiInputRouter router{midi, clock, mainQueue};
  std::map<std::string, std::shared_ptr<AudioEngine>> engines;
  Config config;
  // The scheduler given here drops every callback and returns no handle, so nothing the file state
  // delays ever runs in these tests.
  ConfigFileState configFile{config, LoadedConfig(config), [](platform::Duration, std::function<void()>) {
                                return std::shared_ptr<platform::Cancellable>();
                              }};
  SupervisorHealth health = SupervisorHealth::searching("starting up");
  std::map<std::string, SupervisorHealth> deviceHealth;
  // Declared after everything it is given, so all of those are built before it.
  Mirror mirror{{engines, router, config, configFile, health, deviceHealth}, clock};

  // An engine that is built but never started; it only fills the engine map.
  std::shared_ptr<AudioEngine> idleEngine() {
    return std::make_shared<AudioEngine>(testing::engineEnvironment(machine, devices, clock, registry, mainQueue));
  }
};

using MirrorConcurrencyTest = MirrorTest;

// The changes below come after construction, so without a refresh the readers still see the state
// as it stood then, including the default meter rate of 30.
TEST_F(MirrorTest, ReadersSeeTheInitialPublicationBeforeTheFirstTick) {
  config.chains = {testing::audioChain("Vox", "A", {1}, {1})};
  health = SupervisorHealth::running("Desk");
  const auto seen = mirror.published();
  EXPECT_EQ(seen.snapshot.health, SupervisorHealth::searching("starting up"));
  EXPECT_TRUE(seen.snapshot.config.chains.empty());
  EXPECT_EQ(seen.snapshot.config.meterHz, 30);
  EXPECT_TRUE(mirror.vocals().empty());
  EXPECT_TRUE(mirror.loadedPlugins().empty());
  EXPECT_FALSE(mirror.activePreset("Sim Tune (m)"));
}

// The engine list goes out on every tick; the snapshot and the remembered sounds only
// on the first and then every fifth.
TEST_F(MirrorTest, TheSnapshotFollowsOnEveryFifthTickAndTheEnginesOnEveryTick) {
  // Each tick adds an engine under a new name and changes the health and remembered preset to that
  // name.
  for (int tick = 1; tick <= 11; ++tick) {
    const std::string name = "tick " + std::to_string(tick);
    health = SupervisorHealth::searching(name);
    config.pluginPresets["Sim Tune (m)"] = name;
    engines[name] = idleEngine();
    mirror.refresh();
    const auto seen = mirror.published();
    // For example, tick 5 gives 5 − 4 = 1, tick 7 gives 7 − 1 = 6, and tick 11 gives 11 − 0 = 11.
    const int full = tick - (tick - 1) % 5;  // the latest full tick: 1, 6 or 11
    const std::string fullName = "tick " + std::to_string(full);
    EXPECT_EQ(seen.snapshot.health.text(), fullName) << tick;
    EXPECT_EQ(mirror.activePreset("Sim Tune (m)"), fullName) << tick;
    EXPECT_EQ(seen.engines.size(), size_t(tick)) << tick;
  }
}

TEST_F(MirrorTest, TheTimerTicksAtOnceThenEachIntervalUntilStopped) {
  auto queue = platform::DispatchQueue::createPumped("mirror-test", clock);
  int ticks = 0;
  // Running the queue for no time at all is enough for the first tick, so it fires at once rather
  // than after an interval.
  mirror.startTimer(*queue, [&] { ++ticks; });
  queue->runFor(0ms);
  EXPECT_EQ(ticks, 1);
  clock.advance(Mirror::kInterval);
  queue->runFor(0ms);
  EXPECT_EQ(ticks, 2);
  // The new callback fires at once and the old one never fires again: 2 + 100 = 102.
  mirror.startTimer(*queue, [&] { ticks += 100; });  // replaces the running timer
  queue->runFor(0ms);
  EXPECT_EQ(ticks, 102);
  // After the stop, four intervals pass with no tick and no timer left waiting.
  mirror.stopTimer();
  clock.advance(Mirror::kInterval * 4);
  queue->runFor(0ms);
  EXPECT_EQ(ticks, 102);
  EXPECT_EQ(queue->pendingTimers(), 0u);
}

// Readers on other threads copy while the queue swaps; only the lock stands between.
TEST_F(MirrorConcurrencyTest, ReadersCopyWhileTheQueueSwaps) {
  // One chain and one engine, so each refresh has something to copy.
  config.chains = {testing::audioChain("Vox", "A", {1}, {1})};
  engines["A"] = idleEngine();
  std::atomic<bool> done{false};
  std::vector<std::thread> readers;
  for (int i = 0; i < 3; ++i)
    readers.emplace_back([&] {
      while (!done.load()) {
        (void)mirror.published();
        (void)mirror.meters();
        (void)mirror.vocals();
        (void)mirror.loadedPlugins();
        (void)mirror.activePreset("Sim Tune (m)");
      }
    });
  std::thread queue([&] {
    // A thread of its own stands for the supervisor's queue; it ends the readers' loops only after
    // its last refresh.
    for (int tick = 0; tick < 200; ++tick) mirror.refresh();
    done = true;
  });
  queue.join();
  for (auto& reader : readers) reader.join();
  // The final refresh published the one chain, whatever the readers saw along the way.
  EXPECT_EQ(mirror.published().snapshot.config.chains.size(), 1u);
}

}  // namespace
}  // namespace vorlane
