// The supervisor's timers on the system clock, with devices rendering on their own
// real-time threads. Intervals are the real ones; bounds are generous, and nothing
// asserts how long anything took.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <thread>

#include "platform/log.h"
#include "platform/sim/au/au_sim_components.h"
#include "platform/sim/audio/sim_machine.h"
#include "platform/sim/midi/midi_sim_system.h"
#include "supervisor/device_supervisor.h"
#include "support/chains.h"
#include "support/config_text.h"
#include "support/engine_environment.h"
#include "support/temp_home.h"
#include "support/wait_until.h"

namespace vorlane {
namespace {

using namespace std::chrono_literals;
namespace sim = platform::sim;

// Everything runs on real time here: the simulated machine renders on its own threads, devices and
// engines use the system clock, and the main queue is pumped.
class SupervisorRealClock : public ::testing::Test {
 protected:
  testing::TempHome home;
  LogCapture logs;
  sim::SimMachine machine{sim::SimMachine::Timing::RealTime};
  AudioDevices devices{machine, platform::Clock::system()};
  platform::au::ComponentRegistry registry;
  sim::SimMidiSystem midi;
  std::shared_ptr<platform::DispatchQueue> mainQueue = platform::DispatchQueue::createPumped("test-main");
  std::shared_ptr<DeviceSupervisor> supervisor;

  SupervisorRealClock() { sim::registerDefaultSimComponents(registry); }
  // Stopping and then syncing an empty block on the supervisor's queue lets queued work finish
  // before the supervisor is released. The machine and the other members it uses are destroyed
  // only after this body.
  ~SupervisorRealClock() override {
    if (!supervisor) return;
    supervisor->stop();
    supervisor->queue()->sync([] {});
    supervisor.reset();
  }

  // lookupTimeout bounds how long host() waits for an answer from the supervisor's queue. The
  // blocked-queue test shortens it to 100 ms.
  void run(Config config, platform::Duration lookupTimeout = 3s) {
    DeviceSupervisor::Environment env;
    env.engine = testing::engineEnvironment(machine, devices, platform::Clock::system(), registry, mainQueue);
    env.midi = &midi;
    env.mainQueue = mainQueue;
    env.hostLookupTimeout = lookupTimeout;
    supervisor = std::make_shared<DeviceSupervisor>(std::move(config), env);
    supervisor->start();
  }
  // Each device has one two-channel stream each way and 256-frame buffers, and is named "Desk "
  // plus its UID.
  sim::DeviceSetup setup(const std::string& uid) {
    sim::DeviceSetup s;
    s.uid = uid;
    s.name = "Desk " + uid;
    s.inputStreams = s.outputStreams = {2};
    s.bufferFrames = 256;
    return s;
  }
  static Config wire(const std::string& uid) {
    Config c;
    c.bufferFrames = std::nullopt;
    c.chains = {testing::audioChain("Vox", uid, {1}, {1})};
    return c;
  }
  // Device `uid` present, its chain saved to config.json and run: the chain.
  Chain runSavedChainOn(const std::string& uid) {
    machine.addDevice(setup(uid));
    const Config config = wire(uid);
    // The chain must be on disk first, so later reloads and kept-copy checks have a saved file to
    // compare against.
    EXPECT_TRUE(config.save());
    run(config);
    return config.chains.at(0);
  }
  bool healthIs(const DeviceSupervisor::Health& h) { return supervisor->published().snapshot.health == h; }
};

// Becoming alive raises no device-list notice, so only a periodic watchdog pass can find the
// device and start the chain.
TEST_F(SupervisorRealClock, TheMirrorPublishesAndTheWatchdogFindsADeviceThatComesAlive) {
  auto s = setup("A");
  s.alive = false;
  const auto a = machine.addDevice(s);
  run(wire("A"));
  EXPECT_TRUE(WAIT_UNTIL_FOR(healthIs(DeviceSupervisor::Health::searching("Desk A present but not alive")), 20s));
  machine.setAlive(a, true);  // no device-list notice: only the watchdog's pass sees it
  EXPECT_TRUE(WAIT_UNTIL_FOR(healthIs(DeviceSupervisor::Health::running("Desk A")), 20s));
}

TEST_F(SupervisorRealClock, AnEditIsSavedShortlyAfterItTakesEffect) {
  Chain vox = runSavedChainOn("A");
  vox.name = "Lead";
  supervisor->updateChain(vox);
  // The edit takes effect first and is written a little later, so the file is polled rather than
  // read at once.
  EXPECT_TRUE(WAIT_UNTIL_FOR(Config::load().chains.at(0).name == "Lead", 20s));
}

// A write that failed is tried again on the system clock: config.json leads into a
// folder that appears later, as space freed on a full disk lets a write through.
TEST_F(SupervisorRealClock, AFailedWriteIsWrittenOnceItCanBe) {
  Chain vox = runSavedChainOn("A");
  const std::filesystem::path away = Config::supportDirectory() / "away";
  std::filesystem::remove(Config::filePath());
  // config.json becomes a symlink into a folder that does not yet exist, so the write fails.
  // Creating the folder later lets the retried write through, which clears saveFailure and logs
  // the recovery.
  std::filesystem::create_symlink(away / "config.json", Config::filePath());
  vox.name = "Lead";
  supervisor->updateChain(vox);
  ASSERT_TRUE(WAIT_UNTIL(supervisor->published().snapshot.saveFailure.has_value()));
  std::filesystem::create_directories(away);
  ASSERT_TRUE(WAIT_UNTIL_FOR(!supervisor->published().snapshot.saveFailure.has_value(), 20s));
  EXPECT_EQ(Config::load().chains.at(0).name, "Lead");
  EXPECT_TRUE(logs.contains("config saved after an earlier failure"));
}

// A copy of config.json moved back over it by hand leaves the published state at the
// next check, on the system clock.
TEST_F(SupervisorRealClock, ACopyMovedBackLeavesThePublishedState) {
  Chain vox = runSavedChainOn("A");
  // The file now differs from what the supervisor saved, so the next save sets it aside as
  // config.json.kept-1. Renaming that copy back removes it from the published list at the next
  // check.
  testing::writeConfig(R"({"chains":[{"name":"By hand"}]})");
  vox.name = "Lead";
  supervisor->updateChain(vox);
  ASSERT_TRUE(WAIT_UNTIL_FOR(supervisor->published().snapshot.keptConfigCopies ==
                                 std::vector<std::string>{"config.json.kept-1"},
                             20s));
  std::filesystem::rename(Config::keptCopyPath(1), Config::filePath());
  EXPECT_TRUE(WAIT_UNTIL_FOR(supervisor->published().snapshot.keptConfigCopies.empty(), 20s));
}

TEST_F(SupervisorRealClock, ADeviceListNoticeIsFollowedByAPass) {
  run(wire("A"));
  // With no device at launch the text names the UID. Adding the device sends a notice, and the
  // pass after it starts the chain.
  EXPECT_TRUE(WAIT_UNTIL_FOR(healthIs(DeviceSupervisor::Health::searching("device A not present")), 20s));
  machine.addDevice(setup("A"));
  EXPECT_TRUE(WAIT_UNTIL_FOR(healthIs(DeviceSupervisor::Health::running("Desk A")), 20s));
}

TEST_F(SupervisorRealClock, AStalledDeviceIsRebuiltAndRendersAgain) {
  const auto a = machine.addDevice(setup("A"));
  run(wire("A"));
  // More than ten cycles ensures the engine is really rendering before it is stalled.
  ASSERT_TRUE(WAIT_UNTIL_FOR(machine.isRunning(a) && machine.cycleCount(a) > 10, 20s));
  machine.faults().setStalled(a, true);
  const auto stallLogged = [&] {
    for (const auto& t : logs.texts())
      if (t.starts_with("Desk A render stalled at ")) return true;
    return false;
  };
  EXPECT_TRUE(WAIT_UNTIL_FOR(stallLogged(), 20s));
  machine.faults().setStalled(a, false);
  const auto rendersAgain = [&] {
    uint64_t count = 0;
    // engines() is read only inside a sync on the supervisor's queue. Rendering counts as resumed
    // once the engine then held for A passes ten cycles.
    supervisor->queue()->sync([&] {
      if (const auto& e = supervisor->engines(); e.contains("A")) count = e.at("A")->renderCount();
    });
    return count > 10;
  };
  EXPECT_TRUE(WAIT_UNTIL_FOR(rendersAgain(), 20s));
}

TEST_F(SupervisorRealClock, TheLiveHostLookUpGivesUpWhileTheQueueIsHeld) {
  machine.addDevice(setup("A"));
  Config c = wire("A");
  c.chains[0].plugin = "Sim Gain";
  const std::string id = c.chains[0].id;
  run(c, 100ms);
  ASSERT_TRUE(WAIT_UNTIL_FOR(healthIs(DeviceSupervisor::Health::running("Desk A")), 20s));
  EXPECT_TRUE(supervisor->host(id).has_value());

  std::promise<void> release;
  auto released = release.get_future().share();
  // The enqueued block holds the queue until the promise is set. host() therefore cannot get its
  // answer within the 100 ms timeout and returns nothing, and once the queue is released lookups
  // succeed again.
  supervisor->enqueue([released](DeviceSupervisor&) { released.wait(); });
  EXPECT_FALSE(supervisor->host(id).has_value());
  release.set_value();
  EXPECT_TRUE(WAIT_UNTIL_FOR(supervisor->host(id).has_value(), 20s));
}

}  // namespace
}  // namespace vorlane
