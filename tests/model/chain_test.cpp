/*
 * Checks the Chain model and its JSON form, using small tables of cases, each labelled so a
 * failure names its row. It covers how the device key is chosen, the one-line summary, and the ids
 * new chains get. It then covers decoding: empty and null input taking defaults, exact round
 * trips, both source kinds, wrong types throwing json::DecodeError, 64-bit channel numbers and
 * unknown keys being ignored.
 */
#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "model/chain.h"
#include "model/chain_json.h"

namespace vorlane {
namespace {

using json::Json;

// Builds an audio-sourced chain from input channels, an optional plugin and output channels; every
// other field keeps a fresh Chain's default, including its newly generated id.
Chain audioChain(std::vector<ChannelNumber> ins, std::optional<std::string> plugin, std::vector<ChannelNumber> outs) {
  Chain c;
  c.source = ChainSource::audioInputs(std::move(ins));
  c.plugin = std::move(plugin);
  c.outputChannels = std::move(outs);
  return c;
}

// The output part is the uid, else "name:" plus the name. A split key like "split:IN|OUT" appears
// only in the rows where an audio chain has a non-empty input uid that differs from the output
// uid.
TEST(ChainDeviceKey, FollowsTheOutputDeviceUnlessAnAudioChainHasADifferentInputDevice) {
  struct Case {
    const char* what;
    std::string uid, name, inputUID;
    bool midi;
    std::string key;
  };
  const Case cases[] = {
      {"uid wins over name", "OUT", "Interface", "", false, "OUT"},
      {"name when no uid", "", "Interface", "", false, "name:Interface"},
      {"neither", "", "", "", false, "name:"},
      {"split", "OUT", "Interface", "IN", false, "split:IN|OUT"},
      {"split by name", "", "Interface", "IN", false, "split:IN|name:Interface"},
      {"same input and output uid", "OUT", "", "OUT", false, "OUT"},
      {"midi ignores input device", "OUT", "", "IN", true, "OUT"},
  };
  for (const Case& c : cases) {
    Chain chain;
    chain.deviceUID = c.uid;
    chain.deviceName = c.name;
    chain.inputDeviceUID = c.inputUID;
    // Every row sets the same input name, yet it appears in no expected key, so the input side of
    // a split key is given by its uid alone.
    chain.inputDeviceName = "Input";
    chain.source = c.midi ? ChainSource::midi({"Keys"}) : ChainSource::audioInputs({1});
    EXPECT_EQ(chain.deviceKey(), c.key) << c.what;
  }
}

TEST(ChainSummary, DescribesTheFlowInOneLine) {
  Chain midi;
  midi.source = ChainSource::midi({"Keyboard"});
  midi.plugin = "Equator2";
  midi.outputChannels = {5, 6};
  Chain noMidi;
  noMidi.source = ChainSource::midi({});
  Chain twoSources;
  twoSources.source = ChainSource::midi({"A", "B"});
  twoSources.outputChannels = {1};

  // Absent outputs print "—", audio channels join with "+" and MIDI sources with ", ". An absent
  // plugin prints "wire", but an empty plugin name is printed as it stands: {} with "" gives "no
  // input →  → out 1", with two spaces.
  const std::pair<Chain, std::string> cases[] = {
      {audioChain({1, 2}, "Waves Tune Real-Time", {3, 4}), "in 1+2 → Waves Tune Real-Time → out 3+4"},
      {audioChain({1, 2}, std::nullopt, {}), "in 1+2 → wire → out —"},
      {audioChain({3}, std::nullopt, {}), "in 3 → wire → out —"},
      {audioChain({}, "", {1}), "no input →  → out 1"},
      {midi, "Keyboard → Equator2 → out 5+6"},
      {noMidi, "no MIDI → wire → out —"},
      {twoSources, "A, B → wire → out 1"},
  };
  for (const auto& [chain, text] : cases) EXPECT_EQ(chain.summary(), text);
}

TEST(ChainIdentity, NewChainsGetDistinctCanonicalUUIDs) {
  // Uppercase canonical form, 36 characters, with a version digit of 4 and a variant digit of 8,
  // 9, A or B.
  const std::regex canonical("^[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}$");
  std::set<std::string> seen;
  // All 200 default-constructed chains must differ, so each construction makes its own id rather
  // than sharing one.
  for (int i = 0; i < 200; ++i) {
    const Chain c;
    EXPECT_TRUE(std::regex_match(c.id, canonical)) << c.id;
    EXPECT_TRUE(seen.insert(c.id).second) << "repeated id " << c.id;
  }
}

TEST(ChainJson, EmptyObjectTakesEveryDefault) {
  const Chain a = decodeChain(Json::object());
  const Chain b = decodeChain(Json::object());
  EXPECT_NE(a.id, b.id) << "a chain without an id gets a new one each time";
  EXPECT_EQ(a.id.size(), 36u);
  EXPECT_EQ(a.name, "Chain");
  EXPECT_TRUE(a.enabled);
  EXPECT_TRUE(a.deviceUID.empty() && a.deviceName.empty() && a.inputDeviceUID.empty() && a.inputDeviceName.empty());
  EXPECT_EQ(a.source, ChainSource::audioInputs({}));
  EXPECT_FALSE(a.plugin.has_value());
  EXPECT_TRUE(a.outputChannels.empty());
  EXPECT_TRUE(a.pluginParameters.empty());
  EXPECT_EQ(a.gainDb, 0.0f);

  // The expected list is alphabetical and has no "plugin" key, so an absent plugin is left out of
  // the output rather than written as null.
  const Json written = encodeChain(a);
  std::vector<std::string> keys;
  for (const auto& [k, v] : written.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"deviceName", "deviceUID", "enabled", "gainDb", "id", "inputDeviceName",
                                            "inputDeviceUID", "name", "outputChannels", "pluginParameters",
                                            "source"}));
}

TEST(ChainJson, NullTakesTheDefaultLikeAbsence) {
  // Null is taken as absence even for members where any other wrong type throws.
  const Json nulls = Json::parse(R"({"id":null,"name":null,"enabled":null,"deviceUID":null,"source":null,
      "plugin":null,"outputChannels":null,"pluginParameters":null,"gainDb":null})");
  const Chain c = decodeChain(nulls);
  EXPECT_EQ(c.id.size(), 36u);
  EXPECT_EQ(c.name, "Chain");
  EXPECT_TRUE(c.enabled);
  EXPECT_FALSE(c.plugin.has_value());
  EXPECT_EQ(c.gainDb, 0.0f);
}

TEST(ChainJson, RoundTripKeepsEveryField) {
  Chain c = audioChain({1, 2}, "Waves Tune Real-Time", {3, 4});
  // Non-ASCII letters in the name check that UTF-8 text comes back byte for byte.
  c.name = "Lead — Zoë";
  c.enabled = false;
  c.deviceUID = "OUT-UID";
  c.deviceName = "Dante";
  c.inputDeviceUID = "IN-UID";
  c.inputDeviceName = "Stage box";
  c.pluginParameters = {{"Range", 3.0f}, {"Speed", 0.1f}};
  c.gainDb = -6.5f;
  EXPECT_EQ(decodeChain(encodeChain(c)), c);

  Chain m;
  m.source = ChainSource::midi({"Keys", "Pads"});
  m.gainDb = 0.3f;
  EXPECT_EQ(decodeChain(encodeChain(m)), m);
  // The value is stored as a float, yet the dump is "0.3" and not a longer decimal, so the encoder
  // prints the float's shortest form.
  EXPECT_EQ(encodeChain(m)["gainDb"].dump(), "0.3") << "floats are stored in their shortest form";
}

TEST(ChainJson, SourceForms) {
  struct Case {
    const char* json;
    ChainSource expected;
  };
  // A member of the other kind is dropped rather than refused: "sources" on audio, "channels" on
  // MIDI. A whole float such as 3.0 is accepted as channel 3.
  const Case cases[] = {
      {R"({"kind":"midi"})", ChainSource::midi({})},
      {R"({"kind":"midi","sources":null})", ChainSource::midi({})},
      {R"({"kind":"audio","sources":["Keys"]})", ChainSource::audioInputs({})},
      {R"({"kind":"midi","channels":[1],"sources":["Keys"]})", ChainSource::midi({"Keys"})},
      {R"({"channels":[1,2],"kind":"audio"})", ChainSource::audioInputs({1, 2})},
      {R"({"channels":[3.0],"kind":"audio"})", ChainSource::audioInputs({3})},
  };
  for (const Case& c : cases) EXPECT_EQ(decodeChainSource(Json::parse(c.json)), c.expected) << c.json;

  // Only the members of the source's own kind are written, with keys in alphabetical order.
  EXPECT_EQ(encodeChainSource(ChainSource::audioInputs({1, 2})).dump(), R"({"channels":[1,2],"kind":"audio"})");
  EXPECT_EQ(encodeChainSource(ChainSource::midi({"Keys"})).dump(), R"({"kind":"midi","sources":["Keys"]})");
}

TEST(ChainJson, WrongTypesAreDecodingErrors) {
  // Each text throws instead of falling back to a default. Here 1 is not a boolean, channels must
  // be whole and within signed 64 bits, parameters must be numbers, and 1e39 is beyond a float's
  // range. A source needs a known kind, and the top level must be an object.
  const char* cases[] = {
      R"({"enabled":"yes"})",
      R"({"enabled":1})",
      R"({"id":42})",
      R"({"name":["a"]})",
      R"({"plugin":7})",
      R"({"deviceUID":false})",
      R"({"outputChannels":[1.5]})",
      R"({"outputChannels":["1"]})",
      R"({"outputChannels":[null]})",
      R"({"outputChannels":[9223372036854775808]})",  // beyond any 64-bit integer
      R"({"outputChannels":[-1e19]})",
      R"({"outputChannels":[9.223372036854775808e18]})",  // 2^63 written as a float
      R"({"outputChannels":3})",
      R"({"pluginParameters":{"Range":"3"}})",
      R"({"pluginParameters":{"Range":null}})",
      R"({"pluginParameters":[1]})",
      R"({"gainDb":"0"})",
      R"({"gainDb":1e39})",
      R"({"source":{"channels":[1]}})",
      R"({"source":{"kind":"aux"}})",
      R"({"source":{"kind":null,"channels":[1]}})",
      R"({"source":{"kind":"audio","channels":[true]}})",
      R"({"source":{"kind":"midi","sources":[1]}})",
      R"({"source":"audio"})",
      R"([])",
  };
  for (const char* text : cases) EXPECT_THROW(decodeChain(Json::parse(text)), json::DecodeError) << text;
}

// Channel numbers are whatever integers the file holds; whether a device has such a
// channel is a question for resolution, not a reason to refuse the whole file.
TEST(ChainJson, ChannelNumbersBeyond32BitsAreKept) {
  // Large and negative channel numbers are accepted up to INT64_MAX, and they survive encoding
  // unchanged.
  const Chain c = decodeChain(Json::parse(
      R"({"outputChannels":[4294967296,-3],"source":{"kind":"audio","channels":[2147483648,9223372036854775807]}})"));
  EXPECT_EQ(c.outputChannels, (std::vector<ChannelNumber>{4294967296, -3}));
  EXPECT_EQ(c.source.channels(), (std::vector<ChannelNumber>{2147483648, INT64_MAX}));
  EXPECT_EQ(decodeChain(encodeChain(c)), c);
}

TEST(ChainJson, UnknownKeysAreIgnored) {
  // Unknown keys are skipped both on the chain ("colour") and inside its source ("extra").
  const Chain c = decodeChain(Json::parse(R"({"name":"Vox","colour":"red","source":{"kind":"audio","extra":1}})"));
  EXPECT_EQ(c.name, "Vox");
}

}  // namespace
}  // namespace vorlane
