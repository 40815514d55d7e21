#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/text.h"

namespace vorlane::platform::text {
namespace {

TEST(TextMatching, ContainsIgnoringCaseAndDiacritics) {
  struct Case {
    const char* haystack;
    const char* needle;
    bool contains;
  };
  const Case cases[] = {
      {"Waves Tune Real-Time (m)", "tune real", true},
      {"Équateur Deux", "equateur", true},
      {"Equator2", "ÉQUATOR", true},
      {"Zoë's Desk", "zoe", true},
      {"Straße", "STRASSE", true},
      {"Curves AQ", "Tune", false},
      {"Tune", "Tunes", false},
      {"anything", "", false},
      {"", "a", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(containsIgnoringCaseAndDiacritics(c.haystack, c.needle), c.contains) << c.haystack << " / " << c.needle;
}

TEST(TextMatching, LocalizedCaseInsensitiveOrdering) {
  EXPECT_EQ(compareLocalizedCaseInsensitive("apple", "APPLE"), 0);
  EXPECT_LT(compareLocalizedCaseInsensitive("apple", "Banana"), 0);
  EXPECT_GT(compareLocalizedCaseInsensitive("zebra", "Apple"), 0);
  EXPECT_NE(compareLocalizedCaseInsensitive("resume", "résumé"), 0) << "diacritics still count";
}

// ICU reads the locale's name from the environment once, on first use, so a process of
// its own starts with a name that ICU cannot read; the lists are then ordered the root
// locale's way.
TEST(TextOrderingDeathTest, ALocaleNameThatCannotBeReadOrdersByTheRootLocale) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const char* variable : {"LANG", "LC_ALL"})
    EXPECT_EXIT(
        {
          for (const char* name : {"LC_ALL", "LC_MESSAGES", "LC_COLLATE", "LANG"}) ::unsetenv(name);
          ::setenv(variable, "aaaaaaaaaaaa", 1);
          const bool rootOrder = compareLocalizedCaseInsensitive("apple", "Banana") < 0 &&
                                 compareLocalizedCaseInsensitive("apple", "APPLE") == 0 &&
                                 compareLocalizedStandard("glass", "Warm Strings") < 0 &&
                                 compareLocalizedStandard("Track 2", "Track 10") < 0;
          std::exit(rootOrder ? 0 : 3);
        },
        ::testing::ExitedWithCode(0), "")
        << variable;
}

TEST(TextMatching, StandardOrderingComparesDigitRunsAsNumbers) {
  EXPECT_LT(compareLocalizedStandard("Track 2", "Track 10"), 0);
  EXPECT_GT(compareLocalizedStandard("Track 10", "Track 9"), 0);
  EXPECT_LT(compareLocalizedStandard("a", "B"), 0);
  EXPECT_EQ(compareLocalizedStandard("Take 7", "Take 7"), 0);
}

TEST(TextMatching, FullLowercasing) {
  EXPECT_EQ(lowercased("ÉQUATOR 2"), "équator 2");
  EXPECT_EQ(lowercased("Ὀδυσσεύς"), "ὀδυσσεύς");
  EXPECT_EQ(lowercased("İ"), "i\xCC\x87");
  EXPECT_EQ(lowercased(""), "");
}

TEST(TextJoining, SeparatesAndStopsAtTheLimit) {
  const std::vector<std::string> three = {"Tune 1", "Tune 2", "Tune 3"};
  EXPECT_EQ(joined(three, ", "), "Tune 1, Tune 2, Tune 3");
  EXPECT_EQ(joined(three, " ", 2), "Tune 1 Tune 2");
  EXPECT_EQ(joined(three, ", ", 0), "");
  EXPECT_EQ(joined({}, ", "), "");
  EXPECT_EQ(joined({"", "x"}, ", "), ", x") << "an empty item still takes its separator";
}

// Each rule accepts what its callers have always accepted; where they differ, the
// difference is what sets them apart.
TEST(TextMatching, TheThreeCaseRules) {
  struct Case {
    const char* a;
    const char* b;
    bool caseFolded;  // equalCaseFolded(a, b)
    bool lowercased;  // equalLowercased(a, b)
    bool contains;    // containsLowercased(a, b)
  };
  const Case cases[] = {
      {"Scale Type", "scale type", true, true, true},
      {"ÉQUATOR", "équator", true, true, true},
      {"Straße", "STRASSE", true, false, false},    // folding spells ß as ss
      {"ς", "σ", true, false, false},                // final sigma folds to sigma
      {"\u212A", "k", true, true, true},             // the Kelvin sign
      {"İ", "i", false, false, true},                // "i" and a combining dot
      {"Correction On/Off", "correction", false, false, true},
      {"Waves Tune Real-Time", "TUNE", false, false, true},
      {"Tune", "Tunes", false, false, false},
      {"Major", "Minor", false, false, false},
      {"anything", "", false, false, true},          // an empty needle is found anywhere
      {"", "", true, true, true},
      {"\xFF", "\xFE", true, true, true},            // invalid bytes count as U+FFFD
  };
  for (const Case& c : cases) {
    EXPECT_EQ(equalCaseFolded(c.a, c.b), c.caseFolded) << c.a << " / " << c.b;
    EXPECT_EQ(equalCaseFolded(c.b, c.a), c.caseFolded) << c.b << " / " << c.a;
    EXPECT_EQ(equalLowercased(c.a, c.b), c.lowercased) << c.a << " / " << c.b;
    EXPECT_EQ(equalLowercased(c.b, c.a), c.lowercased) << c.b << " / " << c.a;
    EXPECT_EQ(containsLowercased(c.a, c.b), c.contains) << c.a << " / " << c.b;
  }
}

TEST(TextMatching, CaseMappingOfAsciiAndBeyond) {
  struct Case {
    std::string text, lower, upper;
  };
  const Case cases[] = {
      {"Content-Length", "content-length", "CONTENT-LENGTH"},
      {"get /Key 1.1", "get /key 1.1", "GET /KEY 1.1"},
      {"straße", "straße", "STRASSE"},
      {"ÉQUATOR 2", "équator 2", "ÉQUATOR 2"},
      {"\u01C5", "\u01C6", "\u01C4"},                    // a title-case letter
      {"a\xFF", "a\xEF\xBF\xBD", "A\xEF\xBF\xBD"},    // an invalid byte becomes U+FFFD
      {std::string("a\0B", 3), std::string("a\0b", 3), std::string("A\0B", 3)},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(lowercased(c.text), c.lower) << c.text;
    EXPECT_EQ(uppercased(c.text), c.upper) << c.text;
  }
}

TEST(TextUtf8, StrictValidation) {
  struct Case {
    std::string bytes;
    bool valid;
  };
  const Case cases[] = {
      {"", true},
      {"plain ASCII", true},
      {std::string("a\0b", 3), true},     // NUL is a character
      {"\xC3\xA9", true},                 // é
      {"\xE2\x82\xAC", true},             // €
      {"\xEF\xBF\xBE", true},             // U+FFFE: a noncharacter, still UTF-8
      {"\xF0\x9D\x84\x9E", true},         // 𝄞
      {"\xF4\x8F\xBF\xBF", true},         // U+10FFFF
      {"\xC0\x80", false},                // NUL, overlong
      {"\xC1\xBF", false},                // overlong two bytes
      {"\xE0\x9F\xBF", false},            // overlong three bytes
      {"\xF0\x8F\xBF\xBF", false},        // overlong four bytes
      {"\xED\xA0\x80", false},            // a surrogate
      {"\xED\xBF\xBF", false},            // a surrogate
      {"\xF4\x90\x80\x80", false},        // past U+10FFFF
      {"\xF5\x80\x80\x80", false},        // a lead byte past U+10FFFF
      {"\xFF", false},
      {"\x80", false},                    // a continuation byte alone
      {"abc\xC3", false},                 // cut short at the end
      {"\xE2\x82", false},
      {"\xC3" "A", false},                // a continuation byte missing
      {"\xE2\x82\xAC\xE2\x82", false},    // a good character, then a cut one
  };
  for (const Case& c : cases) EXPECT_EQ(isValidUtf8(c.bytes), c.valid) << ::testing::PrintToString(c.bytes);
}

TEST(TextUtf8, LenientDecodingNeverFails) {
  struct Case {
    std::string bytes;
    std::u32string codePoints;
  };
  const Case cases[] = {
      {"", U""},
      {"C#m", U"C#m"},
      {"B\xE2\x99\xAD", U"B\u266D"},                          // B♭
      {"\xFF", U"\uFFFD"},
      {"A\x80" "B", U"A\uFFFDB"},                             // a stray continuation byte
      {"\xC3", U"\uFFFD"},                                    // cut short
      {"\xE2\x99" "A", U"\uFFFD\uFFFDA"},                     // each byte of a broken sequence
      {"\xED\xA0\x80", std::u32string{0xD800}},               // a surrogate reads as its value
      {"\xF5\x80\x80\x80", std::u32string{0x140000}},         // so does a value past U+10FFFF
      {"\xF8\x88\x80\x80\x80", U"\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD"},  // no five-byte sequences
  };
  for (const Case& c : cases)
    EXPECT_EQ(lenientCodePoints(c.bytes), c.codePoints) << ::testing::PrintToString(c.bytes);
}

// What the log writes for a text from outside: every control character (C0, DEL, C1)
// and the line and paragraph separators become one "?" each, whole; everything else,
// bytes that spell no character too, stays as it is.
TEST(TextForTheLog, ControlCharactersAndLineSeparatorsBecomeOneQuestionMarkEach) {
  struct Case {
    std::string text;
    std::string logged;
  };
  const Case cases[] = {
      {"Bb\nforged", "Bb?forged"},
      {"\x1b[2J\t\r\x7f", "?[2J???"},
      {std::string("a\0b", 3), "a?b"},
      {"a\xC2\x85" "b", "a?b"},                       // U+0085 NEL
      {"\xC2\x9B" "2J", "?2J"},                         // U+009B CSI
      {"\xC2\x80\xC2\x9F", "??"},                     // the first and last of C1
      {"x\xE2\x80\xA8y\xE2\x80\xA9z", "x?y?z"},       // U+2028, U+2029
      {"\xC2\xA0\xC2\xA9\xE2\x80\xA7\xE2\x80\xAA", "\xC2\xA0\xC2\xA9\xE2\x80\xA7\xE2\x80\xAA"},  // beside them: kept
      {"Zo\xC3\xAB \xE2\x99\xAD \xF0\x9D\x84\x9E", "Zo\xC3\xAB \xE2\x99\xAD \xF0\x9D\x84\x9E"},
      {"\x85\xC2" "A\xE2\x80", "\x85\xC2" "A\xE2\x80"},          // no character: as it is
  };
  for (const Case& c : cases)
    EXPECT_EQ(withoutControlCharacters(c.text), c.logged) << ::testing::PrintToString(c.text);
}

}  // namespace
}  // namespace vorlane::platform::text
