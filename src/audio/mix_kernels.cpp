// The mix kernels per instruction set. The SSE2 set is the x86-64 baseline; the AVX2
// set is compiled for AVX2 alone (no FMA, so that no product is fused into its sum)
// and chosen only where the processor reports it.

#include "audio/mix_kernels.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
// Set only on x86 builds; elsewhere the preprocessor reads the undefined name as 0, and only the
// portable kernels are compiled.
#define VORLANE_MIX_X86 1
#endif

namespace vorlane::mix {

namespace {

// --- one sample at a time: the tails of the wide loops, and the whole loop elsewhere ---

inline float raise(float peak, float x) { return std::max(peak, std::fabs(x)); }

// Handles samples i to n-1 one at a time, starting from the peaks p that a wide loop has gathered,
// so that loop can hand over where it stopped.
Peaks scaleIntoTail(const float* in, float gain, float* out, uint32_t i, uint32_t n, Peaks p) {
  for (; i < n; ++i) {
    const float x = in[i], y = x * gain;
    out[i] = y;
    p.read = raise(p.read, x);
    p.written = raise(p.written, y);
  }
  return p;
}

Peaks scaleAddTail(const float* in, float gain, float* out, uint32_t i, uint32_t n, Peaks p) {
  for (; i < n; ++i) {
    // The product is rounded to float before the add, matching the separate multiply and add in
    // the wide loops.
    const float x = in[i], product = x * gain, y = out[i] + product;
    out[i] = y;
    p.read = raise(p.read, x);
    p.written = raise(p.written, y);
  }
  return p;
}

float largestTail(const float* x, uint32_t i, uint32_t n, float m) {
  for (; i < n; ++i) m = raise(m, x[i]);
  return m;
}

Peaks portableScaleInto(const float* in, float gain, float* out, uint32_t n) {
  return scaleIntoTail(in, gain, out, 0, n, {});
}
Peaks portableScaleAdd(const float* in, float gain, float* out, uint32_t n) {
  return scaleAddTail(in, gain, out, 0, n, {});
}
float portableCopy(const float* in, float* out, uint32_t n) {
  // The size_t cast keeps the byte count from overflowing 32 bits when n is large.
  std::memcpy(out, in, size_t(n) * sizeof(float));
  return largestTail(in, 0, n, 0);
}
float portableLargest(const float* x, uint32_t n) { return largestTail(x, 0, n, 0); }

constexpr Kernels kPortable{"portable", portableScaleInto, portableScaleAdd, portableCopy, portableLargest};

#if VORLANE_MIX_X86

// --- SSE2: four lanes, two running maxima per meter ---
//
// `_mm_max_ps(|x|, peak)` answers its second operand when the first is NaN, so a NaN
// sample leaves the peak as it was, like the scalar form.

inline __m128 magnitude4(__m128 x) { return _mm_and_ps(x, _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff))); }

// Takes the lane-wise maximum of the two accumulators, then a tree over the four lanes; any order
// gives the same value because max is exact.
inline float widest4(__m128 a, __m128 b) {
  alignas(16) float lanes[4];
  _mm_store_ps(lanes, _mm_max_ps(a, b));
  return std::max(std::max(lanes[0], lanes[1]), std::max(lanes[2], lanes[3]));
}

template <bool kAdd>
Peaks sse2Scale(const float* in, float gain, float* out, uint32_t n) {
  const __m128 g = _mm_set1_ps(gain);
  // Every accumulator starts at zero, so an empty or all-NaN input reports 0.
  __m128 r0 = _mm_setzero_ps(), r1 = r0, w0 = r0, w1 = r0;
  uint32_t i = 0;
  // Eight samples per step; for example, n = 21 runs two steps over 0 to 15 and leaves 5 for the
  // tail.
  for (; i + 8 <= n; i += 8) {
    const __m128 x0 = _mm_loadu_ps(in + i), x1 = _mm_loadu_ps(in + i + 4);
    __m128 y0 = _mm_mul_ps(x0, g), y1 = _mm_mul_ps(x1, g);
    if constexpr (kAdd) {
      y0 = _mm_add_ps(_mm_loadu_ps(out + i), y0);
      y1 = _mm_add_ps(_mm_loadu_ps(out + i + 4), y1);
    }
    _mm_storeu_ps(out + i, y0);
    _mm_storeu_ps(out + i + 4, y1);
    // Peaks come from x and from y after the add, so `written` measures the stored sum rather than
    // the product.
    r0 = _mm_max_ps(magnitude4(x0), r0);
    r1 = _mm_max_ps(magnitude4(x1), r1);
    w0 = _mm_max_ps(magnitude4(y0), w0);
    w1 = _mm_max_ps(magnitude4(y1), w1);
  }
  const Peaks p{widest4(r0, r1), widest4(w0, w1)};
  // kAdd is fixed at compile time, so each instance calls only one tail.
  return kAdd ? scaleAddTail(in, gain, out, i, n, p) : scaleIntoTail(in, gain, out, i, n, p);
}

float sse2Copy(const float* in, float* out, uint32_t n) {
  __m128 a = _mm_setzero_ps(), b = a;
  uint32_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m128 x0 = _mm_loadu_ps(in + i), x1 = _mm_loadu_ps(in + i + 4);
    _mm_storeu_ps(out + i, x0);
    _mm_storeu_ps(out + i + 4, x1);
    a = _mm_max_ps(magnitude4(x0), a);
    b = _mm_max_ps(magnitude4(x1), b);
  }
  // The leftover samples are copied here, so largestTail only has to measure them.
  for (uint32_t j = i; j < n; ++j) out[j] = in[j];
  return largestTail(in, i, n, widest4(a, b));
}

float sse2Largest(const float* x, uint32_t n) {
  // Sixteen running maxima: a read-only pass is limited by the compare chain, not memory.
  __m128 a = _mm_setzero_ps(), b = a, c = a, d = a;
  uint32_t i = 0;
  // Sixteen samples per step; for example, n = 40 covers 0 to 31 and leaves 8 for the tail.
  for (; i + 16 <= n; i += 16) {
    a = _mm_max_ps(magnitude4(_mm_loadu_ps(x + i)), a);
    b = _mm_max_ps(magnitude4(_mm_loadu_ps(x + i + 4)), b);
    c = _mm_max_ps(magnitude4(_mm_loadu_ps(x + i + 8)), c);
    d = _mm_max_ps(magnitude4(_mm_loadu_ps(x + i + 12)), d);
  }
  return largestTail(x, i, n, widest4(_mm_max_ps(a, b), _mm_max_ps(c, d)));
}

constexpr Kernels kSse2{"sse2", sse2Scale<false>, sse2Scale<true>, sse2Copy, sse2Largest};

// --- AVX2: eight lanes, two running maxima per meter ---

#define VORLANE_AVX2 __attribute__((target("avx2")))

// Each AVX2 function carries the target attribute, so the rest of the file stays SSE2-only; these
// run only after hasAvx2 has answered true.
VORLANE_AVX2 inline __m256 magnitude8(__m256 x) {
  return _mm256_and_ps(x, _mm256_castsi256_ps(_mm256_set1_epi32(0x7fffffff)));
}

VORLANE_AVX2 inline float widest8(__m256 a, __m256 b) {
  const __m256 m = _mm256_max_ps(a, b);
  // Folds the upper 128-bit half onto the lower, leaving four lanes to reduce.
  const __m128 half = _mm_max_ps(_mm256_castps256_ps128(m), _mm256_extractf128_ps(m, 1));
  alignas(16) float lanes[4];
  _mm_store_ps(lanes, half);
  return std::max(std::max(lanes[0], lanes[1]), std::max(lanes[2], lanes[3]));
}

// The tails are the scalar form every set shares: a sample's result never depends on
// the lane it fell in.
template <bool kAdd>
VORLANE_AVX2 Peaks avx2Scale(const float* in, float gain, float* out, uint32_t n) {
  const __m256 g = _mm256_set1_ps(gain);
  __m256 r0 = _mm256_setzero_ps(), r1 = r0, w0 = r0, w1 = r0;
  uint32_t i = 0;
  // Sixteen samples per step, as two eight-lane vectors each with its own accumulators.
  for (; i + 16 <= n; i += 16) {
    const __m256 x0 = _mm256_loadu_ps(in + i), x1 = _mm256_loadu_ps(in + i + 8);
    __m256 y0 = _mm256_mul_ps(x0, g), y1 = _mm256_mul_ps(x1, g);
    if constexpr (kAdd) {
      y0 = _mm256_add_ps(_mm256_loadu_ps(out + i), y0);
      y1 = _mm256_add_ps(_mm256_loadu_ps(out + i + 8), y1);
    }
    _mm256_storeu_ps(out + i, y0);
    _mm256_storeu_ps(out + i + 8, y1);
    r0 = _mm256_max_ps(magnitude8(x0), r0);
    r1 = _mm256_max_ps(magnitude8(x1), r1);
    w0 = _mm256_max_ps(magnitude8(y0), w0);
    w1 = _mm256_max_ps(magnitude8(y1), w1);
  }
  const Peaks p{widest8(r0, r1), widest8(w0, w1)};
  return kAdd ? scaleAddTail(in, gain, out, i, n, p) : scaleIntoTail(in, gain, out, i, n, p);
}

VORLANE_AVX2 float avx2Copy(const float* in, float* out, uint32_t n) {
  __m256 a = _mm256_setzero_ps(), b = a;
  uint32_t i = 0;
  for (; i + 16 <= n; i += 16) {
    const __m256 x0 = _mm256_loadu_ps(in + i), x1 = _mm256_loadu_ps(in + i + 8);
    _mm256_storeu_ps(out + i, x0);
    _mm256_storeu_ps(out + i + 8, x1);
    a = _mm256_max_ps(magnitude8(x0), a);
    b = _mm256_max_ps(magnitude8(x1), b);
  }
  const float m = widest8(a, b);
  for (uint32_t j = i; j < n; ++j) out[j] = in[j];
  return largestTail(in, i, n, m);
}

VORLANE_AVX2 float avx2Largest(const float* x, uint32_t n) {
  __m256 a = _mm256_setzero_ps(), b = a, c = a, d = a;
  uint32_t i = 0;
  // Thirty-two samples per step across four accumulators; the rest go to the scalar tail.
  for (; i + 32 <= n; i += 32) {
    a = _mm256_max_ps(magnitude8(_mm256_loadu_ps(x + i)), a);
    b = _mm256_max_ps(magnitude8(_mm256_loadu_ps(x + i + 8)), b);
    c = _mm256_max_ps(magnitude8(_mm256_loadu_ps(x + i + 16)), c);
    d = _mm256_max_ps(magnitude8(_mm256_loadu_ps(x + i + 24)), d);
  }
  return largestTail(x, i, n, widest8(_mm256_max_ps(a, b), _mm256_max_ps(c, d)));
}

#undef VORLANE_AVX2

constexpr Kernels kAvx2{"avx2", avx2Scale<false>, avx2Scale<true>, avx2Copy, avx2Largest};

bool hasAvx2() {
  // The function-local static runs the check once, on first use, even when threads race.
  static const bool has = [] {
    // Fills the compiler's CPU feature data, which __builtin_cpu_supports reads.
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
  }();
  return has;
}

#endif

}  // namespace

const Kernels* kernelsFor(Path path) {
  switch (path) {
    case Path::portable:
      return &kPortable;
#if VORLANE_MIX_X86
    case Path::sse2:
      return &kSse2;
    case Path::avx2:
      // Asking for AVX2 on a processor without it answers null instead of kernels it cannot run.
      return hasAvx2() ? &kAvx2 : nullptr;
#else
    // Off x86, only the portable path has kernels.
    default:
      return nullptr;
#endif
  }
  // Reached only for a value outside the enum.
  return nullptr;
}

Path bestPath() {
#if VORLANE_MIX_X86
  return hasAvx2() ? Path::avx2 : Path::sse2;
#else
  return Path::portable;
#endif
}

// bestPath only names a path that kernelsFor answers non-null for on this build and processor, so
// the dereference always has a target.
const Kernels& best() { return *kernelsFor(bestPath()); }

}  // namespace vorlane::mix
