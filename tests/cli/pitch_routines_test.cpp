/*
 * Tests the pitch helpers. Note names convert to frequencies and back, readings carry whole cents,
 * and an FFT pitch estimate works on float blocks. Also covered are the diagnostics' harmonic test
 * tone and the pull input that renders a sine. Every signal is generated and judged at 48 kHz.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "cli/pitch_routines.h"

namespace vorlane {
namespace {

constexpr double kRate = 48000;

// Amplitude 0.5. offset starts the wave that many samples in, so a later block can continue an
// earlier one's phase.
std::vector<float> sine(double hz, size_t n, size_t offset = 0) {
  std::vector<float> x(n);
  for (size_t i = 0; i < n; ++i) x[i] = float(0.5 * std::sin(2 * std::numbers::pi * hz * double(i + offset) / kRate));
  return x;
}

// Each expected value is A4 moved by whole semitones, e.g. C4 = 440·2^(-9/12) ≈ 261.626. Flats,
// lowercase letters, a missing octave or an octave outside 0 to 9 all fall back to 440.
TEST(PitchRoutines, FrequencyForNoteName) {
  const std::pair<const char*, double> cases[] = {
      {"C4", 261.626}, {"C0", 16.352}, {"B9", 15804.3}, {"A4", 440}, {"F#4", 369.994}, {"F4", 349.228},
      // Not note names this routine takes: 440.
      {"C10", 440}, {"C-1", 440}, {"Db4", 440}, {"Gb4", 440}, {"f#4", 440}, {"F#", 440}, {"", 440}, {"H4", 440},
  };
  // The values are given to three decimals or six significant digits.
  for (const auto& [name, hz] : cases) EXPECT_NEAR(frequencyForNoteName(name), hz, std::max(0.0005, hz * 5e-6)) << name;
}

// Cents come from the nearest note. For 360 Hz, 12·log2(360/369.994) ≈ -0.474 semitone, which
// reads as F#4 -47. A tone exactly halfway above A4 reads as A#4 -50, not A4 +50. Zero, negative
// and NaN read as "—".
TEST(PitchRoutines, NoteNameForFrequency) {
  const double halfAboveA4 = 440 * std::pow(2.0, 0.5 / 12);
  const std::pair<double, NoteReading> cases[] = {
      {440, {"A4", 0}},           {369.994, {"F#4", 0}}, {360, {"F#4", -47}}, {452, {"A4", 47}},
      {100, {"G2", 35}},          {261.626, {"C4", 0}},  {halfAboveA4, {"A#4", -50}},
      {16.352, {"C0", 0}},        {0, {"—", 0}},         {-5, {"—", 0}},      {std::nan(""), {"—", 0}},
  };
  for (const auto& [hz, want] : cases) EXPECT_EQ(noteNameForFrequency(hz), want) << hz;
}

// 8191 samples, one short of the 8192-sample block, give 0. Bin 63 is 63·48000/8192 ≈ 369.14 Hz,
// with a tolerance of about 0.29 Hz.
TEST(PitchRoutines, EstimateNeedsAFullBlockAndJudgesOnlyTheLastOne) {
  EXPECT_EQ(estimatePitchFFT(sine(440, 8191), kRate), 0);
  // Exactly on bin 63: that frequency within a small fraction of a bin.
  const double bin63 = 63 * kRate / 8192;
  EXPECT_NEAR(estimatePitchFFT(sine(bin63, 8192), kRate), bin63, 0.05 * kRate / 8192);
  // A tone that changes pitch is judged by its end.
  std::vector<float> x = sine(300, 20000);
  const std::vector<float> tail = sine(500, 8192);
  x.insert(x.end(), tail.begin(), tail.end());
  EXPECT_EQ(noteNameForFrequency(estimatePitchFFT(x, kRate)).name, "B4");
}

// Silence of full length gives NaN, unlike the 0 a too-short input gives.
TEST(PitchRoutines, SilenceReadsAsNoNote) {
  const double pitch = estimatePitchFFT(std::vector<float>(10000, 0.0f), kRate);
  EXPECT_TRUE(std::isnan(pitch));
  EXPECT_EQ(noteNameForFrequency(pitch), (NoteReading{"—", 0}));
}

TEST(PitchRoutines, HarmonicToneOfFSharp4EstimatesAsFSharp4) {
  const double step = 2 * std::numbers::pi * frequencyForNoteName("F#4") / kRate;
  // 143360 samples is 17.5 blocks of 8192, about 3 s.
  std::vector<float> x(143360);
  float peak = 0;
  for (size_t n = 0; n < x.size(); ++n) {
    x[n] = Diagnostics::harmonicSample(n, step);
    peak = std::max(peak, std::fabs(x[n]));
  }
  const NoteReading note = noteNameForFrequency(estimatePitchFFT(x, kRate));
  EXPECT_EQ(note.name, "F#4");
  EXPECT_LE(std::abs(note.cents), 3);
  EXPECT_NEAR(peak, 0.43, 0.02);
}

// Each pull of 8 frames fills 32 bytes (8 floats of 4 bytes). The second call continues where the
// first stopped: its sample j is sin((8+j)·step).
TEST(PitchRoutines, PullInputsFillTheirToneAndKeepItsPhase) {
  auto tone = ToneSource::at(440, kRate);
  const auto pull = Diagnostics::sinePullInput(tone);
  std::vector<float> storage(16, 9.0f);
  platform::au::AudioBuffer buffers[2] = {{1, 0, storage.data()}, {1, 0, nullptr}};
  platform::au::AudioBufferList list{2, buffers};
  platform::au::RenderActionFlags flags = 0;
  for (int call = 0; call < 2; ++call) {
    ASSERT_EQ(pull(flags, {}, 8, 0, list), platform::au::kNoErr);
    EXPECT_EQ(buffers[0].dataByteSize, 32u);
    for (int j = 0; j < 8; ++j)
      EXPECT_FLOAT_EQ(storage[size_t(j)], float(0.5 * std::sin((call * 8 + j) * tone->step))) << call << j;
  }
  EXPECT_DOUBLE_EQ(tone->phase, 16 * tone->step);
  EXPECT_EQ(buffers[1].data, nullptr);  // left alone
  EXPECT_EQ(buffers[1].dataByteSize, 0u);
  EXPECT_EQ(storage[8], 9.0f);  // nothing beyond the frames asked for
}

}  // namespace
}  // namespace vorlane
