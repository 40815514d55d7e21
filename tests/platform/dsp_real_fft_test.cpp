/*
 * Checks the real-input FFT: a sine of exactly 37 cycles over 1024 samples must peak in bin 37
 * with power (n/2)², and a size of 3 or 0, or an input shorter than the size, must throw
 * invalid_argument.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "platform/dsp/real_fft.h"

namespace vorlane::platform::dsp {
namespace {

TEST(RealFFT, SineLandsInItsBin) {
  const size_t n = 1024;
  RealFFT fft(n);
  std::vector<float> x(n);
  for (size_t i = 0; i < n; ++i) x[i] = std::sin(2 * std::numbers::pi * 37.0 * double(i) / double(n));
  std::vector<float> p(fft.bins());
  fft.powerSpectrum(x, p);
  size_t peak = 0;
  for (size_t k = 1; k < p.size(); ++k)
    if (p[k] > p[peak]) peak = k;
  EXPECT_EQ(peak, 37u);
  // A unit sine of n samples has |X|² = (n/2)² in its bin.
  EXPECT_NEAR(p[peak], (n / 2.0) * (n / 2.0), 1.0);
}

TEST(RealFFT, RefusesOddOrTinySizesAndShortBuffers) {
  EXPECT_THROW(RealFFT(3), std::invalid_argument);
  EXPECT_THROW(RealFFT(0), std::invalid_argument);
  // The input holds 4 samples for a transform of 8, so the call must throw.
  RealFFT fft(8);
  std::vector<float> in(4), p(5);
  EXPECT_THROW(fft.powerSpectrum(in, p), std::invalid_argument);
}

}  // namespace
}  // namespace vorlane::platform::dsp
