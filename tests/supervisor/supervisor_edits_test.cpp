/*
 * Tests how edits reach the running chains and config.json. chain_edits::classify decides whether
 * an updated chain needs a rebuild, only a new gain, or nothing. The chain_edits device setters
 * trim the channels a new device lacks. The supervisor applies each edit at once, but writes a
 * burst of edits once, kSaveDelay after the first. A pending write is made before an immediate
 * save, a reload, stop, or the supervisor's destruction. Refused writes are published, and buffer
 * size, disabled chains and device menus rebuild engines.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <limits>

#include "audio/devices/aggregate_devices.h"
#include "supervisor/chain_edits.h"
#include "supervisor_fixture.h"
#include "support/wait_until.h"

namespace vorlane::testing_supervisor {
namespace {

using chain_edits::ChainChange;

TEST(ChainEditsTest, TheFirstDifferenceDecidesHowAnUpdateTakesEffect) {
  Chain base;
  base.deviceUID = "A";
  base.source = ChainSource::audioInputs({1, 2});
  base.plugin = "Sim Tune (m)";
  base.outputChannels = {1, 2};
  struct Case {
    const char* what;
    std::function<void(Chain&)> change;
    ChainChange expected;
  };
  // Each case changes one copy of the base chain. When gain and outputs both change, the outputs'
  // rebuild wins over gain-only. The name, plug-in parameters and device name change nothing that
  // runs.
  const std::vector<Case> cases{
      {"enabled", [](Chain& c) { c.enabled = false; }, ChainChange::rebuild},
      {"device", [](Chain& c) { c.deviceUID = "B"; }, ChainChange::rebuild},
      {"input order", [](Chain& c) { c.source = ChainSource::audioInputs({2, 1}); }, ChainChange::rebuild},
      {"source kind", [](Chain& c) { c.source = ChainSource::midi({}); }, ChainChange::rebuild},
      {"plug-in", [](Chain& c) { c.plugin.reset(); }, ChainChange::rebuild},
      {"outputs", [](Chain& c) { c.outputChannels = {2, 1}; }, ChainChange::rebuild},
      {"gain and outputs", [](Chain& c) { c.gainDb = -6, c.outputChannels = {3}; }, ChainChange::rebuild},
      {"gain", [](Chain& c) { c.gainDb = -6; }, ChainChange::gainOnly},
      {"name", [](Chain& c) { c.name = "Other"; }, ChainChange::nothing},
      {"parameters", [](Chain& c) { c.pluginParameters["Range"] = 2; }, ChainChange::nothing},
      {"device name with a UID", [](Chain& c) { c.deviceName = "Renamed"; }, ChainChange::nothing},
  };
  for (const auto& c : cases) {
    Chain after = base;
    c.change(after);
    EXPECT_EQ(chain_edits::classify(base, after), c.expected) << c.what;
  }
}

TEST(ChainEditsTest, DeviceChangesTrimTheChannelsTheNewDeviceLacks) {
  Config config;
  Chain own;
  own.deviceUID = "OUT";
  own.inputDeviceUID = "MIC";
  own.source = ChainSource::audioInputs({1, 6});
  own.outputChannels = {1, 4};
  Chain plain;
  plain.deviceUID = "OUT";
  plain.source = ChainSource::audioInputs({1, 3});
  plain.outputChannels = {2};
  Chain keys;
  keys.deviceUID = "OUT";
  keys.source = ChainSource::midi({"Keyboard"});
  config.chains = {own, plain, keys};
  // Two channels each way, as the trims below show.
  const DeviceInfo small{1, "SMALL", "Small", 2, 2, 48000, false};

  Config moved = config;
  // This chain has its own input device (MIC), so its inputs {1, 6} stay, while output 4 is beyond
  // the small device and is dropped.
  chain_edits::setOutputDevice(moved, own.id, small);  // its own input device: inputs stay
  EXPECT_EQ(moved.chains[0].source.channels(), (std::vector<ChannelNumber>{1, 6}));
  EXPECT_EQ(moved.chains[0].outputChannels, std::vector<ChannelNumber>{1});
  // Without its own input device, this chain's inputs come from the output device, so input 3 is
  // dropped.
  chain_edits::setOutputDevice(moved, plain.id, small);
  EXPECT_EQ(moved.chains[1].source.channels(), std::vector<ChannelNumber>{1});

  Config cleared = config;
  // With no output device given, there is nothing left to keep the inputs on, so they are all
  // cleared.
  chain_edits::setInputDevice(cleared, own.id, std::nullopt, std::nullopt);  // output device absent
  EXPECT_TRUE(cleared.chains[0].inputDeviceUID.empty());
  EXPECT_TRUE(cleared.chains[0].source.channels().empty());
  // A MIDI chain records the new input device but keeps its MIDI source.
  chain_edits::setInputDevice(cleared, keys.id, small, std::nullopt);
  EXPECT_EQ(cleared.chains[2].source, ChainSource::midi({"Keyboard"}));
  EXPECT_EQ(cleared.chains[2].inputDeviceUID, "SMALL");

  Config made = config;
  // Setting MIDI sources turns an audio chain into a MIDI chain.
  chain_edits::setMidiSources(made, plain.id, {"Pads"});
  EXPECT_EQ(made.chains[1].source, ChainSource::midi({"Pads"}));

  Config untouched = config;
  // Edits naming an unknown chain leave the config exactly as it was.
  chain_edits::setOutputDevice(untouched, "nobody", small);
  chain_edits::setInputDevice(untouched, "nobody", small, small);
  EXPECT_EQ(untouched, config);
}

class SupervisorEditsTest : public SupervisorFixture {};

TEST_F(SupervisorEditsTest, AGainChangeTouchesOnlyTheLiveGain) {
  const auto a = addDevice("A", "Desk", 2, 2);
  Chain lead = chain("Lead", "A", {1}, {1}, "Sim Gain");
  run(config({lead}));
  // Kept so the host after the edit can be compared with it.
  const auto host = supervisor->host(lead.id);
  ASSERT_TRUE(host);

  lead.gainDb = -6;
  supervisor->updateChain(lead);
  settle();
  EXPECT_EQ(count("engine up — Desk (2 in / 2 out @ 48000 Hz)"), 1u);
  const auto after = supervisor->host(lead.id);
  ASSERT_TRUE(after);
  // The same host and only one "engine up" line: the gain change did not rebuild the chain.
  EXPECT_EQ(after->host, host->host);
  EXPECT_TRUE(after->host->audioUnit());
  onQueue([](DeviceSupervisor& s) {
    // −6 dB is 10^(−6/20) ≈ 0.501 as a linear factor.
    EXPECT_NEAR(s.engines().at("A")->live().at(0)->gain.load(), 0.501f, 0.001f);
  });
  advance(DeviceSupervisor::kSaveDelay);
  EXPECT_EQ(Config::load().chains.at(0).gainDb, -6);
  (void)a;
}

// A level whose gain is no finite number cannot be written into the running chain:
// the chain is rebuilt instead and shows why it does not run.
TEST_F(SupervisorEditsTest, AGainWithoutAFiniteLevelNeverReachesTheRunningChain) {
  addDevice("A", "Desk", 2, 2);
  // 1e6 dB overflows to infinity as a linear float, like the plain infinity; NaN stays NaN.
  for (const float db : {1e6f, std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
    Chain lead = chain("Lead", "A", {1}, {1}, "Sim Gain");
    run(config({lead}));
    lead.gainDb = db;
    supervisor->updateChain(lead);
    settle();
    onQueue([&](DeviceSupervisor& s) {
      const auto& engine = s.engines().at("A");
      for (const auto& live : engine->live()) EXPECT_TRUE(std::isfinite(live->gain.load())) << db;
      EXPECT_TRUE(engine->configErrors().contains(lead.id)) << db;
    });
    // Ends this run, so the next value starts with a new supervisor from run().
    TearDown();
  }
}

TEST_F(SupervisorEditsTest, ANameChangeIsSavedAndAnnouncedOnly) {
  addDevice("A", "Desk", 2, 2);
  Chain vox = chain("Vox", "A", {1}, {1});
  run(config({vox}));
  const int calls = healthCalls;
  vox.name = "Lead Vocal";
  supervisor->updateChain(vox);
  settle();
  // Exactly one notice for the rename, and still only one engine start.
  EXPECT_EQ(healthCalls, calls + 1);
  advance(DeviceSupervisor::kSaveDelay);
  EXPECT_EQ(Config::load().chains.at(0).name, "Lead Vocal");
  EXPECT_EQ(count("engine up — Desk (2 in / 2 out @ 48000 Hz)"), 1u);
}

// Saves of edits that come in bursts: one write with the newest configuration, about
// half a second after the first edit, and never a late write over a newer file.
class SupervisorSaveTest : public SupervisorFixture {
 protected:
  Chain vox = chain("Vox", "A", {1}, {1});
  void SetUp() override {
    addDevice("A", "Desk", 2, 2);
    run(config({vox}));
    // The inode after the first run is the baseline, so only later writes count.
    writes = inode();
  }
  // Saves replace the file, so each write shows as a new inode.
  static uint64_t inode() {
    struct stat st {};
    // A missing file reads as inode 0.
    if (::stat(Config::filePath().c_str(), &st) != 0) return 0;
    return st.st_ino;
  }
  // Moves the baseline forward, so each call reports only the writes since the previous call.
  bool rewritten() {
    const uint64_t now = inode();
    const bool changed = now != writes;
    writes = now;
    return changed;
  }
  void rename(const std::string& name) {
    vox.name = name;
    supervisor->updateChain(vox);
    settle();
  }
  // Writes the file directly, as an editor outside the program would.
  static void handEdit(const std::string& name) {
    Config file = Config::load();
    file.chains.at(0).name = name;
    ASSERT_TRUE(file.save());
  }
  uint64_t writes = 0;
};

TEST_F(SupervisorSaveTest, ABurstOfEditsIsWrittenOnceWithTheNewestValues) {
  // Four renames 100 ms apart: the last one comes 400 ms after the first.
  for (const char* typed : {"L", "Le", "Lea", "Lead"}) {
    rename(typed);
    advance(100ms);
  }
  vox.gainDb = -4.5f;
  supervisor->updateChain(vox);
  supervisor->setPluginParameter(vox.id, "Range", 3);
  settle();
  EXPECT_FALSE(rewritten());  // 400 ms after the first keystroke: nothing written yet
  onQueue([](DeviceSupervisor& s) { EXPECT_EQ(s.config().chains.at(0).name, "Lead"); });  // but in effect

  // This reaches kSaveDelay after the first rename, not after the last, so the write is timed from
  // the start of the burst.
  advance(DeviceSupervisor::kSaveDelay - 400ms);
  EXPECT_TRUE(rewritten());
  const Chain saved = Config::load().chains.at(0);
  EXPECT_EQ(saved.name, "Lead");
  EXPECT_EQ(saved.gainDb, -4.5f);
  EXPECT_EQ(saved.pluginParameters.at("Range"), 3);

  // Two more seconds with no new write: the burst was written once.
  advance(2s);
  EXPECT_FALSE(rewritten());  // nothing left to write
}

TEST_F(SupervisorSaveTest, APendingEditIsWrittenBeforeOthersSaveOrTheFileIsRead) {
  struct Case {
    const char* what;
    std::function<void(DeviceSupervisor&)> next;
  };
  const std::vector<Case> cases{
      {"an edit saved at once", [](DeviceSupervisor& s) { s.setMeterHz(45); }},
      {"a reload", [](DeviceSupervisor& s) { s.reloadConfig(); }},
      {"stop", [](DeviceSupervisor& s) { s.stop(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The rename leaves a write pending when the next step comes.
    rename(std::string("Edited before ") + c.what);
    c.next(*supervisor);
    settle();
    // The pending rename is already on disk after the next step.
    EXPECT_EQ(Config::load().chains.at(0).name, vox.name);
    onQueue([&](DeviceSupervisor& s) { EXPECT_EQ(s.config().chains.at(0).name, vox.name); });

    // Nothing is left due: a hand edit made now is not overwritten later.
    handEdit(std::string("By hand after ") + c.what);
    advance(2s);
    EXPECT_EQ(Config::load().chains.at(0).name, std::string("By hand after ") + c.what);
  }
}

TEST_F(SupervisorSaveTest, AnEditWaitingForItsSaveIsWrittenWhenTheSupervisorGoes) {
  rename("Last words");
  // Destroying the supervisor writes the rename that was still waiting.
  supervisor.reset();
  EXPECT_EQ(Config::load().chains.at(0).name, "Last words");
}

TEST_F(SupervisorEditsTest, DisablingAChainRebuildsEveryEngine) {
  addDevice("A", "Desk", 2, 2);
  addDevice("B", "Booth", 2, 2);
  Chain vox = chain("Vox", "A", {1}, {1});
  Chain gtr = chain("Gtr", "B", {1}, {1});
  run(config({vox, gtr}));
  vox.enabled = false;
  supervisor->updateChain(vox);
  settle();
  EXPECT_EQ(runningKeys(), std::vector<std::string>{"B"});
  // Booth's chain did not change, yet its engine came up a second time: disabling one chain
  // rebuilds every engine.
  EXPECT_EQ(count("engine up — Booth (2 in / 2 out @ 48000 Hz)"), 2u);
}

TEST_F(SupervisorEditsTest, EditsOfAChainThatIsGoneChangeNothing) {
  addDevice("A", "Desk", 2, 2);
  Chain vox = chain("Vox", "A", {1}, {1});
  Config start = config({vox});
  ASSERT_TRUE(start.save());
  run(start);
  const int calls = healthCalls;
  Chain stranger = chain("Stranger", "A", {2}, {2});
  // This chain was never added, so neither edit finds it.
  supervisor->updateChain(stranger);
  supervisor->setPluginParameter(stranger.id, "Range", 2);
  settle();
  EXPECT_EQ(Config::load(), start);
  // No notice is sent for edits that changed nothing.
  EXPECT_EQ(healthCalls, calls);
}

TEST_F(SupervisorEditsTest, BufferSizeChangesRebuildAndSayWhat) {
  addDevice("A", "Desk", 2, 2);
  // Asking again for the device default changes nothing, so it is neither logged nor rebuilt.
  run(config({chain("Vox", "A", {1}, {1})}));  // starts with the device default
  supervisor->setBufferFrames(std::nullopt);
  settle();
  EXPECT_EQ(countContaining("buffer size →"), 0u);
  supervisor->setBufferFrames(256);
  settle();
  EXPECT_EQ(count("buffer size → 256 frames"), 1u);
  supervisor->setBufferFrames(std::nullopt);
  settle();
  EXPECT_EQ(count("buffer size → device default"), 1u);
  // Three starts: the first run and one for each real change of buffer size.
  EXPECT_EQ(count("engine up — Desk (2 in / 2 out @ 48000 Hz)"), 3u);
  EXPECT_EQ(Config::load().bufferFrames, std::nullopt);
}

TEST_F(SupervisorEditsTest, RemovingTheLastChainIsWrittenAndSurvivesAReload) {
  addDevice("A", "Desk", 2, 2);
  Chain vox = chain("Vox", "A", {1}, {1});
  Config start = config({vox});
  ASSERT_TRUE(start.save());
  run(start);
  supervisor->removeChain(vox.id);
  settle();
  EXPECT_TRUE(Config::load().chains.empty());
  supervisor->reloadConfig();
  settle();
  // An empty list written by the user loads as no chains, not as a refused or missing file.
  EXPECT_EQ(health(), DeviceSupervisor::Health::searching("no chains configured"));
}

TEST_F(SupervisorEditsTest, ARefusedSaveIsReportedToTheWindows) {
  addDevice("A", "Desk", 2, 2);
  Config start = config({chain("Vox", "A", {1}, {1})});
  ASSERT_TRUE(start.save());
  run(start);
  const int calls = healthCalls;
  // An edit that empties the list without saying it is the user's removal.
  supervisor->editConfig([](Config& c) { c.chains.clear(); }, true);
  settle();
  // The file holds one chain and the live list holds none, so the write is refused.
  const std::string why = "it holds 1 chain(s) and the running configuration none";
  EXPECT_EQ(supervisor->published().snapshot.saveFailure, why);
  EXPECT_GT(healthCalls, calls);
  // The refused write left the file as it was.
  EXPECT_EQ(Config::load(), start);
  supervisor->setMeterHz(60);
  settle();
  EXPECT_EQ(supervisor->published().snapshot.saveFailure, why);  // the file still holds chains the live list lacks
}

TEST_F(SupervisorEditsTest, ReloadRunsTheChainsEditedByHandWithoutSaving) {
  addDevice("A", "Desk", 2, 2);
  addDevice("B", "Booth", 2, 2);
  run(config({chain("Vox", "A", {1}, {1})}));
  Config edited = config({chain("Gtr", "B", {1}, {1})});
  ASSERT_TRUE(edited.save());
  supervisor->reloadConfig();
  settle();
  EXPECT_EQ(runningKeys(), std::vector<std::string>{"B"});
  EXPECT_EQ(Config::load(), edited);
}

TEST_F(SupervisorEditsTest, DeviceMenusMoveChainsBetweenEngines) {
  const auto a = addDevice("A", "Desk", 2, 2);
  const auto b = addDevice("B", "Booth", 4, 4);
  Chain vox = chain("Vox", "A", {2}, {2});
  run(config({vox}));
  // Moving the only chain to B leaves nothing on A, so A's engine stops.
  supervisor->setOutputDevice(vox.id, devices.info(b).value());
  settle();
  EXPECT_EQ(runningKeys(), std::vector<std::string>{"B"});
  EXPECT_TRUE(carries(b, 1, 1));
  EXPECT_FALSE(machine.isRunning(a));

  // With input from A and output to B, the engine key names both devices.
  supervisor->setInputDevice(vox.id, devices.info(a).value());
  settle();
  const std::string split = "split:A|B";
  EXPECT_EQ(runningKeys(), std::vector<std::string>{split});
}

// Clearing a chain's own input device keeps the inputs of its output device, found by
// UID alone: the UID of one of the agent's aggregates names no device, so none stay.
TEST_F(SupervisorEditsTest, ClearingTheInputDeviceOfAChainPinnedToAnAggregateKeepsNoInputs) {
  addDevice("IN", "Mic Box", 2, 2);
  addDevice("OUT", "Speakers", 2, 4);
  run(config({}));
  const auto aggregate = AggregateDevices(devices).combine("IN", "OUT");
  ASSERT_TRUE(aggregate.has_value());
  // Two inputs from IN and two from OUT make four.
  ASSERT_EQ(aggregate->device.inputChannels, 4);
  Chain vox = chain("Vox", aggregate->device.uid, {1, 3}, {1});
  vox.inputDeviceUID = "IN";
  vox.inputDeviceName = "Mic Box";
  supervisor->addChain(vox);
  // The output device is the aggregate, whose UID names no device, so channels 1 and 3 have
  // nowhere to stay.
  supervisor->setInputDevice(vox.id, std::nullopt);
  onQueue([](DeviceSupervisor& s) {
    const Chain& stored = s.config().chains.at(0);
    EXPECT_TRUE(stored.inputDeviceUID.empty());
    EXPECT_TRUE(stored.source.channels().empty());
  });
}

TEST_F(SupervisorEditsTest, ClearingWarningsZeroesTheCountersOfEveryEngine) {
  const auto a = addDevice("A", "Desk", 2, 2);
  run(config({chain("Vox", "A", {1}, {1})}));
  machine.faults().postOverload(a);
  machine.faults().postOverload(a);
  uint64_t overloads = 0;
  // The notices come on the engine's own queue.
  const auto countedTwo = [&] {
    onQueue([&](DeviceSupervisor& s) { overloads = s.engines().at("A")->overloads(); });
    return overloads >= 2;
  };
  // The overload notices arrive on the engine's queue, so the test polls until both have been
  // counted.
  WAIT_UNTIL(countedTwo());
  ASSERT_EQ(overloads, 2u);
  // The snapshot holding the counters is published only on a full mirror tick, which 300 ms
  // reaches.
  advance(300ms);
  EXPECT_EQ(supervisor->published().snapshot.devices.at("A").overloads, 2u);
  supervisor->clearWarnings();
  advance(300ms);
  EXPECT_EQ(supervisor->published().snapshot.devices.at("A").overloads, 0u);
}

}  // namespace
}  // namespace vorlane::testing_supervisor
