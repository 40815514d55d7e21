/*
 * Wraps one FFTW single-precision real-to-complex plan together with its own input and output
 * buffers. The constructor allocates both buffers and plans while holding a process-wide lock, and
 * the destructor frees them under the same lock. forward and powerSpectrum each copy size()
 * samples into the plan's input, execute the plan, then read the bins() results back out.
 */
#include "platform/dsp/real_fft.h"

#include <fftw3.h>

#include <algorithm>
#include <mutex>
#include <stdexcept>

namespace vorlane::platform::dsp {

namespace {
// FFTW's planner is not thread-safe; executing a plan is.
std::mutex& plannerLock() {
  static std::mutex m;
  return m;
}
}  // namespace

RealFFT::RealFFT(size_t n) : n_(n) {
  // For a size of 8, bins() is 5; odd sizes are refused.
  if (n < 2 || n % 2 != 0) throw std::invalid_argument("RealFFT size must be even and at least 2");
  std::lock_guard lock(plannerLock());
  in_ = fftwf_alloc_real(n);
  auto* out = fftwf_alloc_complex(bins());
  out_ = out;
  plan_ = fftwf_plan_dft_r2c_1d(static_cast<int>(n), in_, out, FFTW_ESTIMATE);
  if (!in_ || !out || !plan_) throw std::runtime_error("FFTW could not plan a transform");
}

RealFFT::~RealFFT() {
  std::lock_guard lock(plannerLock());
  // Destroying a plan, like planning one, must not overlap other planner calls.
  if (plan_) fftwf_destroy_plan(static_cast<fftwf_plan>(plan_));
  fftwf_free(in_);
  fftwf_free(out_);
}

void RealFFT::forward(std::span<const float> in, std::span<std::complex<float>> out) {
  if (in.size() < n_ || out.size() < bins()) throw std::invalid_argument("RealFFT buffers too small");
  std::copy_n(in.begin(), n_, in_);
  fftwf_execute(static_cast<fftwf_plan>(plan_));
  // Each bin is an interleaved pair: [0] holds the real part and [1] the imaginary part.
  const auto* bins = static_cast<const fftwf_complex*>(out_);
  for (size_t k = 0; k < this->bins(); ++k) out[k] = {bins[k][0], bins[k][1]};
}

void RealFFT::powerSpectrum(std::span<const float> in, std::span<float> power) {
  if (in.size() < n_ || power.size() < bins()) throw std::invalid_argument("RealFFT buffers too small");
  std::copy_n(in.begin(), n_, in_);
  fftwf_execute(static_cast<fftwf_plan>(plan_));
  const auto* bins = static_cast<const fftwf_complex*>(out_);
  for (size_t k = 0; k < this->bins(); ++k) power[k] = bins[k][0] * bins[k][0] + bins[k][1] * bins[k][1];
}

}  // namespace vorlane::platform::dsp
