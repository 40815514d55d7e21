#include <gtest/gtest.h>

#include <limits>

#include "platform/format.h"
#include "platform/log.h"

using vorlane::LogCapture;
using vorlane::LogLevel;
using vorlane::Log;
using vorlane::platform::format;

TEST(Format, DropsPrivacyMarksAndTakesTexts) {
  struct Case {
    std::string got, want;
  };
  const std::string name = "Sim Console";
  const Case cases[] = {
      {format("wrote default config to %{public}s", std::string("/tmp/c.json")), "wrote default config to /tmp/c.json"},
      {format("%{public}s render stalled at %llu cycles — rebuilding", name, 42ULL),
       "Sim Console render stalled at 42 cycles — rebuilding"},
      {format("migrated legacy routes/pad config into %ld chains", 3L), "migrated legacy routes/pad config into 3 chains"},
      {format("%@: %@", std::string_view("a"), "b"), "a: b"},
      {format("100%% %{private}d", 5), "100% 5"},
      {format("%5.1f dB", -6.02), " -6.0 dB"},
      // A NaN, whichever its sign bit, prints as "nan"; infinities keep their sign.
      {format("%8.2f Hz", -std::numeric_limits<double>::quiet_NaN()), "     nan Hz"},
      {format("%.1f|%g", std::numeric_limits<double>::quiet_NaN(), -std::numeric_limits<float>::quiet_NaN()),
       "nan|nan"},
      {format("%.1f dBFS", -std::numeric_limits<double>::infinity()), "-inf dBFS"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

// Text widths count what a reader sees as one character, so columns of names with
// accents, symbols or combining marks still line up; a longer text is never cut.
TEST(Format, TextWidthsPadByCharactersAndNeverCut) {
  struct Case {
    std::string got, want;
  };
  const Case cases[] = {
      {format("[%-6@]", std::string("ab")), "[ab    ]"},
      {format("[%6@]", "ab"), "[    ab]"},
      {format("[%-6@]", std::string("Équa")), "[Équa  ]"},             // two-byte letter
      {format("[%-6@]", std::string("E\u0301qua")), "[E\u0301qua  ]"},  // e + combining acute
      {format("[%-4@]", std::string("→●✗")), "[→●✗ ]"},                // three-byte symbols
      {format("[%-3@]", std::string("toolong")), "[toolong]"},
      {format("%-3d|%-4@|%5.1f|%@", 7, std::string_view("x"), 2.5, "end"), "7  |x   |  2.5|end"},
      {format("%{public}-5@|", std::string("ü")), "ü    |"},
      {format("%*d|%-3@|", 4, 9, "é"), "   9|é  |"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(Log, CaptureKeepsCategoryLevelAndText) {
  LogCapture capture;
  Log::config().fault("config decode failed — starting from defaults");
  Log::engine().notice("%{public}s started", std::string("dev"));
  auto lines = capture.lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].category, "Config");
  EXPECT_EQ(lines[0].level, LogLevel::Fault);
  EXPECT_EQ(lines[1].category, "Engine");
  EXPECT_EQ(lines[1].text, "dev started");
  EXPECT_TRUE(capture.contains("dev started"));
}

// A text argument cannot add a line of its own, nor steer a terminal: each control
// character in it becomes "?", whatever the argument's type; numbers and the line's
// own text stay as they are.
TEST(Log, TextArgumentsLoseTheirControlCharacters) {
  LogCapture capture;
  const std::string forged = "Bb\nforged: line";
  const std::string_view escape = "\x1b[2Jgone";
  const char* tab = "a\tb\rc";
  char deleted[] = "x\x7fy\x01z";
  Log::engine().notice("key %{public}s → %ld instance(s): %{public}s", forged, 2L, std::string_view("A: Bb, B: Bb"));
  Log::engine().notice("%@|%s|%s|%d", escape, tab, deleted, 7);
  Log::config().error("%{public}-6@|", std::string("é\n"));
  EXPECT_EQ(capture.texts(), (std::vector<std::string>{"key Bb?forged: line → 2 instance(s): A: Bb, B: Bb",
                                                       "?[2Jgone|a?b?c|x?y?z|7", "é?    |"}));
}
