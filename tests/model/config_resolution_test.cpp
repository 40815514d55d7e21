/*
 * Tests how Config resolves the chains of one device key into ResolvedChain entries, plus a map
 * from chain id to its first problem, and tests the queries deviceUses, pluginNames,
 * firstFreeOutputOfDevice and isOutputOnly. Chains are taken in list order: an earlier chain
 * claims its outputs first, and a chain with a problem is left out and claims nothing. Channel
 * numbers start at 1 and are checked against the device's counts, or against counts passed in,
 * then become 0-based indices plus offsets. Keys are a UID, "name:" plus a device name, or
 * "split:IN|OUT" for a chain with its own input device.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "model/config.h"

namespace vorlane {
namespace {

// The UID "DEV" matches chain()'s default, so resolve("DEV", ...) picks up chains built without an
// explicit uid.
DeviceInfo device(int inputs, int outputs) {
  DeviceInfo d;
  d.uid = "DEV";
  d.name = "Interface";
  d.inputChannels = inputs;
  d.outputChannels = outputs;
  return d;
}

// The id is the name plus "-id"; problems are keyed by this id, not by the name.
Chain chain(std::string name, std::vector<ChannelNumber> ins, std::vector<ChannelNumber> outs, std::string uid = "DEV") {
  Chain c;
  c.id = name + "-id";
  c.name = std::move(name);
  c.deviceUID = std::move(uid);
  c.source = ChainSource::audioInputs(std::move(ins));
  c.outputChannels = std::move(outs);
  return c;
}

// Starts from an audio chain with no inputs, then swaps in MIDI sources and sets a plugin.
Chain midiChain(std::string name, std::vector<std::string> sources, std::vector<ChannelNumber> outs) {
  Chain c = chain(std::move(name), {}, std::move(outs));
  c.source = ChainSource::midi(std::move(sources));
  c.plugin = "Equator2";
  return c;
}

std::vector<std::string> namesOf(const Config::Resolution& r) {
  std::vector<std::string> names;
  for (const auto& c : r.chains) names.push_back(c.name);
  return names;
}

// Swapping the two chains shows the claim goes by list position: the earlier chain keeps output 2,
// and the problem names the chain that already holds it.
TEST(ConfigResolve, EarlierChainKeepsAContestedOutput) {
  Config config;
  config.chains = {chain("Vox", {1}, {1, 2}), chain("Gtr", {2}, {2})};
  auto r = config.resolve("DEV", device(8, 8), 0, 0);
  EXPECT_EQ(namesOf(r), std::vector<std::string>{"Vox"});
  EXPECT_EQ(r.problems, (std::map<std::string, std::string>{{"Gtr-id", "output 2 already used by \"Vox\""}}));

  std::swap(config.chains[0], config.chains[1]);
  r = config.resolve("DEV", device(8, 8), 0, 0);
  EXPECT_EQ(namesOf(r), std::vector<std::string>{"Gtr"});
  EXPECT_EQ(r.problems, (std::map<std::string, std::string>{{"Vox-id", "output 2 already used by \"Gtr\""}}));
}

TEST(ConfigResolve, FirstProblemOfEachChain) {
  struct Case {
    const char* what;
    std::vector<ChannelNumber> ins, outs;
    std::string problem;  // empty: resolves
  };
  // Each Second chain runs against 2 inputs and 8 outputs after First has claimed output 5. Only
  // the first problem is reported: inputs are checked before outputs, and range before claims, so
  // {9, 5} reports 9 even though 5 is also taken. 4294967297 would wrap to a valid 1 if cut to 32
  // bits, so this case catches truncation. Repeats inside one chain and a shared input 1 still
  // resolve, so only outputs are claimed.
  const Case cases[] = {
      {"input and output out of range", {3}, {9}, "input 3 — device has 2"},
      {"input zero", {0}, {1}, "input 0 — device has 2"},
      {"negative output", {1}, {-1}, "output -1 — device has 8"},
      {"input past 32 bits", {2147483648}, {1}, "input 2147483648 — device has 2"},
      {"output past 32 bits", {1}, {4294967297}, "output 4294967297 — device has 8"},
      {"range before claim", {1}, {9, 5}, "output 9 — device has 8"},
      {"claimed", {1}, {4, 5}, "output 5 already used by \"First\""},
      {"same channel twice in one chain", {1, 1}, {6, 6}, ""},
      {"no outputs", {2}, {}, ""},
      {"last valid channels", {2}, {8}, ""},
  };
  for (const Case& c : cases) {
    Config config;
    config.chains = {chain("First", {1}, {5}), chain("Second", c.ins, c.outs)};
    const auto r = config.resolve("DEV", device(2, 8), 0, 0);
    if (c.problem.empty()) {
      EXPECT_TRUE(r.problems.empty()) << c.what;
      EXPECT_EQ(r.chains.size(), 2u) << c.what;
    } else {
      EXPECT_EQ(r.problems, (std::map<std::string, std::string>{{"Second-id", c.problem}})) << c.what;
      EXPECT_EQ(namesOf(r), std::vector<std::string>{"First"}) << c.what;
    }
  }
}

TEST(ConfigResolve, ChainWithAProblemClaimsNothing) {
  Config config;
  // Broken fails on input 9 before it claims output 1, so Fine can still use output 1.
  config.chains = {chain("Broken", {9}, {1}), chain("Fine", {1}, {1})};
  const auto r = config.resolve("DEV", device(2, 2), 0, 0);
  EXPECT_EQ(namesOf(r), std::vector<std::string>{"Fine"});
  EXPECT_EQ(r.problems.size(), 1u);
}

TEST(ConfigResolve, OffsetsPlaceChannelsInsideAnAggregate) {
  Config config;
  config.chains = {chain("Vox", {1}, {1, 2})};
  // The arguments after the device are input offset, output offset, input count and output count:
  // output channels 1 and 2 at offset 8 give indices 8 and 9, and input 1 at offset 0 gives index
  // 0.
  auto r = config.resolve("DEV", device(2, 16), 0, 8, 2, 8);
  ASSERT_EQ(r.chains.size(), 1u);
  EXPECT_EQ(r.chains[0].inputIndices, std::vector<int>{0});
  EXPECT_EQ(r.chains[0].outputIndices, (std::vector<int>{8, 9}));
  r = config.resolve("DEV", device(2, 16), 2, 8, 2, 8);
  EXPECT_EQ(r.chains.at(0).inputIndices, std::vector<int>{2});

  // Given counts win over the device's own.
  config.chains = {chain("Vox", {1}, {9})};
  EXPECT_EQ(config.resolve("DEV", device(2, 16), 0, 8, 2, 8).problems.at("Vox-id"), "output 9 — device has 8");
}

// A disabled chain or one on another UID is skipped without a problem, even with channel 99. A
// chain with an inputDeviceUID belongs only to its split key, never to the plain output key.
TEST(ConfigResolve, OnlyEnabledChainsOfTheKey) {
  Config config;
  Chain off = chain("Off", {99}, {99});
  off.enabled = false;
  Chain split = chain("Split", {1}, {1});
  split.inputDeviceUID = "IN";
  config.chains = {off, chain("Elsewhere", {99}, {99}, "OTHER"), split, chain("Here", {1}, {1})};
  const auto r = config.resolve("DEV", device(2, 2), 0, 0);
  EXPECT_EQ(namesOf(r), std::vector<std::string>{"Here"});
  EXPECT_TRUE(r.problems.empty());
  EXPECT_EQ(namesOf(config.resolve("split:IN|DEV", device(2, 2), 0, 0)), std::vector<std::string>{"Split"});
}

TEST(ConfigResolve, MidiChainAndCopiedFields) {
  Config config;
  Chain m = midiChain("Pad", {"Keys", "Pads"}, {1});
  m.pluginParameters = {{"Range", 2}};
  config.chains = {m};
  const auto r = config.resolve("DEV", device(0, 2), 0, 0);
  ASSERT_EQ(r.chains.size(), 1u);
  // MIDI chains get empty input indices and keep their sources in order; 0 dB gives gain 1, and
  // the parameters are copied unchanged.
  const ResolvedChain expected{"Pad-id", "Pad", "Equator2", {}, {0}, {"Keys", "Pads"}, 1.0f, true, {{"Range", 2}}};
  EXPECT_EQ(r.chains[0], expected);
}

TEST(ConfigResolve, GainIsLinear) {
  // Gain is 10^(dB/20): -6 dB gives 0.501187 and -120 dB gives 1e-6. 0 dB is compared exactly, so
  // it must come out as 1.0 with no rounding.
  const std::pair<float, float> cases[] = {{0, 1.0f}, {-6, 0.501187f}, {6, 1.995262f}, {-120, 0.000001f}};
  for (auto [db, linear] : cases) {
    Config config;
    config.chains = {chain("Vox", {1}, {1})};
    config.chains[0].gainDb = db;
    const auto r = config.resolve("DEV", device(1, 1), 0, 0);
    ASSERT_EQ(r.chains.size(), 1u);
    if (db == 0)
      EXPECT_EQ(r.chains[0].gain, 1.0f);
    else
      EXPECT_NEAR(r.chains[0].gain, linear, linear * 1e-4) << db;
  }
}

// A gain the render thread could not use (infinite or NaN) is a problem, never a chain.
TEST(ConfigResolve, GainThatIsNotAFiniteLevelDoesNotRun) {
  // 800 dB would be 10^40, past the float range, so it is infinite, like 1e30; NaN is not finite
  // either. Each case becomes a problem that mentions gain, and Next still gets output 1.
  const float cases[] = {1e30f, 800.0f, std::numeric_limits<float>::infinity(),
                         std::numeric_limits<float>::quiet_NaN()};
  for (float db : cases) {
    Config config;
    config.chains = {chain("Loud", {1}, {1}), chain("Next", {1}, {1})};
    config.chains[0].gainDb = db;
    const auto r = config.resolve("DEV", device(1, 1), 0, 0);
    EXPECT_EQ(namesOf(r), std::vector<std::string>{"Next"}) << db << ": its outputs stay free";
    ASSERT_EQ(r.problems.count("Loud-id"), 1u) << db;
    EXPECT_NE(r.problems.at("Loud-id").find("gain"), std::string::npos);
    for (const auto& c : r.chains) EXPECT_TRUE(std::isfinite(c.gain));
  }
  Config extreme;
  extreme.chains = {chain("Quiet", {1}, {1})};
  // -1e30 dB goes to 0, which is finite, so the chain resolves.
  extreme.chains[0].gainDb = -1e30f;
  EXPECT_EQ(extreme.resolve("DEV", device(1, 1), 0, 0).chains.at(0).gain, 0.0f) << "silence is a usable level";
}

TEST(ConfigResolve, LaterChainWithTheSameIdReplacesTheProblem) {
  Config config;
  Chain a = chain("A", {9}, {1});
  Chain b = chain("B", {1}, {9});
  b.id = a.id;
  config.chains = {a, b};
  // Both chains share one id and both fail, and the map keeps the later chain's message.
  EXPECT_EQ(config.resolve("DEV", device(2, 2), 0, 0).problems.at(a.id), "output 9 — device has 2");
}

TEST(ConfigDeviceUses, OncePerKeyInChainOrder) {
  Config config;
  Chain off = chain("Off", {1}, {1}, "OFF");
  off.enabled = false;
  Chain nowhere = chain("Nowhere", {1}, {1}, "");
  Chain byName = chain("ByName", {1}, {1}, "");
  byName.deviceName = "Desk";
  Chain split = chain("Split", {1}, {1}, "OUT");
  split.deviceName = "Out box";
  split.inputDeviceUID = "IN";
  split.inputDeviceName = "In box";
  Chain midiOnOut = midiChain("Pad", {"Keys"}, {1});
  midiOnOut.deviceUID = "OUT";
  midiOnOut.inputDeviceUID = "IN";
  midiOnOut.inputDeviceName = "In box";
  config.chains = {off, chain("A", {1}, {1}, "B"), nowhere, byName, chain("A2", {1}, {2}, "B"), split, midiOnOut};
  // There is one DeviceUse per distinct key, in order of the first enabled chain: key, output UID,
  // output name, input UID, input name. A chain with neither UID nor name adds no use, and a
  // name-only chain is keyed "name:Desk". The MIDI chain has an input device but is still keyed by
  // its output UID alone, with empty input fields.
  EXPECT_EQ(config.deviceUses(), (std::vector<Config::DeviceUse>{
                                     {"B", "B", "", "", ""},
                                     {"name:Desk", "", "Desk", "", ""},
                                     {"split:IN|OUT", "OUT", "Out box", "IN", "In box"},
                                     {"OUT", "OUT", "", "", ""},
                                 }));
}

TEST(ConfigPluginNames, DistinctEnabledNamesInOrder) {
  Config config;
  Chain a = chain("a", {}, {});
  a.plugin = "Tune";
  Chain b = chain("b", {}, {});
  b.plugin = "";
  Chain c = chain("c", {}, {});
  c.plugin = "EQ";
  c.enabled = false;
  Chain d = chain("d", {}, {});
  d.plugin = "tune";
  config.chains = {a, chain("wire", {}, {}), b, c, a, d};
  // Names come from enabled chains, without repeats, in first-seen order. The comparison is
  // case-sensitive, so "Tune" and "tune" both appear, and the empty name is listed once.
  EXPECT_EQ(config.pluginNames(), (std::vector<std::string>{"Tune", "", "tune"}));
}

TEST(ConfigFirstFreeOutput, LowestUnusedChannel) {
  struct Case {
    std::vector<ChannelNumber> taken;
    int count;
    int expected;
  };
  const Case cases[] = {
      {{1, 2, 4}, 8, 3}, {{1, 2}, 2, 1}, {{}, 0, 1}, {{}, -3, 1}, {{2}, 0, 1}, {{1}, 0, 1}, {{1, 3}, 2, 2},
  };
  for (const Case& c : cases) {
    Config config;
    config.chains = {chain("x", {}, c.taken)};
    Chain off = chain("off", {}, {3});
    off.enabled = false;
    config.chains.push_back(off);
    config.chains.push_back(chain("elsewhere", {}, {3}, "OTHER"));
    EXPECT_EQ(config.firstFreeOutputOfDevice("DEV", c.count), c.expected) << c.count;
  }
}

// Of one output device, every enabled chain that sends to it counts: on the device's
// own key, in a pair with another input device, or found by name alone.
TEST(ConfigFirstFreeOutput, OfADeviceCountsItsPairsToo) {
  Config config;
  Chain split = chain("split", {1}, {1});
  split.inputDeviceUID = "MIC";
  Chain off = chain("off", {}, {2});
  off.enabled = false;
  Chain named = chain("named", {}, {3}, "");
  named.deviceName = "Booth";
  config.chains = {split, off, chain("elsewhere", {}, {2}, "OTHER"), named};
  // On DEV, split's output 1 counts even though its key is a split key, so the answer is 2; Booth
  // is only reached by name, and its output 3 leaves 1 free.
  EXPECT_EQ(config.firstFreeOutputOfDevice("DEV", 4), 2);
  EXPECT_EQ(config.firstFreeOutputOfDevice("name:Booth", 4), 1);
  EXPECT_EQ(config.firstFreeOutputOfDevice("name:Booth", 3), 1);
  config.chains.push_back(chain("two", {}, {2}));
  // Once "two" takes output 2, a count of 2 leaves nothing free and the answer falls back to 1,
  // while a count of 3 gives 3.
  EXPECT_EQ(config.firstFreeOutputOfDevice("DEV", 2), 1) << "every output taken";
  EXPECT_EQ(config.firstFreeOutputOfDevice("DEV", 3), 3);
}

// MIDI chains and audio chains without inputs leave the device output-only, and so do disabled or
// other-device chains with inputs; only the enabled DEV chain Vox with input 1 changes the answer.
TEST(ConfigIsOutputOnly, TrueUnlessAnAudioChainHasInputs) {
  Config config;
  EXPECT_TRUE(config.isOutputOnly("DEV"));
  config.chains = {midiChain("Pad", {"Keys"}, {1}), chain("Silent", {}, {2})};
  EXPECT_TRUE(config.isOutputOnly("DEV"));
  Chain off = chain("Off", {1}, {3});
  off.enabled = false;
  config.chains.push_back(off);
  config.chains.push_back(chain("Other", {1}, {3}, "OTHER"));
  EXPECT_TRUE(config.isOutputOnly("DEV"));
  config.chains.push_back(chain("Vox", {1}, {4}));
  EXPECT_FALSE(config.isOutputOnly("DEV"));
}

}  // namespace
}  // namespace vorlane
