#pragma once

// Signals for the tests: a harmonic tone, and an independent pitch measurement
// (normalised autocorrelation) and harmonic level (Goertzel) of rendered output.

#include <cmath>
#include <numbers>
#include <vector>

namespace vorlane::testing {

// Harmonics 1 … 8 with amplitudes 1/k (a bright, voice-like tone), peak below 1.
inline std::vector<float> harmonicTone(double hz, double rate, size_t frames) {
  std::vector<float> out(frames);
  for (size_t i = 0; i < frames; ++i) {
    double s = 0;
    for (int k = 1; k <= 8; ++k) s += std::sin(2 * std::numbers::pi * hz * k * double(i) / rate) / k;
    out[i] = float(0.25 * s);
  }
  return out;
}

// The fundamental of `x` in Hz, searched between `lowHz` and `highHz`.
inline double measurePitch(const std::vector<float>& x, double rate, double lowHz, double highHz) {
  const size_t minLag = size_t(rate / highHz), maxLag = size_t(rate / lowHz) + 1;
  const size_t n = x.size() - maxLag - 1;
  std::vector<double> r(maxLag + 2, 0.0);
  for (size_t lag = minLag - 1; lag <= maxLag + 1; ++lag) {
    double xy = 0, xx = 0, yy = 0;
    for (size_t i = 0; i < n; ++i) {
      xy += double(x[i]) * x[i + lag];
      xx += double(x[i]) * x[i];
      yy += double(x[i + lag]) * x[i + lag];
    }
    r[lag] = xy / std::sqrt(xx * yy + 1e-30);
  }
  size_t best = minLag;
  for (size_t lag = minLag; lag <= maxLag; ++lag)
    if (r[lag] > r[best]) best = lag;
  const double a = r[best - 1], b = r[best], c = r[best + 1];
  const double denom = a - 2 * b + c;
  const double lag = double(best) + (denom < 0 ? 0.5 * (a - c) / denom : 0.0);
  return rate / lag;
}

// The amplitude of the component at `hz` (Goertzel over the whole span).
inline double levelAt(const std::vector<float>& x, double hz, double rate) {
  const double w = 2 * std::numbers::pi * hz / rate, coeff = 2 * std::cos(w);
  double s1 = 0, s2 = 0;
  for (float v : x) {
    const double s = v + coeff * s1 - s2;
    s2 = s1;
    s1 = s;
  }
  const double power = s1 * s1 + s2 * s2 - coeff * s1 * s2;
  return 2 * std::sqrt(std::max(power, 0.0)) / double(x.size());
}

inline double cents(double hz, double referenceHz) { return 1200 * std::log2(hz / referenceHz); }

}  // namespace vorlane::testing
