/*
 * Provides the self-tests' pitch arithmetic. Note names map to and from frequencies through MIDI
 * note numbers. A pitch estimate takes an 8192-point spectrum of the last samples and refines its
 * peak. Pull-input callables fill a unit's buffers with a sine or harmonic tone; a shared
 * ToneSource carries the phase, so consecutive pulls continue one waveform.
 */
#include "cli/pitch_routines.h"

#include <array>
#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

#include "platform/dsp/real_fft.h"

namespace vorlane {
namespace {

constexpr std::array<const char*, 12> kNoteNames{"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};
constexpr size_t kFFTSize = 8192;

// The periodic Hann window divides by N rather than N − 1. It is computed once and kept in a
// function-local static by estimatePitchFFT.
std::vector<float> hannWindow() {
  std::vector<float> w(kFFTSize);
  for (size_t i = 0; i < kFFTSize; ++i)
    w[i] = float(0.5 * (1 - std::cos(2 * std::numbers::pi * double(i) / double(kFFTSize))));
  return w;
}

// Every buffer in the list gets the same samples from the same starting phase, so the channels
// stay in step. The phase advances once per call, after all buffers are filled, so the next call
// continues exactly where this one ended.
platform::au::PullInputBlock pullInput(std::shared_ptr<ToneSource> tone, float (*value)(double)) {
  return [tone = std::move(tone), value](platform::au::RenderActionFlags&, const platform::au::AudioTimeStamp&,
                                         uint32_t frames, int64_t, platform::au::AudioBufferList& list) {
    for (uint32_t b = 0; b < list.numberBuffers; ++b) {
      platform::au::AudioBuffer& buffer = list[b];
      if (!buffer.data) continue;
      for (uint32_t j = 0; j < frames; ++j) buffer.data[j] = value(tone->phase + double(j) * tone->step);
      buffer.dataByteSize = frames * uint32_t(sizeof(float));
    }
    tone->phase += double(frames) * tone->step;
    return platform::au::kNoErr;
  };
}

}  // namespace

// The last character is the octave digit and the rest must match a name exactly. midi = 12 ×
// (octave + 1) + index, so F#4 gives 12 × 5 + 6 = 66, and 440 × 2^(−3/12) ≈ 369.99 Hz. "Gb4" and
// "f#4" fall back to 440.
double frequencyForNoteName(std::string_view name) {
  if (name.empty()) return 440;
  const char octave = name.back();
  if (octave < '0' || octave > '9') return 440;
  const std::string_view note = name.substr(0, name.size() - 1);
  for (size_t index = 0; index < kNoteNames.size(); ++index) {
    if (note != kNoteNames[index]) continue;
    const int midi = 12 * ((octave - '0') + 1) + int(index);
    return 440 * std::pow(2.0, double(midi - 69) / 12);
  }
  return 440;
}

NoteReading noteNameForFrequency(double hz) {
  if (!(hz > 0)) return {"—", 0};
  // Fractional MIDI number: 369.99 Hz gives x ≈ 66.00, which names F#4 at 0 cents. 452 Hz gives x
  // ≈ 69.47, which rounds to A4 at +47 cents.
  const double x = 12 * std::log2(hz / 440) + 69;
  const double m = std::round(x);  // halves away from zero
  const int cents = int(std::round((x - m) * 100));
  const long midi = long(m);
  // Adding 12 before the second modulo keeps the pitch class in 0…11 for negative note numbers.
  const long pitchClass = ((midi % 12) + 12) % 12;
  const long octave = midi / 12 - 1;  // integer division, as the note numbers count
  return {std::string(kNoteNames[size_t(pitchClass)]) + std::to_string(octave), cents};
}

double estimatePitchFFT(std::span<const float> samples, double sampleRate) {
  if (samples.size() < kFFTSize) return 0;
  static const std::vector<float> window = hannWindow();
  const std::span<const float> last = samples.last(kFFTSize);
  std::vector<float> windowed(kFFTSize);
  for (size_t i = 0; i < kFFTSize; ++i) windowed[i] = last[i] * window[i];

  platform::dsp::RealFFT fft(kFFTSize);
  std::vector<float> power(fft.bins());
  fft.powerSpectrum(windowed, power);

  // Candidate bins run from 3 to 4095, and bins 0–2 are only the starting guess. With 48 kHz and
  // 8192 points each bin is about 5.86 Hz, so F#4 sits near bin 63.
  const size_t top = kFFTSize / 2 - 1;  // 4095: bin 4096 (Nyquist) is never searched
  size_t b = 3;
  for (size_t k = 4; k <= top; ++k)
    if (power[k] > power[b]) b = k;
  // A peak in the top bin has no upper neighbour to interpolate with, so 0 is returned.
  if (b == top) return 0;
  constexpr float kEpsilon = std::numeric_limits<float>::min();  // 2^-126
  const double a = std::log(std::max(power[b - 1], kEpsilon));
  const double c = std::log(std::max(power[b], kEpsilon));
  const double g = std::log(std::max(power[b + 1], kEpsilon));
  // d is the vertex offset, in bins, of the parabola through the three log powers. In silence all
  // three equal log(2^−126), so the division is 0/0 and yields NaN.
  const double d = 0.5 * (a - g) / (a - 2 * c + g);
  return sampleRate * (double(b) + d) / double(kFFTSize);
}

// Only step is set. The phase starts at 0 from the struct's default.
std::shared_ptr<ToneSource> ToneSource::at(double hz, double sampleRate) {
  auto tone = std::make_shared<ToneSource>();
  tone->step = 2 * std::numbers::pi * hz / sampleRate;
  return tone;
}

namespace Diagnostics {

float harmonicValue(double phase) {
  double sum = 0;
  // Twelve partials with amplitude 1/k, scaled by 0.25, give a tone rich in harmonics whose
  // fundamental is the wanted note.
  for (int k = 1; k <= 12; ++k) sum += std::sin(k * phase) / k;
  return float(0.25 * sum);
}

float harmonicSample(uint64_t frame, double step) { return harmonicValue(double(frame) * step); }

float sineValue(double phase) { return float(0.5 * std::sin(phase)); }

platform::au::PullInputBlock sinePullInput(std::shared_ptr<ToneSource> tone) {
  return pullInput(std::move(tone), sineValue);
}

platform::au::PullInputBlock harmonicPullInput(std::shared_ptr<ToneSource> tone) {
  return pullInput(std::move(tone), harmonicValue);
}

}  // namespace Diagnostics
}  // namespace vorlane
