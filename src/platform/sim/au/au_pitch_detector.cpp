#include "platform/sim/au/au_pitch_detector.h"

#include <algorithm>
#include <cmath>

namespace vorlane::platform::sim {
namespace {
constexpr float kThreshold = 0.12f;      // a dip below this is taken as the period
constexpr float kWeakThreshold = 0.35f;  // without one, the deepest dip still counts up to this
constexpr float kSilence = 1e-4f;        // RMS below which nothing is detected

// Σ (x[j] − y[j])² over `n` samples. Eight independent partial sums let the compiler
// keep them in vector lanes; one running float would chain every addition.
float squaredDifference(const float* x, const float* y, size_t n) {
  constexpr size_t kLanes = 8;
  float lanes[kLanes] = {};
  size_t j = 0;
  for (; j + kLanes <= n; j += kLanes)
    for (size_t k = 0; k < kLanes; ++k) {
      const float diff = x[j + k] - y[j + k];
      lanes[k] += diff * diff;
    }
  float tail = 0;
  for (; j < n; ++j) {
    const float diff = x[j] - y[j];
    tail += diff * diff;
  }
  return ((lanes[0] + lanes[4]) + (lanes[1] + lanes[5])) + ((lanes[2] + lanes[6]) + (lanes[3] + lanes[7])) + tail;
}
}  // namespace

void PitchDetector::prepare(double sampleRate, double lowestHz) {
  sampleRate_ = sampleRate;
  maxLagCapacity_ = size_t(std::ceil(sampleRate / lowestHz)) + 2;
  difference_.assign(maxLagCapacity_ + 2, 0.0f);
  setRange(80, 900);
}

void PitchDetector::setRange(double minHz, double maxHz) {
  maxLag_ = std::clamp<size_t>(size_t(std::ceil(sampleRate_ / std::max(minHz, 1.0))), 4, maxLagCapacity_);
  minLag_ = std::clamp<size_t>(size_t(std::floor(sampleRate_ / std::max(maxHz, 1.0))), 2, maxLag_ - 1);
}

std::optional<double> PitchDetector::detect(const float* samples, size_t count) {
  const size_t window = maxLag_;
  if (count < window + maxLag_) return std::nullopt;
  const float* x = samples + (count - window - maxLag_);

  double energy = 0;
  for (size_t j = 0; j < window; ++j) energy += double(x[j]) * x[j];
  if (std::sqrt(energy / double(window)) < kSilence) return std::nullopt;

  // Cumulative-mean-normalised difference, d'(0) = 1.
  float* d = difference_.data();
  d[0] = 1.0f;
  double running = 0;
  for (size_t tau = 1; tau <= maxLag_; ++tau) {
    const float sum = squaredDifference(x, x + tau, window);
    running += sum;
    d[tau] = running > 0 ? float(sum * double(tau) / running) : 1.0f;
  }

  size_t best = 0;
  for (size_t tau = minLag_; tau < maxLag_; ++tau) {
    if (d[tau] < kThreshold) {
      while (tau + 1 < maxLag_ && d[tau + 1] < d[tau]) ++tau;
      best = tau;
      break;
    }
  }
  if (best == 0) {
    size_t deepest = minLag_;
    for (size_t tau = minLag_; tau < maxLag_; ++tau)
      if (d[tau] < d[deepest]) deepest = tau;
    if (d[deepest] >= kWeakThreshold) return std::nullopt;
    best = deepest;
  }

  // Parabolic refinement around the dip.
  double period = double(best);
  if (best > 1 && best + 1 <= maxLag_) {
    const double a = d[best - 1], b = d[best], c = d[best + 1];
    const double denom = a - 2 * b + c;
    if (denom > 0) period += 0.5 * (a - c) / denom;
  }
  return sampleRate_ / period;
}

}  // namespace vorlane::platform::sim
