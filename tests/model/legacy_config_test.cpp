/*
 * Config::migrateLegacy reads the earlier JSON form, with routes and an optional pad, into a
 * Config of chains. It gives nothing when the text is not that form or a member has the wrong
 * type. Each route becomes an enabled audio-input chain on the file's one device, and an enabled
 * pad becomes a MIDI chain named "Pad" placed after the routes. Values that are absent or null
 * fall back to defaults: an empty device, plugin "Equator2", no outputs and no buffer size.
 */
#include <gtest/gtest.h>

#include "model/config.h"

namespace vorlane {
namespace {

// Each route's "in" becomes the chain's single audio input and its "out" the single output. The
// device id and name come from the top-level "deviceUID" and "deviceNameContains" members.
TEST(LegacyConfig, RoutesBecomeWireChainsOnTheOneDevice) {
  const auto config = Config::migrateLegacy(R"({"deviceUID":"DANTE","deviceNameContains":"Dante","sampleRate":48000,
      "routes":[{"name":"Vox","in":1,"out":3},{"name":"Gtr","in":2,"out":4}]})");
  ASSERT_TRUE(config.has_value());
  // sampleRate does not set bufferFrames, and meterHz starts at 30 in the migrated config.
  EXPECT_EQ(config->bufferFrames, std::nullopt);
  EXPECT_EQ(config->meterHz, 30);
  ASSERT_EQ(config->chains.size(), 2u);
  const Chain& vox = config->chains[0];
  EXPECT_EQ(vox.name, "Vox");
  EXPECT_TRUE(vox.enabled);
  EXPECT_EQ(vox.deviceUID, "DANTE");
  EXPECT_EQ(vox.deviceName, "Dante");
  EXPECT_TRUE(vox.inputDeviceUID.empty());
  EXPECT_EQ(vox.source, ChainSource::audioInputs({1}));
  EXPECT_FALSE(vox.plugin.has_value());
  EXPECT_EQ(vox.outputChannels, std::vector<ChannelNumber>{3});
  EXPECT_EQ(vox.gainDb, 0.0f);
  EXPECT_EQ(config->chains[1].source, ChainSource::audioInputs({2}));
  EXPECT_EQ(config->chains[1].outputChannels, std::vector<ChannelNumber>{4});
  // Each migrated chain gets its own id.
  EXPECT_NE(config->chains[0].id, config->chains[1].id);
}

TEST(LegacyConfig, PadBecomesAMidiChainAfterTheRoutes) {
  struct Case {
    const char* json;
    size_t chains;
    std::string plugin;
    std::vector<ChannelNumber> outputs;
    std::vector<std::string> sources;
    float gainDb;
  };
  // outLeft and outRight are each optional and give one or two outputs in left-right order.
  // pluginNameContains replaces the default plugin, and midiSources become the MIDI source names.
  const Case cases[] = {
      {R"({"pad":{"enabled":true}})", 1, "Equator2", {}, {}, 0},
      {R"({"pad":{"enabled":true,"outLeft":5}})", 1, "Equator2", {5}, {}, 0},
      {R"({"pad":{"enabled":true,"outRight":6}})", 1, "Equator2", {6}, {}, 0},
      {R"({"routes":[{"name":"A","in":1,"out":1}],"pad":{"enabled":true,"pluginNameContains":"Keyscape",
          "outLeft":5,"outRight":6,"gainDb":-3.5,"midiSources":["Keys","Pads"]}})",
       2, "Keyscape", {5, 6}, {"Keys", "Pads"}, -3.5f},
  };
  for (const Case& c : cases) {
    const auto config = Config::migrateLegacy(c.json);
    ASSERT_TRUE(config.has_value()) << c.json;
    ASSERT_EQ(config->chains.size(), c.chains) << c.json;
    // The pad chain is always last, after the routes, so back() finds it.
    const Chain& pad = config->chains.back();
    EXPECT_EQ(pad.name, "Pad");
    EXPECT_EQ(pad.plugin, c.plugin);
    EXPECT_EQ(pad.outputChannels, c.outputs) << c.json;
    EXPECT_EQ(pad.source, ChainSource::midi(c.sources)) << c.json;
    EXPECT_EQ(pad.gainDb, c.gainDb);
  }
}

// 4294967296 is 2^32 and 2147483648 is 2^31; both pass through unchanged, so ChannelNumber holds
// values beyond 32 bits and no range check happens here.
TEST(LegacyConfig, ChannelsBeyond32BitsConvertAndAreJudgedLater) {
  const auto config = Config::migrateLegacy(
      R"({"routes":[{"name":"A","in":4294967296,"out":1}],"pad":{"enabled":true,"outLeft":2147483648}})");
  ASSERT_TRUE(config.has_value());
  ASSERT_EQ(config->chains.size(), 2u);
  EXPECT_EQ(config->chains[0].source, ChainSource::audioInputs({4294967296}));
  EXPECT_EQ(config->chains[1].outputChannels, std::vector<ChannelNumber>{2147483648});
}

// A pad member, even disabled or empty, marks the file as the earlier form and yields a config
// with no chains. By contrast, "{}" or an empty routes array alone yield nothing.
TEST(LegacyConfig, DisabledPadStillCountsAsLegacy) {
  for (const char* text : {R"({"pad":{"enabled":false}})", R"({"pad":{}})", R"({"routes":[],"pad":{}})"}) {
    const auto config = Config::migrateLegacy(text);
    ASSERT_TRUE(config.has_value()) << text;
    EXPECT_TRUE(config->chains.empty());
  }
}

// bufferFrames is kept, and a sampleRate written as 96000.0 is accepted.
TEST(LegacyConfig, BufferFramesCarriesOver) {
  const auto config =
      Config::migrateLegacy(R"({"bufferFrames":256,"sampleRate":96000.0,"routes":[{"name":"A","in":1,"out":1}]})");
  ASSERT_TRUE(config.has_value());
  EXPECT_EQ(config->bufferFrames, 256u);
}

// Refused inputs: text that is not an object, files without legacy members, and a current-form
// file. Also refused: routes missing "out" or with a null or fractional channel, a non-string
// name, a non-object route, and routes that are not an array. Wrong-typed top-level members, a
// negative bufferFrames, a non-boolean enabled, a gainDb too large for a float, a string
// midiSources and a non-object pad are refused too.
TEST(LegacyConfig, NotLegacyOrMalformed) {
  const char* cases[] = {
      "not json",
      "[]",
      "{}",
      R"({"routes":[]})",
      R"({"deviceUID":"X"})",
      R"({"chains":[{"source":{"kind":"aux"}}]})",  // a current file that merely failed
      R"({"routes":[{"name":"A","in":1}]})",
      R"({"routes":[{"name":"A","in":1,"out":null}]})",
      R"({"routes":[{"name":"A","in":1.5,"out":2}]})",
      R"({"routes":[{"name":7,"in":1,"out":2}]})",
      R"({"routes":[1]})",
      R"({"routes":{"name":"A","in":1,"out":2}})",
      R"({"deviceUID":5,"routes":[{"name":"A","in":1,"out":2}]})",
      R"({"sampleRate":"48k","routes":[{"name":"A","in":1,"out":2}]})",
      R"({"bufferFrames":-1,"routes":[{"name":"A","in":1,"out":2}]})",
      R"({"pad":{"enabled":"yes"}})",
      R"({"pad":{"enabled":true,"gainDb":1e40}})",
      R"({"pad":{"enabled":true,"midiSources":"Keys"}})",
      R"({"pad":true})",
  };
  for (const char* text : cases) EXPECT_FALSE(Config::migrateLegacy(text).has_value()) << text;
}

// Null counts as absent for top-level and pad members, unlike a null route "out", which is refused
// above.
TEST(LegacyConfig, NullMembersCountAsAbsent) {
  const auto config = Config::migrateLegacy(
      R"({"deviceUID":null,"bufferFrames":null,"pad":{"enabled":true,"outLeft":null,"pluginNameContains":null}})");
  ASSERT_TRUE(config.has_value());
  ASSERT_EQ(config->chains.size(), 1u);
  EXPECT_EQ(config->chains[0].plugin, "Equator2");
  EXPECT_TRUE(config->chains[0].outputChannels.empty());
  EXPECT_TRUE(config->chains[0].deviceUID.empty());
}

}  // namespace
}  // namespace vorlane
