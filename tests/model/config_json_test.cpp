/*
 * Tests Config's JSON text form. Encode writes keys in sorted order with two-space indentation.
 * Decode fills any absent key with its default, and a null key too, except that a null
 * bufferFrames stays empty. A value of the wrong type anywhere makes decode throw
 * json::DecodeError instead of loading part of the file. Round trips keep chains, presets and
 * non-ASCII text. Non-finite parameter values and invalid UTF-8 are changed on the way out, so
 * encode's output can always be decoded again.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "model/config.h"
#include "model/json_reading.h"

namespace vorlane {
namespace {

TEST(ConfigJson, DefaultsAreWrittenWithSortedKeys) {
  // The defaults are bufferFrames 128, meterHz 30 and empty chains and presets; the exact text
  // pins key order, indentation and the trailing newline, so any formatting change in encode shows
  // here.
  EXPECT_EQ(Config{}.encode(),
            "{\n"
            "  \"bufferFrames\": 128,\n"
            "  \"chains\": [],\n"
            "  \"meterHz\": 30,\n"
            "  \"pluginPresets\": {}\n"
            "}\n");
}

TEST(ConfigJson, AbsentAndNullKeys) {
  struct Case {
    const char* json;
    std::optional<uint32_t> bufferFrames;
    int64_t meterHz;
  };
  // Also shown: 256.0 is accepted because it is a whole number, the largest uint32 value fits,
  // meterHz takes large and negative values unchecked, and unknown keys are ignored.
  const Case cases[] = {
      {"{}", 128, 30},
      {R"({"chains":[]})", 128, 30},
      {R"({"bufferFrames":null})", std::nullopt, 30},
      {R"({"meterHz":null,"chains":null,"pluginPresets":null})", 128, 30},
      {R"({"bufferFrames":0,"meterHz":60})", 0, 60},
      {R"({"bufferFrames":4294967295})", 4294967295u, 30},
      {R"({"bufferFrames":256.0})", 256, 30},
      {R"({"meterHz":3000000000})", 128, 3000000000},  // the meters judge the rate they use
      {R"({"meterHz":-5})", 128, -5},
      {R"({"somethingNew":true})", 128, 30},
  };
  for (const Case& c : cases) {
    const Config config = Config::decode(c.json);
    EXPECT_EQ(config.bufferFrames, c.bufferFrames) << c.json;
    EXPECT_EQ(config.meterHz, c.meterHz) << c.json;
    EXPECT_TRUE(config.chains.empty());
    EXPECT_TRUE(config.pluginPresets.empty());
  }
}

// An empty bufferFrames is written as an explicit null rather than left out; if it were left out,
// decoding would give back the default 128.
TEST(ConfigJson, DeviceDefaultBufferSurvivesARoundTrip) {
  Config config;
  config.bufferFrames = std::nullopt;
  const std::string text = config.encode();
  EXPECT_NE(text.find("\"bufferFrames\": null"), std::string::npos);
  EXPECT_EQ(Config::decode(text).bufferFrames, std::nullopt);
}

TEST(ConfigJson, AnythingOfTheWrongTypeMakesTheWholeFileUndecodable) {
  // The numeric cases sit just past each limit: -1 and 4294967296 fall outside uint32, 128.5 is
  // not whole, and 9223372036854775808 is one past the int64 maximum. The top level must be an
  // object, so "[]" and "null" are rejected as well.
  const char* cases[] = {
      "",
      "not json",
      "[]",
      "null",
      R"({"bufferFrames":-1})",
      R"({"bufferFrames":4294967296})",
      R"({"bufferFrames":128.5})",
      R"({"bufferFrames":"128"})",
      R"({"meterHz":30.5})",
      R"({"meterHz":true})",
      R"({"meterHz":9223372036854775808})",
      R"({"chains":{}})",
      R"({"chains":[null]})",
      R"({"chains":[{"gainDb":"loud"}]})",
      R"({"chains":[{"source":{"kind":"aux"}}]})",
      R"({"pluginPresets":{"Equator2":3}})",
      R"({"pluginPresets":[]})",
      "{\"chains\":[{\"name\":\"\xff\"}]}",  // not UTF-8
  };
  for (const char* text : cases) EXPECT_THROW(Config::decode(text), json::DecodeError) << text;
}

TEST(ConfigJson, ChainsPresetsAndTextRoundTrip) {
  Config config;
  config.bufferFrames = 64;
  config.meterHz = 24;
  config.pluginPresets = {{"Equator2", "Warm Pad"}, {"Waves Tune Real-Time", "Lead — Zoë"}};
  Chain a;
  a.name = "Vox → Tune";
  a.deviceUID = "UID-1";
  a.source = ChainSource::audioInputs({1});
  a.plugin = "Waves Tune Real-Time";
  a.outputChannels = {3};
  Chain b;
  b.source = ChainSource::midi({"Keys"});
  config.chains = {a, b};

  const std::string text = config.encode();
  EXPECT_NE(text.find("Vox → Tune"), std::string::npos) << "non-ASCII text is written as UTF-8, not escaped";
  EXPECT_EQ(Config::decode(text), config);
  // Sorting also applies inside a chain's source object, so "channels" comes before "kind".
  EXPECT_LT(text.find("\"channels\""), text.find("\"kind\"")) << "keys of nested objects are sorted too";
}

TEST(ConfigJson, AParameterValueThatIsNotANumberNeverMakesTheFileUnreadable) {
  Config config;
  Chain c;
  c.plugin = "Waves Tune Real-Time";
  // JSON has no NaN or infinity, so encode leaves out those entries and only Speed comes back.
  c.pluginParameters = {{"Range", std::nanf("")}, {"Mix", INFINITY}, {"Speed", 0.5f}};
  config.chains = {c};
  const Config back = Config::decode(config.encode());
  ASSERT_EQ(back.chains.size(), 1u);
  EXPECT_EQ(back.chains[0].pluginParameters, (std::map<std::string, float>{{"Speed", 0.5f}}));
}

TEST(ConfigJson, TextThatIsNotUTF8IsWrittenAsValidUTF8) {
  Config config;
  Chain c;
  // A lone lead byte is invalid UTF-8; encode replaces it, so decode accepts the text and returns
  // the substituted bytes in its place.
  c.deviceName = "Broken \xC3 name";
  config.chains = {c};
  const std::string text = config.encode();
  const Config back = Config::decode(text);  // would throw on invalid UTF-8
  EXPECT_EQ(back.chains.at(0).deviceName, "Broken \xEF\xBF\xBD name");
}

}  // namespace
}  // namespace vorlane
