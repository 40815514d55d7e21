/*
 * Tests CurvesState, which parses a plugin's state text of PluginSpecific blocks into an input
 * curve, an optional target curve and learn suggestions sorted by index, and renders them as JSON.
 * The helpers build that text from numbered Data blocks and Learn Result blocks of Descriptor
 * elements. parse needs exactly 150 values from the first non-empty INPUT_RTA block, drops a
 * Threshold curve of any other length and filters suggestions by index and name. The lower-level
 * scanners values, descriptors and blocks are also tested on their own.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "curves/state/curves_state.h"

namespace vorlane {
namespace {

// std::to_string writes six decimals, so numbers(3, 1) gives "1.000000 2.000000 3.000000".
std::string numbers(int count, double start = 0) {
  std::string out;
  for (int i = 0; i < count; ++i) out += (i ? " " : "") + std::to_string(start + i);
  return out;
}

std::string block(const std::string& tag, const std::string& inner) {
  return "<PluginSpecific TagName=\"" + tag + "\">" + inner + "</PluginSpecific>";
}

std::string dataBlock(const std::string& tag, const std::string& data) { return block(tag, "<Data>" + data + "</Data>"); }

// A learn result: an Index descriptor, a Target Name one unless the name is empty, then any extra
// descriptors.
std::string result(const std::string& index, const std::string& name, const std::string& extra = "") {
  std::string inner = "<Descriptor Name=\"Index\">" + index + "</Descriptor>";
  if (!name.empty()) inner += "<Descriptor Name=\"Target Name\">" + name + "</Descriptor>";
  return block("Learn Result", inner + extra);
}

// A valid input curve, values 0 to 149, used wherever a test needs parse to succeed.
const std::string kInput = dataBlock("INPUT_RTA", numbers(150));

TEST(CurvesStateTest, GridIsTenHertzFortyPerDecade) {
  EXPECT_DOUBLE_EQ(CurvesState::gridFrequency(0), 10.0);
  // At 40 points per decade, point 40 is one decade above 10 Hz.
  EXPECT_NEAR(CurvesState::gridFrequency(40), 100.0, 1e-9);
  EXPECT_NEAR(CurvesState::gridFrequency(149), 10.0 * std::pow(10.0, 149.0 / 40.0), 1e-6);
}

TEST(CurvesStateTest, CompleteTextParsesCurvesAndSortedSuggestions) {
  // The results come in the order 3, 1, 2, to show that suggestions are returned sorted by index.
  const std::string text = "<Preset>" + kInput + dataBlock("Threshold", numbers(150, 1000)) +
                           result("3", "Third") + result("1", "First", "<Descriptor Name=\"Is Full Mix\">1</Descriptor>") +
                           result("2", "Second", "<Descriptor Name=\"Class Name\">Male Vocal</Descriptor>") + "</Preset>";
  const auto state = CurvesState::parse(text);
  ASSERT_TRUE(state);
  ASSERT_EQ(state->input.size(), 150u);
  EXPECT_EQ(state->input[149], 149);
  ASSERT_EQ(state->target.size(), 150u);
  EXPECT_EQ(state->target[0], 1000);
  // Each suggestion is index, name, class and full-mix flag; a class not given is empty.
  EXPECT_EQ(state->suggestions, (std::vector<CurvesState::Suggestion>{{1, "First", "", true},
                                                                      {2, "Second", "Male Vocal", false},
                                                                      {3, "Third", "", false}}));
}

TEST(CurvesStateTest, IncompleteInputCurvesAreNoResult) {
  struct Case {
    const char* what;
    std::string text;
  };
  const std::vector<Case> cases{
      {"no input block", dataBlock("Threshold", numbers(150))},
      {"149 numbers", dataBlock("INPUT_RTA", numbers(149))},
      {"151 numbers", dataBlock("INPUT_RTA", numbers(151))},
      {"first non-empty block is short", dataBlock("INPUT_RTA", "") + dataBlock("INPUT_RTA", numbers(149)) + kInput},
      {"end before data", block("INPUT_RTA", "</Data>" + numbers(150) + "<Data>")},
      {"cut off in the block", "<PluginSpecific TagName=\"INPUT_RTA\"><Data>" + numbers(150) + "</Data>"},
      {"tag never closed", "<PluginSpecific TagName=\"INPUT_RTA><Data>" + numbers(150) + "</Data>"},
      {"empty", ""},
  };
  for (const auto& c : cases) EXPECT_FALSE(CurvesState::parse(c.text)) << c.what;
}

TEST(CurvesStateTest, EmptyInputBlockDoesNotHideALaterOne) {
  const auto state = CurvesState::parse(dataBlock("INPUT_RTA", "") + kInput + dataBlock("INPUT_RTA", numbers(150, 7)));
  ASSERT_TRUE(state);
  // 0 is kInput's first value; 7 would mean the last block had been used.
  EXPECT_EQ(state->input[0], 0) << "the first block with values wins";
}

TEST(CurvesStateTest, TargetOfWrongCountIsDropped) {
  const auto state = CurvesState::parse(kInput + dataBlock("Threshold", numbers(149)));
  ASSERT_TRUE(state);
  // A wrong-length target is dropped, but the state is still returned.
  EXPECT_TRUE(state->target.empty());
}

TEST(CurvesStateTest, TokensThatAreNotFiniteNumbersAreSkipped) {
  // 150 numbers with every kind of bad token between them, on mixed line ends.
  std::string data = numbers(75);
  // Among these, 1e999 overflows a double and 12dB has a trailing unit; each is skipped without
  // shifting the 150 good values.
  data += " nan inf -inf infinity 1e999 -1e999 NaN 12dB abc \r\n\t ";
  data += numbers(75, 75);
  const auto state = CurvesState::parse(dataBlock("INPUT_RTA", data));
  ASSERT_TRUE(state);
  for (int i = 0; i < 150; ++i) ASSERT_EQ(state->input[size_t(i)], i) << "order kept at " << i;
  for (double v : state->input) EXPECT_TRUE(std::isfinite(v));
}

TEST(CurvesStateTest, NumberForms) {
  const auto values = CurvesState::values("<Data>+1.5 -2 3e2 .5 1,5 0x10 --1 +</Data>");
  // Signs, exponents and a leading dot are read; a comma, a hex prefix, a double sign or a lone
  // sign makes the whole token be skipped.
  EXPECT_EQ(values, (std::vector<double>{1.5, -2, 300, 0.5}));
}

TEST(CurvesStateTest, SuggestionIndexRules) {
  // Expected: the empty name is dropped, the first named index 2 wins over its duplicate, x and
  // 1.0 are rejected, +4 is read as 4, a tag that runs on past "Learn Result" still counts and
  // "Learned" does not.
  const std::string text = kInput + result("2", "") + result("2", "Kept") + result("2", "Duplicate") +
                           result("x", "Bad index") + result("1.0", "Not an integer") + result("+4", "Signed") +
                           block("Learn Result 7 extra", "<Descriptor Name=\"Index\">-7</Descriptor>"
                                                         "<Descriptor Name=\"Target Name\">Longer tag</Descriptor>") +
                           block("Learned", "<Descriptor Name=\"Index\">9</Descriptor>"
                                            "<Descriptor Name=\"Target Name\">Other tag</Descriptor>");
  const auto state = CurvesState::parse(text);
  ASSERT_TRUE(state);
  ASSERT_EQ(state->suggestions.size(), 3u);
  // Sorting by index puts -7 first.
  EXPECT_EQ(state->suggestions[0].index, -7);
  EXPECT_EQ(state->suggestions[0].name, "Longer tag");
  EXPECT_EQ(state->suggestions[1].index, 2);
  EXPECT_EQ(state->suggestions[1].name, "Kept");
  EXPECT_EQ(state->suggestions[2].index, 4);
}

TEST(CurvesStateTest, FullMixOnlyForExactlyOne) {
  // Only the exact text "1" sets the flag; even a leading space clears it.
  const std::vector<std::pair<std::string, bool>> cases{{"1", true}, {" 1", false}, {"yes", false}, {"0", false},
                                                        {"", false}};
  for (const auto& [value, expected] : cases) {
    const auto state =
        CurvesState::parse(kInput + result("1", "T", "<Descriptor Name=\"Is Full Mix\">" + value + "</Descriptor>"));
    ASSERT_TRUE(state);
    EXPECT_EQ(state->suggestions.at(0).fullMix, expected) << "'" << value << "'";
  }
  EXPECT_FALSE(CurvesState::parse(kInput + result("1", "T"))->suggestions.at(0).fullMix) << "missing";
}

TEST(CurvesStateTest, DescriptorValuesKeptExactly) {
  const auto d = CurvesState::descriptors(
      "<Descriptor Name=\"Target Name\">  Warm &amp; Close </Descriptor>"
      "<Descriptor Name=\"A\">first</Descriptor><Descriptor Name=\"A\">second</Descriptor>"
      "<Descriptor Name=\"Cut\">no end");
  // Whitespace and the entity are kept as written, neither trimmed nor unescaped.
  EXPECT_EQ(d.at("Target Name"), "  Warm &amp; Close ");
  // A repeated name keeps its last value.
  EXPECT_EQ(d.at("A"), "second");
  // A descriptor without a closing tag is left out.
  EXPECT_FALSE(d.count("Cut"));
}

TEST(CurvesStateTest, HugeDataBlockIsReadWhole) {
  // A state text of several megabytes: the scanners run in one pass over it.
  std::string data;
  // 400000 tokens of five bytes each, two megabytes of data.
  for (int i = 0; i < 400000; ++i) data += "1.25 ";
  const auto blocks = CurvesState::blocks(dataBlock("INPUT_RTA", data) + dataBlock("Threshold", numbers(150)));
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_EQ(blocks[0].values.size(), 400000u);
  // 400000 values is not 150, so parse rejects the curve.
  EXPECT_FALSE(CurvesState::parse(dataBlock("INPUT_RTA", data))) << "wrong count";
}

TEST(CurvesStateTest, JsonHasFourKeysAndTheGrid) {
  const auto state = CurvesState::parse(kInput + result("1", "T", "<Descriptor Name=\"Class Name\">Piano</Descriptor>"));
  ASSERT_TRUE(state);
  const auto j = state->json();
  EXPECT_EQ(j.size(), 4u);
  EXPECT_EQ(j["input"].size(), 150u);
  // A missing target still appears in the JSON, as an empty array.
  EXPECT_TRUE(j["target"].is_array());
  EXPECT_TRUE(j["target"].empty());
  EXPECT_EQ(j["suggestions"][0], (nlohmann::json{{"index", 1}, {"name", "T"}, {"class", "Piano"}, {"fullMix", false}}));
  EXPECT_EQ(j["grid"], (nlohmann::json{{"points", 150}, {"firstHz", 10.0}, {"perDecade", 40.0}}));
}

TEST(CurvesStateTest, JsonNeverCarriesANonFiniteNumber) {
  CurvesState state;
  state.input.assign(150, 1.0);
  state.input[3] = std::nan("");
  state.input[4] = INFINITY;
  const std::string dumped = state.json().dump();
  EXPECT_EQ(dumped.find("nan"), std::string::npos);
  EXPECT_EQ(dumped.find("inf"), std::string::npos);
  // Non-finite values become JSON null, so the dumped text stays parseable.
  EXPECT_TRUE(state.json()["input"][3].is_null());
  EXPECT_TRUE(nlohmann::json::parse(dumped).is_object());
}

}  // namespace
}  // namespace vorlane
