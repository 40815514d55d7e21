/*
 * Three parameterised suites cover TuneKey. parse reads a key name into a root spelling and a
 * minor flag. pitchClass turns a note name into a number from 0 to 11. resolve matches a key
 * against a unit's own lists of root and scale names, giving each match's index and spelling
 * there. An empty optional in any expectation means the input is refused.
 */
#include "model/keys/tune_key.h"

#include <gtest/gtest.h>

namespace vorlane {
namespace {

struct ParseCase {
  const char* text;
  std::optional<TuneKey::Parsed> expected;
};

// One parse case is run for each value in the Cases list below.
class TuneKeyParse : public testing::TestWithParam<ParseCase> {};

TEST_P(TuneKeyParse, ReadsRootAndMode) {
  EXPECT_EQ(TuneKey::parse(GetParam().text), GetParam().expected) << GetParam().text;
}

// The cases expect surrounding spaces, tabs, newlines and no-break spaces to be trimmed, and the
// Unicode flat and sharp signs to become "b" and "#". Accidentals are kept as written, so "Cb",
// "B#" and "C##" are not respelled. A rest beginning with "maj" reads as major and one beginning
// with "m" reads as minor. A text that starts without a letter A to G is refused, as are "H",
// blank text, an accented letter and a lone 0xFF byte, which is never valid UTF-8.
INSTANTIATE_TEST_SUITE_P(
    Cases, TuneKeyParse,
    testing::Values(ParseCase{"Bb", TuneKey::Parsed{"Bb", false}}, ParseCase{"f#m", TuneKey::Parsed{"F#", true}},
                    ParseCase{"  C# minor \n", TuneKey::Parsed{"C#", true}},
                    ParseCase{"Am", TuneKey::Parsed{"A", true}}, ParseCase{"C major", TuneKey::Parsed{"C", false}},
                    ParseCase{"Cmaj7", TuneKey::Parsed{"C", false}},
                    // The rest is lower-cased before the test.
                    ParseCase{"CM", TuneKey::Parsed{"C", true}},
                    ParseCase{"C mixolydian", TuneKey::Parsed{"C", true}},
                    ParseCase{"C\tMAJOR", TuneKey::Parsed{"C", false}},
                    // First letter upper-cased; only a lower-case b is a flat.
                    ParseCase{"bb", TuneKey::Parsed{"Bb", false}}, ParseCase{"BB", TuneKey::Parsed{"B", false}},
                    ParseCase{"E\u266Dm", TuneKey::Parsed{"Eb", true}},
                    ParseCase{"F\u266F", TuneKey::Parsed{"F#", false}},
                    ParseCase{"Cb", TuneKey::Parsed{"Cb", false}}, ParseCase{"B#", TuneKey::Parsed{"B#", false}},
                    ParseCase{"C##", TuneKey::Parsed{"C##", false}},
                    ParseCase{"\u00A0G\u00A0", TuneKey::Parsed{"G", false}},
                    ParseCase{"H", std::nullopt}, ParseCase{"#C", std::nullopt}, ParseCase{"", std::nullopt},
                    ParseCase{"   ", std::nullopt}, ParseCase{"nonsense", std::nullopt},
                    ParseCase{"\u00C9m", std::nullopt}, ParseCase{"\xff", std::nullopt}));

struct PitchCase {
  const char* name;
  std::optional<int> expected;
};

class TuneKeyPitchClass : public testing::TestWithParam<PitchCase> {};

// Every '#' or sharp sign counts +1 and every flat counts -1, wrapping into 0 to 11.
TEST_P(TuneKeyPitchClass, CountsEveryAccidental) {
  EXPECT_EQ(TuneKey::pitchClass(GetParam().name), GetParam().expected) << GetParam().name;
}

// Traces: "Cb" is 0-1, wrapping to 11. "C#/Db" is C plus one sharp less one flat, so 0. "bb" is B
// (11) less one, so 10. "G# (Ab)" stays 7.
INSTANTIATE_TEST_SUITE_P(Cases, TuneKeyPitchClass,
                         testing::Values(PitchCase{"C", 0}, PitchCase{"D", 2}, PitchCase{"E", 4}, PitchCase{"F", 5},
                                         PitchCase{"G", 7}, PitchCase{"A", 9}, PitchCase{"B", 11},
                                         PitchCase{"Cb", 11}, PitchCase{"B#", 0}, PitchCase{"C#/Db", 0},
                                         PitchCase{"c\u266F", 1}, PitchCase{"E\u266D", 3}, PitchCase{"bb", 10},
                                         PitchCase{"Fb", 4}, PitchCase{"G# (Ab)", 7}, PitchCase{"", std::nullopt},
                                         PitchCase{"H", std::nullopt}, PitchCase{"#", std::nullopt}));

// Twelve roots indexed by pitch class and spelled with the sharp sign, so with this list a
// resolved root index equals its pitch class.
const std::vector<std::string> kSharpSignRoots{"C", "C\u266F", "D", "D\u266F", "E", "F",
                                               "F\u266F", "G", "G\u266F", "A", "A\u266F", "B"};

// roots and scales stand for the names a unit offers, in the unit's order; the resolved indices
// point into these lists.
struct ResolveCase {
  const char* key;
  std::vector<std::string> roots;
  std::vector<std::string> scales;
  std::optional<TuneKey::Resolved> expected;
};

class TuneKeyResolve : public testing::TestWithParam<ResolveCase> {};

TEST_P(TuneKeyResolve, MatchesTheUnitsSpelling) {
  const auto& c = GetParam();
  EXPECT_EQ(TuneKey::resolve(c.key, c.roots, c.scales), c.expected) << c.key;
}

// Builds an expected Resolved in field order: root index, root name, scale index, scale name,
// minor flag.
TuneKey::Resolved key(float root, std::string rootName, std::optional<float> scale,
                      std::optional<std::string> scaleName, bool minor) {
  return {root, std::move(rootName), scale, std::move(scaleName), minor};
}

// A key resolves to the list entry that matches by name, ignoring case, before any entry that
// merely shares its pitch class. So "C#" takes index 1 in {"Db","C#"}. A minor key prefers
// "Minor", then "Natural Minor" even when "Aeolian" is listed first. A major key falls back to
// "Ionian". With no fitting scale, the root still resolves and the scale stays empty. The result
// is empty when there are no roots, when the key cannot be parsed, or when no root matches.
INSTANTIATE_TEST_SUITE_P(
    Cases, TuneKeyResolve,
    testing::Values(
        ResolveCase{"Db", kSharpSignRoots, {}, key(1, "C\u266F", std::nullopt, std::nullopt, false)},
        ResolveCase{"c", kSharpSignRoots, {}, key(0, "C", std::nullopt, std::nullopt, false)},
        ResolveCase{"Fb", kSharpSignRoots, {}, key(4, "E", std::nullopt, std::nullopt, false)},
        ResolveCase{"B#m", kSharpSignRoots, {}, key(0, "C", std::nullopt, std::nullopt, true)},
        // By name before pitch class, wherever the name sits.
        ResolveCase{"C#", {"Db", "C#"}, {}, key(1, "C#", std::nullopt, std::nullopt, false)},
        ResolveCase{"c#", {"Db", "C#"}, {}, key(1, "C#", std::nullopt, std::nullopt, false)},
        ResolveCase{"Am", kSharpSignRoots, {"Major", "Minor", "Dorian"}, key(9, "A", 1, "Minor", true)},
        ResolveCase{"Am", kSharpSignRoots, {"Major", "Aeolian", "Natural Minor"},
                    key(9, "A", 2, "Natural Minor", true)},
        ResolveCase{"Bm", kSharpSignRoots, {"MAJOR", "minor"}, key(11, "B", 1, "minor", true)},
        ResolveCase{"G", kSharpSignRoots, {"Chromatic", "Ionian"}, key(7, "G", 1, "Ionian", false)},
        ResolveCase{"G", kSharpSignRoots, {"Chromatic", "Dorian"}, key(7, "G", std::nullopt, std::nullopt, false)},
        ResolveCase{"Am", kSharpSignRoots, {}, key(9, "A", std::nullopt, std::nullopt, true)},
        ResolveCase{"Am", {}, {"Minor"}, std::nullopt},
        ResolveCase{"nonsense", kSharpSignRoots, {"Major"}, std::nullopt},
        ResolveCase{"F#", {"C", "D", "E"}, {"Major"}, std::nullopt}));

}  // namespace
}  // namespace vorlane
