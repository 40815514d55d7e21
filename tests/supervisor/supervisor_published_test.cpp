/*
 * Tests what the supervisor publishes for readers. The config part goes out only on full ticks,
 * and each device and chain gets a status. Running chains publish their plugin, key and vocal
 * state, and the publication also carries MIDI notes of the last four seconds. Meters are drained
 * as decibels, and device lists are filtered by direction. The tick helper runs one mirror refresh
 * on the supervisor's queue, so each call is one publication step without moving the clock.
 */
#include <gtest/gtest.h>

#include "supervisor_fixture.h"

namespace vorlane::testing_supervisor {
namespace {

using Health = DeviceSupervisor::Health;

class SupervisorPublishedTest : public SupervisorFixture {
 protected:
  void tick() {
    onQueue([](DeviceSupervisor& s) { s.refreshMirror(); });
  }
};

// Full ticks are the 1st, 6th and 11th, carrying the meterHz set just before each (31, 36, 41).
// The ticks between them keep the last full value.
TEST_F(SupervisorPublishedTest, TheFullPartIsPublishedOnTheFirstTickAndEveryFifthAfter) {
  make(config({}));
  std::vector<int> seen;
  for (int n = 1; n <= 11; ++n) {
    supervisor->setMeterHz(30 + n);  // a change every tick; only full ticks carry it
    settle();
    tick();
    seen.push_back(supervisor->published().snapshot.config.meterHz);
  }
  EXPECT_EQ(seen, (std::vector<int>{31, 31, 31, 31, 31, 36, 36, 36, 36, 36, 41}));
}

TEST_F(SupervisorPublishedTest, DeviceAndChainStatusFollowEachKeysHealth) {
  addDevice("A", "Desk", 2, 2);
  // Every unit start fails with -66, so key A is failed while the other keys search or stay off.
  machine.faults().failUnitStart(-66);
  Chain failing = chain("Vox", "A", {1}, {1});
  Chain disabled = chain("Off", "A", {1}, {2});
  disabled.enabled = false;
  Chain missing = chain("Gtr", "ZZ", {1}, {1});
  missing.deviceName = "Gone Box";
  Chain midiChain = chain("Keys", "A", {}, {2}, "Sim Pad");
  midiChain.source = ChainSource::midi({"Keyboard", "Pads"});
  midiChain.enabled = false;
  midi.addSource({.name = "Keyboard", .uniqueID = 7});
  run(config({failing, disabled, missing, midiChain}));
  advance(100ms);

  const auto snap = supervisor->published().snapshot;
  const std::string failure = deviceHealth().at("A").text();
  EXPECT_FALSE(snap.chainStatus.at(failing.id).pluginLoaded);
  // A chain on the failing key reports that key's failure text, while a disabled chain reports no
  // issue.
  EXPECT_EQ(snap.chainStatus.at(failing.id).deviceIssue, failure);
  EXPECT_EQ(snap.chainStatus.at(disabled.id).deviceIssue, std::nullopt);
  EXPECT_EQ(snap.chainStatus.at(missing.id).deviceIssue, "Gone Box not present");
  // Only Keyboard exists, so Pads alone is missing, and this is reported even though the chain is
  // disabled.
  EXPECT_EQ(snap.chainStatus.at(midiChain.id).missingSources, std::vector<std::string>{"Pads"});

  // A key without an engine is named after its first chain, with zero counts.
  const auto& gone = snap.devices.at("ZZ");
  EXPECT_EQ(gone.name, "Gone Box");
  EXPECT_EQ(gone.sampleRate, 0);
  EXPECT_EQ(gone.outputChannels, 0);
  EXPECT_EQ(gone.health, Health::searching("Gone Box not present"));
  EXPECT_EQ(snap.devices.at("A").health, Health::failed(failure));
}

TEST_F(SupervisorPublishedTest, RunningChainsPublishTheirPluginsKeysAndVocalStates) {
  addDevice("A", "Desk", 2, 4);
  Chain lead = chain("Lead", "A", {1}, {1}, "Sim Tune (m)");
  Chain backing = chain("Backing", "A", {2}, {2}, "Sim Tune (m)");
  Chain absent = chain("Far", "ZZ", {1}, {1}, "Waves Tune Real-Time");
  absent.deviceName = "Gone Box";
  Chain wire = chain("Wire", "A", {1}, {3});
  run(config({lead, backing, absent, wire}));
  advance(100ms);

  const auto state = supervisor->published();
  // Both tune chains use the same plugin, listed once. Far's device is absent, so its plugin never
  // loads, and Wire loads none.
  EXPECT_EQ(state.loadedPlugins, std::vector<std::string>{"Sim Tune (m)"});
  EXPECT_EQ(state.keyCapable, (std::set<std::string>{lead.id, backing.id}));
  EXPECT_EQ(state.rangeCapable, (std::set<std::string>{lead.id, backing.id}));
  ASSERT_EQ(state.keyChains.size(), 2u);
  EXPECT_EQ(state.keyChains[0].chain, "Lead");
  EXPECT_TRUE(state.snapshot.chainStatus.at(lead.id).pluginLoaded);
  EXPECT_EQ(state.snapshot.chainStatus.at(lead.id).pluginName, "Sim Tune (m)");
  EXPECT_FALSE(state.snapshot.chainStatus.at(wire.id).pluginLoaded);

  // Vocal entries follow config order: Lead first and Far last, listed unloaded with its device
  // problem as the reason.
  ASSERT_EQ(state.vocals.size(), 3u);
  EXPECT_EQ(state.vocals[0].chain, "Lead");
  EXPECT_TRUE(state.vocals[0].loaded);
  EXPECT_EQ(state.vocals[0].correction, true);
  EXPECT_TRUE(state.vocals[0].root.has_value());
  EXPECT_EQ(state.vocals[2].chain, "Far");
  EXPECT_FALSE(state.vocals[2].loaded);
  EXPECT_EQ(state.vocals[2].problem, "Gone Box not present");
  EXPECT_EQ(supervisor->vocals(), state.vocals);
  EXPECT_EQ(supervisor->loadedPlugins(), state.loadedPlugins);
}

// The note sent near t = 0 is still published at 3.9 s and gone at 4.1 s. A further second shows
// it never comes back. midiActivity is keyed by the source's uniqueID, 7.
TEST_F(SupervisorPublishedTest, NotesOfTheLastFourSecondsArePublishedAndOlderOnesNeverReturn) {
  addDevice("A", "Desk", 0, 2);
  const auto keys = midi.addSource({.name = "Keyboard", .uniqueID = 7});
  Chain pad = chain("Pad", "A", {}, {1, 2}, "Sim Pad");
  pad.source = ChainSource::midi({"Keyboard"});
  run(config({pad}));
  midi.send(keys, {0x90, 60, 100});
  midi.flush();
  advance(3900ms);
  EXPECT_EQ(supervisor->published().midiNotes.size(), 1u);
  EXPECT_TRUE(supervisor->published().midiActivity.contains(7));
  advance(200ms);
  EXPECT_TRUE(supervisor->published().midiNotes.empty());
  advance(1s);
  EXPECT_TRUE(supervisor->published().midiNotes.empty());
}

// A 0.5 input peak gives 20·log10(0.5) ≈ −6.02 dB on input 1 and, through the chain, on output 2.
// A silent output reads −120, and a second read finds the drained peaks back at −120.
TEST_F(SupervisorPublishedTest, MetersDrainThePeaksAsDecibels) {
  const auto a = addDevice("A", "Desk", 2, 2);
  run(config({chain("Vox", "A", {1}, {2})}));
  advance(100ms);
  machine.pushInput(a, 0, std::vector<float>(256, 0.5f));
  machine.runCycles(a, 1);

  auto first = supervisor->meters();
  ASSERT_TRUE(first.contains("A"));
  ASSERT_EQ(first.at("A").input.size(), 2u);
  EXPECT_NEAR(first.at("A").input[0], -6.02f, 0.01f);
  EXPECT_NEAR(first.at("A").output[1], -6.02f, 0.01f);
  EXPECT_EQ(first.at("A").output[0], -120.0f);
  EXPECT_EQ(supervisor->meters().at("A").input[0], -120.0f);
}

TEST_F(SupervisorPublishedTest, DeviceListsLeaveOutDevicesWithoutTheDirection) {
  addDevice("IN", "Mic", 2, 0);
  addDevice("OUT", "Phones", 0, 2);
  addDevice("IO", "Desk", 2, 2);
  make(config({}));
  std::vector<std::string> outputs, inputs;
  for (const auto& d : supervisor->outputDevices()) outputs.push_back(d.uid);
  for (const auto& d : supervisor->inputDevices()) inputs.push_back(d.uid);
  // Lists keep the system's order and drop devices with no channels in the asked direction.
  EXPECT_EQ(outputs, (std::vector<std::string>{"OUT", "IO"}));
  EXPECT_EQ(inputs, (std::vector<std::string>{"IN", "IO"}));
}

}  // namespace
}  // namespace vorlane::testing_supervisor
