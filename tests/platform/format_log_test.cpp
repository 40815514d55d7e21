#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <limits>
#include <optional>

#include "platform/clock.h"
#include "platform/format.h"
#include "platform/log.h"

using vorlane::LogCapture;
using vorlane::Logger;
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

// However long a text argument is (a paired client's key, a URL, a name), it is
// logged cut to its first `kMaxTextBytes` and "…", never inside a character; each
// argument is cut on its own, so what follows a long one still shows.
TEST(Log, LongTextArgumentsAreCutEachOnItsOwn) {
  constexpr size_t kMax = Logger::kMaxTextBytes;
  const std::string huge(1024 * 1024, 'k');
  const std::string cut = std::string(kMax, 'k') + "…";
  struct Case {
    std::string name, got, want;
  };
  LogCapture capture;
  Log::engine().notice("key %{public}s → %ld instance(s): %{public}s", huge, 1L, std::string("Lead: Bb"));
  Log::lifecycle().error("unknown URL %{public}s", huge.c_str());
  Log::engine().notice("%{public}s|%{public}s", std::string_view(huge), huge);
  Log::engine().notice("%{public}s", std::string(kMax - 2, 'x') + "é");
  Log::engine().notice("%{public}s", std::string(kMax - 1, 'x') + "é");
  Log::engine().notice("%{public}s", std::string(kMax - 2, 'x') + "\n\n\n");
  Log::engine().notice("%{public}s", std::string(kMax, 'x'));
  const auto texts = capture.texts();
  ASSERT_EQ(texts.size(), 7u);
  const Case cases[] = {
      {"a key of 1 MB", texts[0], "key " + cut + " → 1 instance(s): Lead: Bb"},
      {"a C string", texts[1], "unknown URL " + cut},
      {"two long texts", texts[2], cut + "|" + cut},
      {"a character that just fits", texts[3], std::string(kMax - 2, 'x') + "é"},
      {"a character across the cut", texts[4], std::string(kMax - 1, 'x') + "…"},
      {"line ends cut, then replaced", texts[5], std::string(kMax - 2, 'x') + "??…"},
      {"a text of exactly the bound", texts[6], std::string(kMax, 'x')},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.name;
}

namespace {

// Sets the time zone while alive, and puts the earlier one back.
class TimeZone {
 public:
  explicit TimeZone(const char* zone) {
    if (const char* was = std::getenv("TZ")) was_ = was;
    ::setenv("TZ", zone, 1);
    ::tzset();
  }
  ~TimeZone() {
    if (was_)
      ::setenv("TZ", was_->c_str(), 1);
    else
      ::unsetenv("TZ");
    ::tzset();
  }

 private:
  std::optional<std::string> was_;
};

}  // namespace

// Without a journal a line carries its own time: the local time to the millisecond.
TEST(Log, StandardErrorLinesBeginWithTheLocalTimeToTheMillisecond) {
  struct Case {
    const char* zone;
    std::chrono::milliseconds later;
    std::string want;
  };
  const Case cases[] = {
      {"UTC0", std::chrono::milliseconds(0), "2026-12-18 06:01:02.345 [com.quessa.agent:Engine] default: engine up"},
      {"<+0530>-5:30", std::chrono::milliseconds(0),
       "2026-12-18 11:31:02.345 [com.quessa.agent:Engine] default: engine up"},
      {"UTC0", std::chrono::milliseconds(700), "2026-12-18 06:01:03.045 [com.quessa.agent:Engine] default: engine up"},
      {"UTC0", std::chrono::milliseconds(57'655), "2026-12-18 06:02:00.000 [com.quessa.agent:Engine] default: engine up"},
  };
  for (const auto& c : cases) {
    TimeZone zone(c.zone);
    vorlane::platform::ManualClock clock(1797573662.345);  // 2026-12-18 06:01:02.345 UTC
    clock.advance(c.later);
    EXPECT_EQ(Log::engine().standardErrorLine(LogLevel::Default, "engine up", clock), c.want) << c.zone;
  }
  TimeZone zone("UTC0");
  vorlane::platform::ManualClock clock(1797573662.345);
  EXPECT_EQ(Log::config().standardErrorLine(LogLevel::Fault, "x", clock),
            "2026-12-18 06:01:02.345 [com.quessa.agent:Config] fault: x");
}

TEST(Log, StandardErrorLineOnTheSystemClockShowsNow) {
  auto& clock = vorlane::platform::Clock::system();
  const double before = clock.unixTime();
  const std::string line = Log::engine().standardErrorLine(LogLevel::Error, "x", clock);
  const double after = clock.unixTime();
  ASSERT_GT(line.size(), 24u);
  EXPECT_EQ(line.substr(23), " [com.quessa.agent:Engine] error: x");
  std::tm local{};
  const char* rest = ::strptime(line.c_str(), "%Y-%m-%d %H:%M:%S", &local);
  ASSERT_NE(rest, nullptr) << line;
  ASSERT_EQ(rest[0], '.') << line;
  local.tm_isdst = -1;
  const double shown = double(std::mktime(&local)) + std::atoi(rest + 1) / 1000.0;
  // Shown to the nearest millisecond.
  EXPECT_GE(shown, before - 0.001) << line;
  EXPECT_LE(shown, after + 0.001) << line;
}
