// The mix kernels per instruction set. The SSE2 set is the x86-64 baseline; the AVX2
// set is compiled for AVX2 alone (no FMA, so that no product is fused into its sum)
// and chosen only where the processor reports it.

#include "audio/engine/mix_kernels.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define VORLANE_MIX_X86 1
#endif

namespace vorlane::mix {

namespace {

// The largest |x × gain| over samples whose largest |x| is `read`. Rounding to nearest
// is symmetric and monotonic, so the largest rounded product is the rounded product
// of the largest magnitude; a NaN (0 × ∞, or a NaN gain) counts as no sample, as in
// the sample-by-sample form.
inline float storedPeak(float read, float gain) {
  const float p = read * std::fabs(gain);
  return p == p ? p : 0.0f;
}

// --- one sample at a time: the tails of the wide loops, and the whole loop elsewhere ---

inline float raise(float peak, float x) { return std::max(peak, std::fabs(x)); }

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

inline float seen(const std::atomic<float>* published, uint32_t i) {
  return published[i].load(std::memory_order_relaxed);
}

bool risenTail(const std::atomic<float>* published, const float* peaks, uint32_t i, uint32_t n) {
  bool rose = false;
  for (; i < n; ++i) rose |= peaks[i] > seen(published, i);
  return rose;
}

// One run of wire routes with the scaled store and add of one instruction set. Each
// set calls it from a flattened function of its own, so the whole walk is compiled
// for that set.
using ScaleLoop = Peaks (*)(const float* in, float gain, float* out, uint32_t n);

template <ScaleLoop kInto, ScaleLoop kAdd>
[[gnu::always_inline]] inline uint32_t walkRoutes(const Route* routes, uint32_t count, RouteMix& mix) {
  // Locals: the marks are written through pointers that could otherwise alias `mix`.
  const platform::audio::AudioBuffer* const inputs = mix.inputs;
  const platform::audio::AudioBuffer* const outputs = mix.outputs;
  uint64_t* const readIn = mix.inputMarks.slices;
  float* const readPeaks = mix.inputMarks.peaks;
  uint64_t* const wroteIn = mix.outputMarks.slices;
  float* const wrotePeaks = mix.outputMarks.peaks;
  const uint64_t slice = mix.slice;
  const uint32_t n = mix.frames;
  const uint64_t need = uint64_t(n) * sizeof(float);
  uint32_t firstReads = 0, firstWrites = 0;
  const std::atomic<float>* gainOf = nullptr;
  float gain = 0;
  uint32_t k = 0;
  for (; k < count; ++k) {
    const Route& route = routes[k];
    const uint32_t from = uint32_t(route.from), to = uint32_t(route.to);
    const platform::audio::AudioBuffer& source = inputs[from];
    const platform::audio::AudioBuffer& target = outputs[to];
    if (!source.data || !target.data || source.byteSize < need || target.byteSize < need) break;
    if (route.gain != gainOf) {
      gainOf = route.gain;
      gain = gainOf->load(std::memory_order_relaxed);
    }
    // Counted and marked before the pass, so that nothing but the peaks is kept
    // across it.
    const bool first = wroteIn[to] != slice;
    firstWrites += first;
    firstReads += readIn[from] != slice;
    wroteIn[to] = slice;
    readIn[from] = slice;
    const Peaks p = first ? kInto(source.samples(), gain, target.samples(), n)
                          : kAdd(source.samples(), gain, target.samples(), n);
    wrotePeaks[to] = p.written;
    readPeaks[from] = p.read;
  }
  mix.firstReads += firstReads;
  mix.firstWrites += firstWrites;
  return k;
}

Peaks portableScaleInto(const float* in, float gain, float* out, uint32_t n) {
  const Peaks p = scaleIntoTail(in, gain, out, 0, n, {});
  return {p.read, storedPeak(p.read, gain)};
}
Peaks portableScaleAdd(const float* in, float gain, float* out, uint32_t n) {
  return scaleAddTail(in, gain, out, 0, n, {});
}
float portableCopy(const float* in, float* out, uint32_t n) {
  std::memcpy(out, in, size_t(n) * sizeof(float));
  return largestTail(in, 0, n, 0);
}
float portableLargest(const float* x, uint32_t n) { return largestTail(x, 0, n, 0); }
bool portableAnyRisen(const std::atomic<float>* published, const float* peaks, uint32_t n) {
  return risenTail(published, peaks, 0, n);
}
[[gnu::flatten]] uint32_t portableMixRoutes(const Route* routes, uint32_t count, RouteMix& mix) {
  return walkRoutes<portableScaleInto, portableScaleAdd>(routes, count, mix);
}

constexpr Kernels kPortable{"portable", portableScaleInto, portableScaleAdd, portableCopy, portableLargest,
                            portableAnyRisen, portableMixRoutes};

#if VORLANE_MIX_X86

// --- SSE2: four lanes, two running maxima per meter ---
//
// `_mm_max_ps(|x|, peak)` answers its second operand when the first is NaN, so a NaN
// sample leaves the peak as it was, like the scalar form.

inline __m128 magnitude4(__m128 x) { return _mm_and_ps(x, _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff))); }

// The largest lane of one vector: folds halves without a trip through memory.
inline float widest4(__m128 m) {
  m = _mm_max_ps(m, _mm_movehl_ps(m, m));
  m = _mm_max_ss(m, _mm_shuffle_ps(m, m, 1));
  return _mm_cvtss_f32(m);
}
inline float widest4(__m128 a, __m128 b) { return widest4(_mm_max_ps(a, b)); }

// `storedPeak` without a branch: `maxss` answers its second operand, zero, when the
// first is NaN.
inline float storedPeak4(float read, float gain) {
  const __m128 p = _mm_set_ss(read * std::fabs(gain));
  return _mm_cvtss_f32(_mm_max_ss(p, _mm_setzero_ps()));
}

// The largest lanes of two meters at once: {largest of r, largest of w}.
inline Peaks widest4Pair(__m128 r, __m128 w) {
  __m128 t = _mm_max_ps(_mm_unpacklo_ps(r, w), _mm_unpackhi_ps(r, w));  // r0|r2 w0|w2 r1|r3 w1|w3
  t = _mm_max_ps(t, _mm_movehl_ps(t, t));
  return {_mm_cvtss_f32(t), _mm_cvtss_f32(_mm_shuffle_ps(t, t, 1))};
}

template <bool kAdd>
Peaks sse2Scale(const float* in, float gain, float* out, uint32_t n) {
  const __m128 g = _mm_set1_ps(gain);
  __m128 r0 = _mm_setzero_ps(), r1 = r0, w0 = r0, w1 = r0;
  uint32_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m128 x0 = _mm_loadu_ps(in + i), x1 = _mm_loadu_ps(in + i + 4);
    __m128 y0 = _mm_mul_ps(x0, g), y1 = _mm_mul_ps(x1, g);
    if constexpr (kAdd) {
      y0 = _mm_add_ps(_mm_loadu_ps(out + i), y0);
      y1 = _mm_add_ps(_mm_loadu_ps(out + i + 4), y1);
      w0 = _mm_max_ps(magnitude4(y0), w0);
      w1 = _mm_max_ps(magnitude4(y1), w1);
    }
    _mm_storeu_ps(out + i, y0);
    _mm_storeu_ps(out + i + 4, y1);
    r0 = _mm_max_ps(magnitude4(x0), r0);
    r1 = _mm_max_ps(magnitude4(x1), r1);
  }
  if constexpr (kAdd) return scaleAddTail(in, gain, out, i, n, widest4Pair(_mm_max_ps(r0, r1), _mm_max_ps(w0, w1)));
  const Peaks p = scaleIntoTail(in, gain, out, i, n, {widest4(r0, r1), 0});
  return {p.read, storedPeak4(p.read, gain)};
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
  for (uint32_t j = i; j < n; ++j) out[j] = in[j];
  return largestTail(in, i, n, widest4(a, b));
}

float sse2Largest(const float* x, uint32_t n) {
  // Sixteen running maxima: a read-only pass is limited by the compare chain, not memory.
  __m128 a = _mm_setzero_ps(), b = a, c = a, d = a;
  uint32_t i = 0;
  for (; i + 16 <= n; i += 16) {
    a = _mm_max_ps(magnitude4(_mm_loadu_ps(x + i)), a);
    b = _mm_max_ps(magnitude4(_mm_loadu_ps(x + i + 4)), b);
    c = _mm_max_ps(magnitude4(_mm_loadu_ps(x + i + 8)), c);
    d = _mm_max_ps(magnitude4(_mm_loadu_ps(x + i + 12)), d);
  }
  return largestTail(x, i, n, widest4(_mm_max_ps(a, b), _mm_max_ps(c, d)));
}

// Four published values gathered in a register as they are loaded.
inline __m128 seen4(const std::atomic<float>* published, uint32_t i) {
  return _mm_setr_ps(seen(published, i), seen(published, i + 1), seen(published, i + 2), seen(published, i + 3));
}

bool sse2AnyRisen(const std::atomic<float>* published, const float* peaks, uint32_t n) {
  int rose = 0;
  uint32_t i = 0;
  for (; i + 4 <= n; i += 4) rose |= _mm_movemask_ps(_mm_cmplt_ps(seen4(published, i), _mm_loadu_ps(peaks + i)));
  return rose != 0 || risenTail(published, peaks, i, n);
}

[[gnu::flatten]] uint32_t sse2MixRoutes(const Route* routes, uint32_t count, RouteMix& mix) {
  return walkRoutes<sse2Scale<false>, sse2Scale<true>>(routes, count, mix);
}

constexpr Kernels kSse2{"sse2", sse2Scale<false>, sse2Scale<true>, sse2Copy, sse2Largest, sse2AnyRisen, sse2MixRoutes};

// --- AVX2: eight lanes, two running maxima per meter ---

#define VORLANE_AVX2 __attribute__((target("avx2")))

VORLANE_AVX2 inline __m256 magnitude8(__m256 x) {
  return _mm256_and_ps(x, _mm256_castsi256_ps(_mm256_set1_epi32(0x7fffffff)));
}

VORLANE_AVX2 inline __m128 fold8(__m256 m) { return _mm_max_ps(_mm256_castps256_ps128(m), _mm256_extractf128_ps(m, 1)); }

VORLANE_AVX2 inline float widest8(__m256 m) { return widest4(fold8(m)); }
VORLANE_AVX2 inline float widest8(__m256 a, __m256 b) { return widest8(_mm256_max_ps(a, b)); }

VORLANE_AVX2 inline Peaks widest8Pair(__m256 r, __m256 w) {
  const __m128 r4 = fold8(r), w4 = fold8(w);
  __m128 t = _mm_max_ps(_mm_unpacklo_ps(r4, w4), _mm_unpackhi_ps(r4, w4));
  t = _mm_max_ps(t, _mm_movehl_ps(t, t));
  return {_mm_cvtss_f32(t), _mm_cvtss_f32(_mm_shuffle_ps(t, t, 1))};
}

// Eight samples: scaled, added to the output or not, stored; each meter raised in its
// own running maximum.
template <bool kAdd>
VORLANE_AVX2 inline void avx2Step(const float* in, float* out, __m256 g, __m256& read, __m256& written) {
  const __m256 x = _mm256_loadu_ps(in);
  __m256 y = _mm256_mul_ps(x, g);
  if constexpr (kAdd) {
    y = _mm256_add_ps(_mm256_loadu_ps(out), y);
    written = _mm256_max_ps(magnitude8(y), written);
  }
  _mm256_storeu_ps(out, y);
  read = _mm256_max_ps(magnitude8(x), read);
}

// Thirty-two samples a turn in four running maxima per meter, so that no maximum waits
// on the one before it. The tails are the scalar form every set shares: a sample's
// result never depends on the lane it fell in.
template <bool kAdd>
VORLANE_AVX2 Peaks avx2Scale(const float* in, float gain, float* out, uint32_t n) {
  const __m256 g = _mm256_set1_ps(gain);
  __m256 r0 = _mm256_setzero_ps(), r1 = r0, r2 = r0, r3 = r0, w0 = r0, w1 = r0, w2 = r0, w3 = r0;
  uint32_t i = 0;
  for (; i + 32 <= n; i += 32) {
    avx2Step<kAdd>(in + i, out + i, g, r0, w0);
    avx2Step<kAdd>(in + i + 8, out + i + 8, g, r1, w1);
    avx2Step<kAdd>(in + i + 16, out + i + 16, g, r2, w2);
    avx2Step<kAdd>(in + i + 24, out + i + 24, g, r3, w3);
  }
  for (; i + 8 <= n; i += 8) avx2Step<kAdd>(in + i, out + i, g, r0, w0);
  r0 = _mm256_max_ps(_mm256_max_ps(r0, r1), _mm256_max_ps(r2, r3));
  if constexpr (kAdd) {
    w0 = _mm256_max_ps(_mm256_max_ps(w0, w1), _mm256_max_ps(w2, w3));
    return scaleAddTail(in, gain, out, i, n, widest8Pair(r0, w0));
  }
  const Peaks p = scaleIntoTail(in, gain, out, i, n, {widest8(r0), 0});
  return {p.read, storedPeak4(p.read, gain)};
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
  for (; i + 32 <= n; i += 32) {
    a = _mm256_max_ps(magnitude8(_mm256_loadu_ps(x + i)), a);
    b = _mm256_max_ps(magnitude8(_mm256_loadu_ps(x + i + 8)), b);
    c = _mm256_max_ps(magnitude8(_mm256_loadu_ps(x + i + 16)), c);
    d = _mm256_max_ps(magnitude8(_mm256_loadu_ps(x + i + 24)), d);
  }
  return largestTail(x, i, n, widest8(_mm256_max_ps(a, b), _mm256_max_ps(c, d)));
}

[[gnu::flatten]] VORLANE_AVX2 uint32_t avx2MixRoutes(const Route* routes, uint32_t count, RouteMix& mix) {
  return walkRoutes<avx2Scale<false>, avx2Scale<true>>(routes, count, mix);
}

#undef VORLANE_AVX2

// Eight published values gather no faster than four: the AVX2 set compares them as
// the SSE2 set does.
constexpr Kernels kAvx2{"avx2", avx2Scale<false>, avx2Scale<true>, avx2Copy, avx2Largest, sse2AnyRisen, avx2MixRoutes};

bool hasAvx2() {
  static const bool has = [] {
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
      return hasAvx2() ? &kAvx2 : nullptr;
#else
    default:
      return nullptr;
#endif
  }
  return nullptr;
}

Path bestPath() {
#if VORLANE_MIX_X86
  return hasAvx2() ? Path::avx2 : Path::sse2;
#else
  return Path::portable;
#endif
}

const Kernels& best() { return *kernelsFor(bestPath()); }

}  // namespace vorlane::mix
