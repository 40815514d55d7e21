/*
 * Generates a simulated input channel's samples from its current Signal: a sine or harmonic tone
 * with a running phase, seeded xorshift noise, pushed samples read in order, or silence. set, push
 * and generate all take the source's mutex, since one source is shared by a device and its
 * aggregates.
 */
#include "platform/sim/audio/device_signal.h"

#include <cmath>
#include <numbers>

namespace vorlane::platform::sim {

void SignalSource::set(Signal signal) {
  std::lock_guard g(mutex_);
  signal_ = signal;
  phase_ = 0;
  // A zero seed becomes 1, because xorshift from state 0 stays 0.
  if (auto* n = std::get_if<Noise>(&signal_)) noiseState_ = n->seed ? n->seed : 1;
  pushed_.clear();
  pushedRead_ = 0;
}

void SignalSource::push(const std::vector<float>& samples) {
  std::lock_guard g(mutex_);
  // Pushing into a source that carried another signal switches it to Pushed and drops old samples.
  if (!std::holds_alternative<Pushed>(signal_)) {
    signal_ = Pushed{};
    pushed_.clear();
    pushedRead_ = 0;
  }
  // The list is trimmed only once fully read, so samples pushed while some remain are appended
  // after them.
  if (pushedRead_ == pushed_.size()) {
    pushed_.clear();
    pushedRead_ = 0;
  }
  pushed_.insert(pushed_.end(), samples.begin(), samples.end());
}

void SignalSource::generate(float* out, uint32_t frames, uint32_t stride, double sampleRate) {
  std::lock_guard g(mutex_);
  constexpr double twoPi = 2 * std::numbers::pi;
  if (auto* s = std::get_if<Sine>(&signal_)) {
    const double step = s->frequency / sampleRate;
    for (uint32_t i = 0; i < frames; ++i) {
      out[i * stride] = s->amplitude * float(std::sin(twoPi * phase_));
      // fmod keeps the phase in [0, 1) so it keeps its precision over long runs.
      phase_ = std::fmod(phase_ + step, 1.0);
    }
  } else if (auto* h = std::get_if<HarmonicTone>(&signal_)) {
    const double step = h->fundamental / sampleRate;
    double norm = 0;
    // Sum of 1/k, e.g. about 2.718 for 8 harmonics, so the tone's peak stays within its amplitude.
    for (int k = 1; k <= h->harmonics; ++k) norm += 1.0 / k;
    for (uint32_t i = 0; i < frames; ++i) {
      double v = 0;
      for (int k = 1; k <= h->harmonics; ++k) {
        // Harmonics at or above half the rate are dropped, but the norm still counts them.
        if (h->fundamental * k >= sampleRate / 2) break;
        v += std::sin(twoPi * phase_ * k) / k;
      }
      out[i * stride] = h->amplitude * float(v / norm);
      phase_ = std::fmod(phase_ + step, 1.0);
    }
  } else if (auto* n = std::get_if<Noise>(&signal_)) {
    for (uint32_t i = 0; i < frames; ++i) {
      noiseState_ ^= noiseState_ << 13;  // xorshift32
      noiseState_ ^= noiseState_ >> 17;
      noiseState_ ^= noiseState_ << 5;
      // Maps the 32-bit state onto [-1, 1) before scaling.
      out[i * stride] = n->amplitude * (float(noiseState_) / 2147483648.0f - 1.0f);
    }
  } else if (std::holds_alternative<Pushed>(signal_)) {
    for (uint32_t i = 0; i < frames; ++i)
      out[i * stride] = pushedRead_ < pushed_.size() ? pushed_[pushedRead_++] : 0.0f;
  } else {
    for (uint32_t i = 0; i < frames; ++i) out[i * stride] = 0.0f;
  }
}

}  // namespace vorlane::platform::sim
