#pragma once

// The render cycle's inner loops: scaled store and add with the peak meters taken in
// the same pass, a copy with its peak, and a largest magnitude. Each exists once per
// instruction set; the processor picks the widest it has when the program starts.
//
// Every set gives the same bits: a product is rounded before it is added (no fused
// multiply-add, which would round once and change the sum), and a maximum is exact
// in any order. A NaN sample never becomes a peak, as in `std::max(peak, |x|)`.

#include <cstdint>

namespace vorlane::mix {

// The largest magnitudes one pass read and wrote.
struct Peaks {
  float read = 0;
  float written = 0;
};

struct Kernels {
  const char* name;
  // out[i] = in[i] × gain.
  Peaks (*scaleInto)(const float* in, float gain, float* out, uint32_t n);
  // out[i] = out[i] + in[i] × gain.
  Peaks (*scaleAdd)(const float* in, float gain, float* out, uint32_t n);
  // out[i] = in[i]; answers the largest |in[i]|.
  float (*copy)(const float* in, float* out, uint32_t n);
  // The largest |x[i]|, 0 for no samples.
  float (*largestMagnitude)(const float* x, uint32_t n);
};

enum class Path { portable, sse2, avx2 };

// The kernels of `path`, or none when this build or processor lacks it.
const Kernels* kernelsFor(Path path);
// The widest path this processor runs.
Path bestPath();
// The kernels of `bestPath()`.
const Kernels& best();

}  // namespace vorlane::mix
