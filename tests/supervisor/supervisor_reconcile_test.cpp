#include <gtest/gtest.h>

#include "audio/devices/aggregate_devices.h"
#include "platform/sim/au/au_sim_unit.h"
#include "supervisor_fixture.h"

namespace vorlane::testing_supervisor {
namespace {

using Health = DeviceSupervisor::Health;

class SupervisorReconcileTest : public SupervisorFixture {
 protected:
  // The one chain, stored with `absentUID`, was adopted by name: the device is pinned
  // in its place and saved, and the next pass moves the engine to the device's UID.
  void expectAdoptedAndPinned(const std::string& absentUID, const std::string& uid, const std::string& name) {
    EXPECT_TRUE(logs.contains("pinned UID " + absentUID + " absent; adopting " + name + " by name"));
    EXPECT_TRUE(logs.contains("pinned " + name + " → " + uid));
    const Config onDisk = Config::load();
    ASSERT_EQ(onDisk.chains.size(), 1u);
    EXPECT_EQ(onDisk.chains[0].deviceUID, uid);
    EXPECT_EQ(onDisk.chains[0].deviceName, name);
    // The engine first runs under the old key; the next pass moves it to the UID.
    advance(2s);
    EXPECT_EQ(runningKeys(), std::vector<std::string>{uid});
    onQueue([](DeviceSupervisor& s) { EXPECT_EQ(s.engines().size(), 1u); });
  }
};

TEST_F(SupervisorReconcileTest, WithoutChainsOrWithOnlyDisabledOnesNothingRuns) {
  addDevice("A", "Desk", 2, 2);
  run(config({}));
  EXPECT_EQ(health(), Health::searching("no chains configured"));

  Chain off = chain("Vox", "A", {1}, {1});
  off.enabled = false;
  supervisor->addChain(off);
  settle();
  EXPECT_EQ(health(), Health::searching("no devices"));
  EXPECT_TRUE(runningKeys().empty());
}

TEST_F(SupervisorReconcileTest, AdoptionByNamePinsTheNewUIDSavesItAndMovesTheEngineToIt) {
  const auto a = addDevice("NEW-UID", "Ünity Studio Interface", 2, 2);
  const Chain vox = chain("Vox", "OLD-UID", {1}, {1}, std::nullopt, "unity studio");
  Config start = config({vox});
  ASSERT_TRUE(start.save());
  run(start);
  expectAdoptedAndPinned("OLD-UID", "NEW-UID", "Ünity Studio Interface");
  EXPECT_TRUE(carries(a, 0, 0));
  EXPECT_EQ(countContaining("pinned"), 2u);  // found by UID from then on
}

TEST_F(SupervisorReconcileTest, NameResolutionFollowsTheSystemOrderAndTheNeedForInputs) {
  addDevice("OUT", "Stage Box Out", 0, 8);
  addDevice("IO1", "Stage Box 1", 2, 2);
  addDevice("IO2", "Stage Box 2", 2, 2);
  struct Case {
    std::vector<ChannelNumber> inputs;
    std::string expected;
  };
  for (const Case& c : {Case{{}, "OUT"}, Case{{1}, "IO1"}}) {
    Chain named = chain("Vox", "", c.inputs, {1}, std::nullopt, "stage box");
    Config cfg = config({named});
    make(cfg);
    std::optional<DeviceInfo> found;
    onQueue([&](DeviceSupervisor& s) { found = s.resolveDevice(cfg.deviceUses().at(0)); });
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->uid, c.expected);
    supervisor.reset();
  }
  Chain nowhere = chain("Vox", "", {}, {1}, std::nullopt, "Mixer");
  make(config({nowhere}));
  onQueue([&](DeviceSupervisor& s) { EXPECT_FALSE(s.resolveDevice(s.config().deviceUses().at(0))); });
}

TEST_F(SupervisorReconcileTest, APairRunsOnAnAggregateOrSaysWhichSideIsMissing) {
  addDevice("OUT", "Speakers", 0, 4);
  Chain split = chain("Vox", "OUT", {1}, {3}, std::nullopt, "Speakers");
  split.inputDeviceUID = "IN";
  split.inputDeviceName = "Mic Box";
  run(config({split}));
  const std::string key = split.deviceKey();
  EXPECT_EQ(deviceHealth().at(key), Health::searching("Mic Box → Speakers: one of the pair is not connected"));
  EXPECT_EQ(machine.deviceIDs().size(), 1u);  // no aggregate made

  addDevice("IN", "Mic Box", 2, 2);
  advance(600ms);
  const auto aggregate = machine.deviceWithUID(AggregateDevices::uid("IN", "OUT"));
  ASSERT_NE(aggregate, 0u);
  EXPECT_TRUE(deviceHealth().at(key).isRunning());
  advance(300ms);
  const auto state = supervisor->published().snapshot.devices.at(key);
  EXPECT_EQ(state.inputOffset, 0);
  EXPECT_EQ(state.outputOffset, 2);
  EXPECT_EQ(state.inputChannels, 2);
  EXPECT_EQ(state.outputChannels, 6);
}

// The agent's own aggregate is a means of running a split chain, never a device: the
// device lists leave it out, a search by name passes it by, and its UID counts as
// absent, so a chain given it runs nowhere (its UID kept as stored) unless its name
// finds a device, instead of on the wrong physical channels.
TEST_F(SupervisorReconcileTest, TheAgentsOwnAggregatesAreNoDevices) {
  addDevice("OUT", "Speakers", 0, 4);
  addDevice("IN", "Mic Box", 2, 2);
  Chain split = chain("Vox", "OUT", {1}, {3}, std::nullopt, "Speakers");
  split.inputDeviceUID = "IN";
  split.inputDeviceName = "Mic Box";
  run(config({split}));
  const std::string aggregateUID = AggregateDevices::uid("IN", "OUT");
  ASSERT_NE(machine.deviceWithUID(aggregateUID), 0u);

  auto uids = [](const std::vector<DeviceInfo>& list) {
    std::vector<std::string> out;
    for (const auto& d : list) out.push_back(d.uid);
    return out;
  };
  EXPECT_EQ(uids(supervisor->outputDevices()), (std::vector<std::string>{"OUT", "IN"}));
  EXPECT_EQ(uids(supervisor->inputDevices()), (std::vector<std::string>{"IN"}));

  const std::string aggregateName = "Vorlane Mic Box → Speakers";
  Chain plain = chain("BV", aggregateUID, {}, {2}, std::nullopt, aggregateName);
  Chain nested = chain("Gtr", aggregateUID, {1}, {1}, std::nullopt, aggregateName);
  nested.inputDeviceUID = "IN";
  nested.inputDeviceName = "Mic Box";
  Chain byName = chain("Keys", "", {}, {1}, std::nullopt, "Vorlane");
  supervisor->editConfig([&](Config& c) { c.chains.insert(c.chains.end(), {plain, nested, byName}); }, true);
  advance(2500ms);  // a watchdog pass too

  EXPECT_EQ(runningKeys(), std::vector<std::string>{split.deviceKey()});
  const auto health = deviceHealth();
  EXPECT_EQ(health.at(plain.deviceKey()), Health::searching(aggregateName + " not present"));
  EXPECT_EQ(health.at(nested.deviceKey()),
            Health::searching("Mic Box → " + aggregateName + ": one of the pair is not connected"));
  EXPECT_EQ(health.at(byName.deviceKey()), Health::searching("Vorlane not present"));
  EXPECT_EQ(count("refusing to nest aggregates"), 0u);
  EXPECT_EQ(countContaining("by name"), 0u);
  for (const Chain& c : {plain, nested}) {
    const auto& stored = Config::load().chains;
    const auto it = std::find_if(stored.begin(), stored.end(), [&](const Chain& s) { return s.id == c.id; });
    ASSERT_NE(it, stored.end());
    EXPECT_EQ(it->deviceUID, aggregateUID) << c.name;
  }
  advance(300ms);
  EXPECT_EQ(supervisor->published().snapshot.chainStatus.at(plain.id).deviceIssue, aggregateName + " not present");
}

// A config.json saved while the device menus still offered the agent's aggregates can
// pin a chain to one: its name finds the interface, which is pinned in its place.
TEST_F(SupervisorReconcileTest, AChainPinnedToAnAggregateIsAdoptedByNameAndRepinned) {
  const auto usb = addDevice("sim.usb.2x2", "Sim USB Interface 2x2", 2, 2);
  addDevice("OUT", "Speakers", 0, 4);
  run(config({}));
  const auto aggregate = AggregateDevices(devices).combine("sim.usb.2x2", "OUT");
  ASSERT_TRUE(aggregate.has_value());
  // Plugged in again, the interface comes after "Vorlane Sim USB Interface 2x2 → Speakers".
  machine.removeDevice(usb);
  const auto again = addDevice("sim.usb.2x2", "Sim USB Interface 2x2", 2, 2);
  settle();

  const Chain pinned = chain("BV", aggregate->device.uid, {1}, {2}, std::nullopt, "Sim USB");
  supervisor->addChain(pinned);
  settle();
  expectAdoptedAndPinned(aggregate->device.uid, "sim.usb.2x2", "Sim USB Interface 2x2");
  EXPECT_EQ(deviceHealth().at("sim.usb.2x2"), Health::running("Sim USB Interface 2x2"));
  EXPECT_TRUE(carries(again, 0, 1));
}

TEST_F(SupervisorReconcileTest, AnAggregateThatCannotBeMadeLeavesThePairSearching) {
  addDevice("OUT", "Speakers", 0, 4);
  addDevice("IN", "Mic Box", 2, 0);
  machine.faults().failAggregateCreation(-50);
  Chain split = chain("Vox", "OUT", {1}, {1}, std::nullopt, "Speakers");
  split.inputDeviceUID = "IN";
  split.inputDeviceName = "Mic Box";
  run(config({split}));
  EXPECT_EQ(health(), Health::searching("Mic Box → Speakers: one of the pair is not connected"));

  machine.faults().failAggregateCreation(std::nullopt);
  advance(2s);
  EXPECT_TRUE(health().isRunning());
}

TEST_F(SupervisorReconcileTest, AStartThatKeepsFailingLogsOnceAndAnnouncesOnce) {
  addDevice("A", "Desk", 2, 2);
  machine.faults().failUnitStart(-66);
  run(config({chain("Vox", "A", {1}, {1})}));
  const Health failed = health();
  ASSERT_TRUE(failed.isFailed());
  EXPECT_NE(failed.text().find("AudioOutputUnitStart failed"), std::string::npos);
  advance(20s, 500ms);  // ten watchdog passes
  EXPECT_EQ(health(), failed);
  EXPECT_EQ(count("Desk: " + failed.text()), 1u);
  EXPECT_EQ(healthCalls, 1);

  // Another error is logged again; a success clears the memory of the last one.
  machine.faults().clearUnitFaults();
  machine.faults().failUnitInitialize(-77);
  advance(2s);
  EXPECT_NE(health(), failed);
  EXPECT_EQ(countContaining("Desk: AudioUnitInitialize failed"), 1u);
  machine.faults().clearUnitFaults();
  advance(2s);
  EXPECT_TRUE(health().isRunning());
  machine.faults().failUnitStart(-66);
  onQueue([](DeviceSupervisor& s) { s.reconcile(true); });
  EXPECT_EQ(count("Desk: " + failed.text()), 2u);
}

TEST_F(SupervisorReconcileTest, EachKindOfStartFailureShowsAsTheKeysFailedHealth) {
  addDevice("A", "Desk", 2, 2);
  addDevice("INONLY", "Mic Box", 2, 0);
  const std::vector<std::pair<std::function<void()>, std::string>> cases{
      {[&] { machine.faults().setHALComponentMissing(true); }, "no HAL output AudioUnit available"},
      {[&] { machine.faults().failOutputUnitInstances(-10); }, "AudioComponentInstanceNew failed"},
      {[&] { machine.faults().failUnitProperty(pa::kUnitPropertyCurrentDevice, pa::kUnitScopeGlobal, 0, -11); },
       "CurrentDevice failed"},
  };
  for (const auto& [fault, text] : cases) {
    fault();
    run(config({chain("Vox", "A", {1}, {1})}));
    const Health h = deviceHealth().at("A");
    EXPECT_TRUE(h.isFailed()) << text;
    EXPECT_NE(h.text().find(text), std::string::npos) << h.text();
    TearDown();
    machine.faults().setHALComponentMissing(false);
    machine.faults().failOutputUnitInstances(std::nullopt);
    machine.faults().clearUnitFaults();
  }
  // A device pinned by UID that has no outputs.
  run(config({chain("Vox", "INONLY", {1}, {1})}));
  EXPECT_EQ(deviceHealth().at("INONLY"), Health::failed("\"Mic Box\" has no outputs"));
}

TEST_F(SupervisorReconcileTest, ADeviceThatVanishesBetweenTheListReadAndTheStartIsRetriedLater) {
  const auto a = addDevice("A", "Desk", 2, 2);
  make(config({chain("Vox", "A", {1}, {1})}));
  onQueue([&](DeviceSupervisor& s) {
    (void)devices.all();  // the list is read and cached ...
    machine.removeDevice(a);  // ... and the device goes before the pass uses it
    s.reconcile(false);
  });
  EXPECT_FALSE(health().isRunning());
  EXPECT_TRUE(runningKeys().empty());

  addDevice("A", "Desk", 2, 2);
  supervisor->start();
  advance(1s);
  EXPECT_EQ(health(), Health::running("Desk"));
}

TEST_F(SupervisorReconcileTest, AForcedPassRestartsEveryEngineWithoutAHealthChange) {
  addDevice("A", "Desk", 2, 2);
  addDevice("B", "Booth", 2, 2);
  run(config({chain("Vox", "B", {1}, {1}), chain("Gtr", "A", {2}, {2})}));
  EXPECT_EQ(health(), Health::running("Booth, Desk"));
  const int calls = healthCalls;
  supervisor->restartEngines();
  settle();
  EXPECT_EQ(count("engine up — Desk (2 in / 2 out @ 48000 Hz)"), 2u);
  EXPECT_EQ(count("engine up — Booth (2 in / 2 out @ 48000 Hz)"), 2u);
  EXPECT_EQ(healthCalls, calls);
}

TEST_F(SupervisorReconcileTest, AFailedKeyIsNeverHiddenByASearchingOne) {
  addDevice("A", "Desk", 2, 2);
  machine.faults().failUnitStart(-66);
  run(config({chain("Vox", "A", {1}, {1}), chain("Gtr", "ZZ", {1}, {1}, std::nullopt, "Gone")}));
  EXPECT_TRUE(health().isFailed());
  EXPECT_EQ(deviceHealth().at("ZZ"), Health::searching("Gone not present"));
}

TEST_F(SupervisorReconcileTest, AChainRemovedFromAKeyStopsItsEngineAndDropsItsHealth) {
  const auto a = addDevice("A", "Desk", 2, 2);
  Chain vox = chain("Vox", "A", {1}, {1});
  Chain lost = chain("Lost", "ZZ", {1}, {1}, std::nullopt, "Gone");
  run(config({vox, lost}));
  supervisor->removeChain(vox.id);
  settle();
  EXPECT_FALSE(machine.isRunning(a));
  const auto keys = deviceHealth();
  EXPECT_EQ(keys.size(), 1u);
  EXPECT_TRUE(keys.contains("ZZ"));
  supervisor->removeChain(lost.id);
  settle();
  EXPECT_TRUE(deviceHealth().empty());
  EXPECT_EQ(health(), Health::searching("no chains configured"));
}

// An engine started for instruments alone does not pull the device's input; a chain
// with input that reaches it by an ordinary pass (no restart asked for) has it started
// again with input, so the chain plays. That pass is the only restart: the next passes
// leave it running, and so does the chain leaving again.
TEST_F(SupervisorReconcileTest, AChainWithInputReachingAnEngineWithoutInputStartsItAgainWithInput) {
  const std::string usbName = "Sim USB Interface 2x2";
  const std::string engineUp = "engine up — " + usbName + " (2 in / 2 out @ 48000 Hz)";
  // The restart cuts the pad's notes: the log says why, once.
  const std::string restarting = "restarting the engine of " + usbName + ": \"Vocal\" needs its input";
  Chain pad = chain("Pad", "sim.usb.2x2", {}, {2}, "Equator2", usbName);
  pad.source = ChainSource::midi({"Keyboard"});
  struct Case {
    std::string name;
    Chain vocal;                                      // as stored at launch
    std::function<void(const Chain& vocal)> arrive;  // brings it onto the pad's engine
  };
  Chain split = chain("Vocal", "sim.usb.2x2", {1}, {1}, std::nullopt, usbName);
  split.inputDeviceUID = "MIC";
  split.inputDeviceName = "Mic Box";
  const std::vector<Case> cases{
      {"adopted by name at launch, moved by the next pass",
       chain("Vocal", "gone.uid", {1}, {1}, std::nullopt, usbName), [&](const Chain&) { advance(2s); }},
      {"output device chosen in the window", chain("Vocal", "DESK", {1}, {1}, std::nullopt, "Desk"),
       [&](const Chain& vocal) {
         supervisor->setOutputDevice(vocal.id, *devices.find("sim.usb.2x2"));
         settle();
       }},
      {"a split chain's input device cleared", split,
       [&](const Chain& vocal) {
         supervisor->setInputDevice(vocal.id, std::nullopt);
         settle();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    logs.clear();
    const auto keyboard = midi.addSource({.name = "Keyboard", .uniqueID = 1});
    const auto usb = addDevice("sim.usb.2x2", usbName, 2, 2);
    const auto desk = addDevice("DESK", "Desk", 2, 2);
    const auto mic = addDevice("MIC", "Mic Box", 2, 0);
    Config start = config({pad, c.vocal});
    ASSERT_TRUE(start.save());
    run(start);
    const size_t ups = count(engineUp);
    EXPECT_EQ(count(restarting), 0u);
    int unloaded = 0;
    supervisor->setOnHostsUnloaded([&] { ++unloaded; });

    c.arrive(c.vocal);
    ASSERT_EQ(Config::load().chains.at(1).deviceKey(), "sim.usb.2x2");
    EXPECT_EQ(runningKeys(), std::vector<std::string>{"sim.usb.2x2"});
    EXPECT_EQ(count(engineUp), ups + 1);
    EXPECT_EQ(count(restarting), 1u);
    EXPECT_EQ(deviceHealth().at("sim.usb.2x2"), Health::running(usbName));
    EXPECT_TRUE(carries(usb, 0, 0));
    // The pad's editor is told its host was replaced, and its new instrument is played
    // from the keyboard.
    EXPECT_EQ(unloaded, 1);
    midi.send(keyboard, {0x90, 60, 100});
    midi.flush();
    const auto host = supervisor->host(pad.id);
    ASSERT_TRUE(host.has_value());
    EXPECT_FALSE(std::dynamic_pointer_cast<sim::SimUnit>(host->unit)->receivedMidi().empty());

    advance(2s);
    EXPECT_EQ(count(engineUp), ups + 1);
    supervisor->removeChain(c.vocal.id);
    settle();
    EXPECT_EQ(count(engineUp), ups + 1);
    EXPECT_EQ(count(restarting), 1u);
    EXPECT_EQ(health(), Health::running(usbName));

    TearDown();
    for (const auto id : {usb, desk, mic}) machine.removeDevice(id);
    midi.removeSource(keyboard);
    settle();
  }
}

}  // namespace
}  // namespace vorlane::testing_supervisor
