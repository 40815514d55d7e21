#pragma once

#include <complex>
#include <cstddef>
#include <span>

namespace vorlane::platform::dsp {

// A forward transform of real samples, planned once for one size (FFTW, single
// precision). `forward` writes n/2 + 1 complex bins. One object is used by one
// thread at a time; planning is serialised inside, as FFTW requires.
class RealFFT {
 public:
  explicit RealFFT(size_t n);
  ~RealFFT();
  RealFFT(const RealFFT&) = delete;
  RealFFT& operator=(const RealFFT&) = delete;

  size_t size() const { return n_; }
  size_t bins() const { return n_ / 2 + 1; }

  // `in` holds size() samples, `out` bins() values.
  void forward(std::span<const float> in, std::span<std::complex<float>> out);
  // |bin|² of each bin of `in`, into `power` (bins() values).
  void powerSpectrum(std::span<const float> in, std::span<float> power);

 private:
  size_t n_;
  float* in_ = nullptr;
  void* out_ = nullptr;  // fftwf_complex[bins()]
  void* plan_ = nullptr;
};

}  // namespace vorlane::platform::dsp
