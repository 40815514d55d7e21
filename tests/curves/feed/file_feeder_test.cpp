/*
 * Tests FileFeeder, which decodes an audio file into 48 kHz mono samples of its first channel and
 * feeds them, looped, into a SampleRing at the pace of a clock. decode turns a path into samples
 * or a reason; make also builds the feeder and logs a single error line when decoding fails. pump,
 * given the clock's time, writes what is due in chunks, and fed and position report how far the
 * feed has got. Each test writes its files into a temporary home and drives a manual clock.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <mutex>
#include <vector>

#include "curves/curves_test_files.h"
#include "curves/feed/file_feeder.h"
#include "platform/log.h"
#include "support/temp_home.h"

namespace vorlane {
namespace {

using namespace curves_testing;
using namespace std::chrono_literals;

class FileFeederTest : public ::testing::Test {
 protected:
  testing::TempHome home;
  // Captures log lines so the tests can check the single error a failed make writes.
  LogCapture logs;
  platform::ManualClock clock;
  std::shared_ptr<SampleRing> ring = std::make_shared<SampleRing>();

  std::filesystem::path file(const std::string& name) { return home.path() / name; }
};

// Counts rising zero crossings per second of 48 kHz samples: the frequency of a tone.
double frequency(const std::vector<float>& s) {
  // Assumes 48 kHz: a 1000 Hz tone over 72000 samples (1.5 s) has about 1500 rising crossings, and
  // 1500 / 1.5 = 1000.
  int crossings = 0;
  for (size_t i = 1; i < s.size(); ++i)
    if (s[i - 1] < 0 && s[i] >= 0) ++crossings;
  return crossings / (double(s.size()) / 48000);
}

TEST_F(FileFeederTest, TenSecondsAt44kStereoLoopsAtRealTimePace) {
  const auto path = file("ten.wav");
  // Left carries the tone; right is a constant that must not leak into the feed.
  ASSERT_TRUE(writeWav(path, interleave(tone(10, 44100, 1000), 2, 0.9f), 44100, 2));
  auto feeder = FileFeeder::make(path, ring, clock);
  ASSERT_TRUE(feeder);
  // 10 s at 44.1 kHz, resampled to 48 kHz, is about 480000 samples.
  EXPECT_NEAR(double(feeder->samples().size()), 480000, 10);
  EXPECT_NEAR(frequency(feeder->samples()), 1000, 2);
  // The tone peaks at 0.5; any mix with the 0.9 right channel would rise above 0.6.
  EXPECT_LT(*std::max_element(feeder->samples().begin(), feeder->samples().end()), 0.6f) << "first channel only";

  // Draining the whole ring on every tick keeps it from filling, so every due sample can be fed.
  std::vector<float> drained(SampleRing::kCapacity);
  for (int tick = 0; tick < 25 * 50; ++tick) {  // 25 s of 20 ms ticks, the ring drained each time
    clock.advance(20ms);
    feeder->pump(clock.now());
    ring->read(drained.data(), drained.size());
  }
  // 25 s at 48 kHz is 1200000 samples due.
  EXPECT_EQ(feeder->fed(), 1200000);
  // 1200000 over a 480000-sample file is 2.5 passes, so the position sits halfway into the third
  // one.
  EXPECT_EQ(feeder->position(), 1200000 % feeder->samples().size()) << "wrapped twice";
}

TEST_F(FileFeederTest, FullRingPostponesAndCatchesUpLater) {
  const auto path = file("pink.wav");
  ASSERT_TRUE(writeWav(path, pinkNoise(2, 48000), 48000, 1));
  auto feeder = FileFeeder::make(path, ring, clock);
  ASSERT_TRUE(feeder);
  clock.advance(6s);  // more is due than the ring holds
  feeder->pump(clock.now());
  const double first = feeder->fed();
  EXPECT_EQ(double(ring->count()), first);
  // Chunks are written until one no longer fits, so the ring ends less than one chunk short of
  // full.
  EXPECT_GT(first, double(SampleRing::kCapacity - FileFeeder::kChunk));
  {
    // Holding the ring's mutex makes its write fail at once, as it would while a reader holds it.
    std::lock_guard busy(ring->mutex());
    feeder->pump(clock.now());
  }
  EXPECT_EQ(feeder->fed(), first) << "a busy ring: nothing fed, nothing lost";
  std::vector<float> sink(SampleRing::kCapacity);
  ring->read(sink.data(), sink.size());
  // After a full drain there is room for the rest of the 288000 samples due.
  feeder->pump(clock.now());
  EXPECT_EQ(feeder->fed(), 6 * 48000) << "the backlog is made up as soon as there is room";
  // The file is 2 s, 96000 samples, so the sample fed after the first 96000 is the file's first
  // again.
  EXPECT_EQ(sink[96000], feeder->samples()[0]) << "the file loops from its start";
}

TEST_F(FileFeederTest, OddRatesAndChannelCountsBecome48kMono) {
  struct Case {
    int rate, channels;
  };
  // Rates below and above 48 kHz and up to six channels, written as 16-bit PCM; only the first
  // channel carries the tone, the others a constant 0.25.
  for (const auto& c : std::vector<Case>{{8000, 1}, {192000, 1}, {22050, 6}, {96000, 2}}) {
    const auto path = file("odd-" + std::to_string(c.rate) + ".wav");
    ASSERT_TRUE(writeWav(path, interleave(tone(1.5, c.rate, 1000, 0.5f), c.channels, 0.25f), c.rate, c.channels,
                         true));
    std::string reason;
    const auto samples = FileFeeder::decode(path, reason);
    ASSERT_TRUE(samples) << c.rate << ": " << reason;
    // 1.5 s at 48 kHz is 72000 samples whatever the source rate.
    EXPECT_NEAR(double(samples->size()), 72000, 20) << c.rate;
    EXPECT_NEAR(frequency(*samples), 1000, 3) << c.rate;
  }
}

TEST_F(FileFeederTest, UnreadableFilesGiveNoFeederAndLogWhy) {
  // The cases: an empty file, plain text, a header with no frames, a header claiming rate 0 and a
  // header whose data is cut off; "missing.wav" is never written.
  writeBytes(file("empty.wav"), "");
  writeBytes(file("text.wav"), "this is not audio at all, just words\n");
  ASSERT_TRUE(writeWav(file("silent-header.wav"), {}, 48000, 1));
  writeWavWithRate(file("rate0.wav"), 0);
  // A valid header whose data stops after the header.
  ASSERT_TRUE(writeWav(file("full.wav"), tone(1, 48000, 440), 48000, 1, true));
  // Cut to the 44 header bytes, so no frame of data remains.
  std::filesystem::resize_file(file("full.wav"), 44);
  for (const char* name : {"missing.wav", "empty.wav", "text.wav", "silent-header.wav", "rate0.wav", "full.wav"}) {
    logs.clear();
    EXPECT_FALSE(FileFeeder::make(file(name), ring, clock)) << name;
    // Exactly one line per failure, at Error level, naming the file.
    ASSERT_EQ(logs.lines().size(), 1u) << name;
    EXPECT_NE(logs.lines()[0].text.find(std::string("curves: can't read ") + name + ": "), std::string::npos)
        << logs.lines()[0].text;
    EXPECT_EQ(logs.lines()[0].level, LogLevel::Error);
  }
}

// A folder given with a trailing slash has no file name: the log names it by its last
// non-empty component, as the job's failure does.
TEST_F(FileFeederTest, AFolderWithATrailingSlashIsLoggedByItsName) {
  std::filesystem::create_directory(file("takes"));
  // A path ending in a slash has an empty filename(), yet the log still names the folder "takes".
  EXPECT_FALSE(FileFeeder::make(home.path() / "takes/", ring, clock));
  ASSERT_EQ(logs.lines().size(), 1u);
  EXPECT_NE(logs.lines()[0].text.find("curves: can't read takes: "), std::string::npos) << logs.lines()[0].text;
}

// A FIFO with no writer would hold the decoder (and the main thread) for ever, and a
// device would feed it without end: only regular files are read, links followed.
TEST_F(FileFeederTest, AFifoADeviceOrAFolderIsRefusedAtOnce) {
  const auto fifo = file("fifo.wav");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const auto zeros = file("zeros.wav");
  std::filesystem::create_symlink("/dev/zero", zeros);
  const auto folder = file("folder.wav");
  std::filesystem::create_directory(folder);
  ASSERT_TRUE(writeWav(file("tone.wav"), tone(0.5, 48000, 440), 48000, 1));
  const auto linkToTone = file("link.wav");
  std::filesystem::create_symlink("tone.wav", linkToTone);

  // Each is refused with a reason of the form "<path>: is ..." instead of being read.
  for (const auto& path : {fifo, zeros, folder}) {
    std::string reason;
    EXPECT_FALSE(FileFeeder::decode(path, reason)) << path;
    EXPECT_NE(reason.find(path.string() + ": is "), std::string::npos) << reason;
  }
  std::string reason;
  // A symlink to a regular file is followed and decoded like the file itself.
  const auto samples = FileFeeder::decode(linkToTone, reason);
  ASSERT_TRUE(samples) << reason;
  // 0.5 s at 48 kHz.
  EXPECT_EQ(samples->size(), 24000u);
}

TEST_F(FileFeederTest, TruncatedFileKeepsWhatIsThere) {
  const auto path = file("cut.wav");
  ASSERT_TRUE(writeWav(path, tone(2, 48000, 440), 48000, 1, true));
  // 44 header bytes plus 48000 bytes of data, which at 2 bytes per mono frame is 24000 frames.
  std::filesystem::resize_file(path, 44 + 48000 * 2 / 2);  // half a second of 16-bit frames
  auto feeder = FileFeeder::make(path, ring, clock);
  ASSERT_TRUE(feeder);
  // The frames present are kept instead of the file failing.
  EXPECT_EQ(feeder->samples().size(), 24000u);
}

TEST_F(FileFeederTest, LongFileIsReadOnlyAsFarAsTheLimit) {
  const auto path = file("long.wav");
  // Ten seconds over the limit, so the cut is plain to see.
  const double seconds = FileFeeder::kMaxSeconds + 10;
  ASSERT_TRUE(writeWav(path, tone(seconds, 48000, 440, 0.3f), 48000, 1, true));
  std::string reason;
  const auto samples = FileFeeder::decode(path, reason);
  ASSERT_TRUE(samples) << reason;
  // Decoding stops at kMaxSeconds of 48 kHz samples rather than failing.
  EXPECT_EQ(samples->size(), size_t(FileFeeder::kMaxSeconds * 48000));
}

}  // namespace
}  // namespace vorlane
