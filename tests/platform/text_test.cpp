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

}  // namespace
}  // namespace vorlane::platform::text
