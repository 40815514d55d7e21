// Changing a running engine's chains: what is kept, built and retired.

#include <algorithm>

#include "engine_fixture.h"

namespace vorlane::testing_engine {
namespace {

// Frames per cycle for the device, and the length of every played and expected buffer; the output
// checks compare whole vectors of this size.
constexpr uint32_t kFrames = 128;

class AudioEngineUpdate : public EngineFixture {
 protected:
  // Member initialisers run in declaration order, so the device exists before the engine is made,
  // and each test gets its own pair.
  pa::ObjectID dev = addDevice("rig", 2, 4, kFrames);
  std::shared_ptr<AudioEngine> engine = makeEngine();

  // Starts with the given chains and answers their resolved records.
  std::vector<ResolvedChain> start(std::vector<Chain> chains) {
    // The records come back in live order. Passing them back unchanged is the baseline each test
    // changes from, and a list equal to them must leave the engine as it is.
    engine->start(info(dev), "rig", config(std::move(chains)));
    std::vector<ResolvedChain> records;
    for (const auto& live : engine->live()) records.push_back(live->resolved());
    return records;
  }
  void update(const std::vector<ResolvedChain>& records, const std::map<std::string, std::string>& problems = {}) {
    // Every update here uses a sample rate of 48000.
    engine->updateChains(records, problems, 48000);
  }
  // An update that builds or retires chains logs a summary with these words. Tests clear the log
  // first so that a line from start cannot match.
  bool loggedAnUpdate() const {
    for (const auto& text : logs.texts())
      if (text.find("chain(s) kept") != std::string::npos) return true;
    return false;
  }
};

// Gain and output indices count as settings of a running chain: the same host and unit stay, still
// allocated only once, and the new record shows at once.
TEST_F(AudioEngineUpdate, GainAndOutputChangeKeepsThePluginAndApplyNextCycle) {
  auto records = start({chain("FX", "rig", {1}, {1}, "Test Pass")});
  const auto host = engine->live().at(0)->host();
  const auto unit = unitOf(*engine->live().at(0));
  logs.clear();

  records[0].outputIndices = {1};
  records[0].gain = 0.5f;
  update(records);

  ASSERT_EQ(engine->live().size(), 1u);
  EXPECT_EQ(engine->live()[0]->host(), host);
  EXPECT_EQ(unit->allocateCount(), 1) << "not reloaded";
  EXPECT_EQ(engine->live()[0]->resolved(), records[0]);
  EXPECT_FALSE(loggedAnUpdate()) << "nothing built or retired";

  play(dev, 0, std::vector<float>(kFrames, 0.5f), 1);
  EXPECT_EQ(machine.output(dev, 0), std::vector<float>(kFrames, 0.0f));
  // An input of 0.5 times the new gain of 0.5 gives 0.25 on output 1 in the first cycle played
  // after the update, while output 0 stays silent.
  EXPECT_EQ(machine.output(dev, 1), std::vector<float>(kFrames, 0.25f));
}

TEST_F(AudioEngineUpdate, SameRecordsAndProblemsDoNothing) {
  const auto records = start({chain("Vox", "rig", {1}, {1}), chain("FX", "rig", {2}, {2}, "Test Pass")});
  // The address of the live list tells whether the engine swapped in a new list; equal records
  // must not even do that.
  const auto* before = &engine->live();
  update(records);
  EXPECT_EQ(&engine->live(), before) << "the live list is not even replaced";

  // Only the problems changed: they are taken, the chains stay.
  update(records, {{"X", "output 9 — device has 4"}});
  // The problems are stored even though every chain is kept.
  EXPECT_EQ(engine->configErrors().at("X"), "output 9 — device has 4");
  EXPECT_EQ(engine->live().size(), 2u);
  EXPECT_FALSE(loggedAnUpdate());
}

TEST_F(AudioEngineUpdate, StoppedOrOfflineEngineIgnoresUpdates) {
  const auto records = start({chain("Vox", "rig", {1}, {1})});
  engine->stop();
  update(records);
  // After stop there is no live chain, and an update does not bring one back.
  EXPECT_TRUE(engine->live().empty());

  engine->startOffline(info(dev), "rig", config({chain("Vox", "rig", {1}, {1})}));
  // An empty record list would retire every chain on a running engine, yet the offline engine
  // keeps its one chain.
  update({});
  EXPECT_EQ(engine->live().size(), 1u) << "an offline engine has no unit to update";
}

TEST_F(AudioEngineUpdate, PluginChangeRetiresTheOldChainAndFollowsTheNewOrder) {
  auto records = start({chain("Vox", "rig", {1}, {1}), chain("FX", "rig", {2}, {2}, "Test Pass")});
  const auto oldUnit = unitOf(*engine->live().at(1));
  logs.clear();

  // Changing FX's plug-in and listing it first checks two things: the chain is rebuilt, and the
  // live order follows the new records rather than the old order.
  ResolvedChain fx = records[1];
  fx.plugin = "Sim Gain";
  update({fx, records[0]});

  ASSERT_EQ(engine->live().size(), 2u);
  EXPECT_EQ(engine->live()[0]->resolved().name, "FX");
  EXPECT_EQ(engine->live()[1]->resolved().name, "Vox");
  EXPECT_EQ(engine->live()[0]->host()->name(), "Sim Gain");
  EXPECT_EQ(oldUnit->deallocateCount(), 1) << "the retired plug-in is unloaded";
  // The old unit is unloaded once before update returns, leaving nothing queued for later
  // retirement.
  EXPECT_EQ(engine->pendingRetirements(), 0u);
  EXPECT_TRUE(logs.contains("rig Device: 1 chain(s) kept, 1 built, 1 retired"));
}

// One change to a running chain's record, and whether that chain's host must survive it.
struct KeepCase {
  const char* label;
  std::function<void(ResolvedChain&)> change;
  bool kept;
};

TEST_F(AudioEngineUpdate, WhatKeepsAChain) {
  // A new name, new parameters or a different input of the same count keep the host. A different
  // output count, no input, MIDI, no plug-in or a new id each need a new host.
  const std::vector<KeepCase> cases{
      {"name and parameters", [](ResolvedChain& r) { r.name = "Renamed", r.pluginParameters = {{"Gain", 1}}; }, true},
      {"other input, same count", [](ResolvedChain& r) { r.inputIndices = {1}; }, true},
      {"one more output", [](ResolvedChain& r) { r.outputIndices = {0, 1}; }, false},
      {"no input", [](ResolvedChain& r) { r.inputIndices.clear(); }, false},
      {"MIDI instead", [](ResolvedChain& r) { r.isMIDI = true; }, false},
      {"wire instead", [](ResolvedChain& r) { r.plugin.reset(); }, false},
      {"another id", [](ResolvedChain& r) { r.id = "other"; }, false},
  };
  // Each case starts afresh from one pass-through chain, so no change carries into the next. In
  // every case the live record must equal the changed one, whether the chain was kept or rebuilt.
  for (const auto& c : cases) {
    auto records = start({chain("FX", "rig", {1}, {1}, "Test Pass")});
    const auto host = engine->live().at(0)->host();
    c.change(records[0]);
    update(records);
    ASSERT_EQ(engine->live().size(), 1u) << c.label;
    EXPECT_EQ(engine->live()[0]->host() == host, c.kept) << c.label;
    EXPECT_EQ(engine->live()[0]->resolved(), records[0]) << c.label;
  }
}

// Two records share one id: one of them may take over the running host, and the other gets a host
// and unit of its own.
TEST_F(AudioEngineUpdate, TwoRecordsWithOneIdNeverShareAHost) {
  auto records = start({chain("FX", "rig", {1}, {1}, "Test Pass")});
  const auto original = unitOf(*engine->live().at(0));
  ResolvedChain twin = records[0];
  twin.outputIndices = {1};
  update({records[0], twin});

  ASSERT_EQ(engine->live().size(), 2u);
  const auto first = engine->live()[0], second = engine->live()[1];
  EXPECT_NE(first->host(), second->host());
  EXPECT_EQ(unitOf(*first), original) << "one of them keeps the running plug-in";
  const auto twinUnit = unitOf(*second);
  ASSERT_TRUE(twinUnit);

  // Back to one: exactly one of the two goes, and each plug-in is unloaded once.
  update({records[0]});
  // Dropping the twin retires only its unit; the original keeps running and is not unloaded.
  ASSERT_EQ(engine->live().size(), 1u);
  EXPECT_EQ(engine->live()[0]->host(), first->host());
  EXPECT_EQ(twinUnit->deallocateCount(), 1);
  EXPECT_EQ(original->deallocateCount(), 0);

  update({records[0], twin});
  const auto third = unitOf(*engine->live()[1]);
  // Stop unloads each remaining unit once, including the third unit built for the returning twin,
  // and does not unload the twin's already retired unit a second time.
  engine->stop();
  EXPECT_EQ(original->deallocateCount(), 1);
  EXPECT_EQ(twinUnit->deallocateCount(), 1);
  EXPECT_EQ(third->deallocateCount(), 1);
}

}  // namespace
}  // namespace vorlane::testing_engine
