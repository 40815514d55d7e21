#include "platform/sim/au/au_pitch_shifter.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace vorlane::platform::sim {
namespace {
constexpr double kMinGrainSeconds = 0.02;  // half a grain spans at least this long
constexpr double kBaseDelay = 3;           // keeps the cubic read behind the newest sample
constexpr double kParkRatio = 0.0005;      // closer to 1 than this: settle on one head
}  // namespace

void PitchShifter::prepare(uint32_t channels, double sampleRate) {
  channels_ = channels;
  sampleRate_ = sampleRate;
  size_ = 1;
  while (double(size_) < sampleRate * 0.25) size_ <<= 1;
  mask_ = size_ - 1;
  ring_.assign(size_t(channels) * size_, 0.0f);
  glide_ = 1.0 - std::exp(-1.0 / (0.01 * sampleRate));  // about 10 ms to reach a new ratio
  reset();
}

void PitchShifter::reset() {
  std::fill(ring_.begin(), ring_.end(), 0.0f);
  write_ = 0;
  phase_ = 0.5;  // head A alone, at half a grain
  grain_ = nextGrain_ = grainFor(sampleRate_ / 200.0);
  ratio_ = 1;
}

double PitchShifter::grainFor(double period) const {
  const double half = kMinGrainSeconds * sampleRate_;
  const double periods = std::max(1.0, std::ceil(half / period));
  // Twice a whole number of periods, within what the ring can hold.
  return std::min(2.0 * periods * period, double(size_) / 2 - 8);
}

void PitchShifter::setPeriod(double periodSamples) {
  if (periodSamples >= 2 && std::isfinite(periodSamples)) nextGrain_ = grainFor(periodSamples);
}

float PitchShifter::read(const float* ring, double delay) const {
  // Cubic (Catmull-Rom) interpolation at `delay` samples behind the newest one.
  const double pos = double(write_ - 1 + size_) - delay;
  const double base = std::floor(pos);
  const float t = float(pos - base);
  const size_t i = size_t(base);
  const float a = ring[(i - 1) & mask_], b = ring[i & mask_], c = ring[(i + 1) & mask_], d = ring[(i + 2) & mask_];
  return b + 0.5f * t * (c - a + t * (2 * a - 5 * b + 4 * c - d + t * (3 * (b - c) + d - a)));
}

void PitchShifter::process(const float* const* in, float* const* out, uint32_t channels, uint32_t frames,
                           double ratio) {
  channels = std::min(channels, channels_);
  for (uint32_t n = 0; n < frames; ++n) {
    for (uint32_t c = 0; c < channels; ++c) ring_[c * size_ + (write_ & mask_)] = in[c][n];
    ++write_;

    ratio_ += (ratio - ratio_) * glide_;
    double step = (1.0 - ratio_) / grain_;
    if (std::abs(1.0 - ratio_) < kParkRatio) {
      // No shift: drift to the nearest point where one head plays alone, so a steady
      // voice is not heard twice (a comb filter).
      const double target = phase_ < 0.25 ? 0.0 : phase_ < 0.75 ? 0.5 : 1.0;
      step = std::clamp(target - phase_, -kParkRatio / grain_, kParkRatio / grain_);
    }
    const double dA = kBaseDelay + phase_ * grain_;
    double phaseB = phase_ + 0.5;
    if (phaseB >= 1) phaseB -= 1;
    const double dB = kBaseDelay + phaseB * grain_;
    const double s = std::sin(std::numbers::pi * phase_);
    const float gA = float(s * s), gB = 1.0f - gA;
    for (uint32_t c = 0; c < channels; ++c) {
      const float* ring = ring_.data() + size_t(c) * size_;
      out[c][n] = gA * read(ring, dA) + gB * read(ring, dB);
    }

    phase_ += step;
    // Head A turns over where its gain is zero; the grain changes only then.
    if (phase_ >= 1.0 || phase_ < 0.0) {
      phase_ -= std::floor(phase_);
      grain_ = nextGrain_;
    }
  }
}

}  // namespace vorlane::platform::sim
