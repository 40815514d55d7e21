// The render cycle's mix loops on every instruction set this processor runs, against
// the plain one-sample-at-a-time form, bit for bit.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "audio/engine/mix_kernels.h"

namespace vorlane::testing_engine {
namespace {

using mix::Kernels;
using mix::Path;

// Every path this build and processor run, the widest last.
std::vector<const Kernels*> runnable() {
  std::vector<const Kernels*> all;
  for (Path p : {Path::portable, Path::sse2, Path::avx2})
    if (const Kernels* k = mix::kernelsFor(p)) all.push_back(k);
  return all;
}

float plainPeak(const std::vector<float>& x, size_t n) {
  float m = 0;
  for (size_t i = 0; i < n; ++i) m = std::max(m, std::fabs(x[i]));
  return m;
}

// Sound with the values that catch a lane mix-up: signs, a signed zero, a denormal,
// NaNs, and a largest magnitude (or an infinity) placed at `loudest`.
std::vector<float> signal(size_t n, uint32_t seed, size_t loudest, bool infinite = false) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<float> level(-0.9f, 0.9f);
  std::vector<float> x(n);
  for (auto& v : x) v = level(random);
  const float specials[] = {-0.0f, 1e-40f, -std::numeric_limits<float>::quiet_NaN(), 0.0f};
  for (size_t i = 0; i < n; i += 13) x[i] = specials[(i / 13) % 4];
  if (loudest < n) x[loudest] = infinite ? -std::numeric_limits<float>::infinity() : -0.95f;
  return x;
}

void expectSameBits(const std::vector<float>& got, const std::vector<float>& want, const std::string& what) {
  ASSERT_EQ(got.size(), want.size()) << what;
  for (size_t i = 0; i < got.size(); ++i)
    ASSERT_EQ(std::bit_cast<uint32_t>(got[i]), std::bit_cast<uint32_t>(want[i])) << what << " sample " << i;
}

void expectSameBits(float got, float want, const std::string& what) {
  EXPECT_EQ(std::bit_cast<uint32_t>(got), std::bit_cast<uint32_t>(want)) << what << ": " << got << " vs " << want;
}

struct Case {
  size_t frames;
  float gain;
  size_t loudest;  // where the largest magnitude falls
  bool infinite = false;
};

// Lengths around every vector width and unrolled step, with the loudest sample in
// the wide part, the tail, first and last.
const std::vector<Case> kCases{
    {0, 0.5f, 0},      {1, 0.5f, 0},     {7, -1.0f, 6},       {8, 0.25f, 3},      {15, 0.3f, 14},
    {16, 0.3f, 9},     {17, 0.3f, 16},   {31, 2.0f, 30},      {33, 0.501f, 1},    {128, 0.501187f, 77},
    {131, 0.0f, 130},  {256, 1.0f, 255}, {4096, 0.7071f, 4000}, {40, 1e-30f, 2},  {70, -3e38f, 69},
    {64, 0.0f, 20, true},  {67, 0.5f, 66, true},
};

TEST(MixKernels, EveryPathGivesThePlainLoopsBits) {
  for (const Kernels* k : runnable()) {
    for (const Case& c : kCases) {
      const std::string what = std::string(k->name) + " n=" + std::to_string(c.frames);
      const auto in = signal(c.frames + 3, uint32_t(c.frames) + 1, c.loudest, c.infinite);
      const auto before = signal(c.frames + 3, uint32_t(c.frames) + 1000, c.frames);

      // Stores and adds; the samples past n stay as they were.
      std::vector<float> stored = before, added = before, copied = before;
      std::vector<float> wantStored = before, wantAdded = before;
      for (size_t i = 0; i < c.frames; ++i) {
        wantStored[i] = in[i] * c.gain;
        const float product = in[i] * c.gain;
        wantAdded[i] = before[i] + product;
      }
      const mix::Peaks s = k->scaleInto(in.data(), c.gain, stored.data(), uint32_t(c.frames));
      const mix::Peaks a = k->scaleAdd(in.data(), c.gain, added.data(), uint32_t(c.frames));
      const float copyPeak = k->copy(in.data(), copied.data(), uint32_t(c.frames));

      expectSameBits(stored, wantStored, what + " store");
      expectSameBits(added, wantAdded, what + " add");
      std::vector<float> wantCopied = before;
      std::copy_n(in.begin(), c.frames, wantCopied.begin());
      expectSameBits(copied, wantCopied, what + " copy");

      const float inputPeak = plainPeak(in, c.frames);
      expectSameBits(s.read, inputPeak, what + " store read peak");
      expectSameBits(a.read, inputPeak, what + " add read peak");
      expectSameBits(copyPeak, inputPeak, what + " copy peak");
      expectSameBits(s.written, plainPeak(wantStored, c.frames), what + " store written peak");
      expectSameBits(a.written, plainPeak(wantAdded, c.frames), what + " add written peak");
      expectSameBits(k->largestMagnitude(in.data(), uint32_t(c.frames)), inputPeak, what + " largest");
    }
  }
}

// A run of routes over four inputs and four outputs. `stored` outputs already hold
// this slice's samples (an earlier writer); `short*`: channels whose buffer holds
// fewer samples than the slice, where the walk must stop.
struct RouteCase {
  const char* label;
  uint32_t frames;
  std::vector<std::array<int, 3>> routes;  // from, to, gain index
  std::vector<int> stored;
  int shortInput = -1, shortOutput = -1, missingOutput = -1;
  uint32_t stopsAt;
};

const std::vector<RouteCase> kRouteCases{
    {"one route", 128, {{0, 0, 0}}, {}, -1, -1, -1, 1},
    {"three onto one, shared gain", 131, {{0, 1, 0}, {1, 1, 0}, {2, 1, 1}}, {}, -1, -1, -1, 3},
    {"one input to every output", 33, {{3, 0, 1}, {3, 1, 1}, {3, 2, 2}, {3, 3, 0}}, {}, -1, -1, -1, 4},
    {"onto an output written earlier in the slice", 64, {{0, 2, 2}, {1, 3, 1}}, {2}, -1, -1, -1, 2},
    {"gains alternate", 17, {{0, 0, 0}, {1, 0, 1}, {2, 0, 0}, {3, 1, 1}}, {}, -1, -1, -1, 4},
    {"a short input stops the walk", 128, {{0, 0, 0}, {1, 1, 0}, {2, 2, 1}}, {}, 1, -1, -1, 1},
    {"a short output stops the walk", 128, {{0, 0, 0}, {1, 3, 0}, {2, 2, 1}}, {}, -1, 2, -1, 2},
    {"an output without data stops the walk", 7, {{0, 1, 0}, {1, 0, 0}}, {}, -1, -1, 1, 0},
    {"no routes", 128, {}, {}, -1, -1, -1, 0},
    // Long runs: every channel comes back, near and far, and the last pass over a
    // channel leaves its mark.
    {"nineteen routes over four channels", 40,
     {{0, 0, 0}, {1, 1, 1}, {2, 2, 2}, {3, 3, 0}, {0, 1, 1}, {1, 2, 0}, {2, 3, 1}, {3, 0, 2}, {0, 2, 0}, {1, 3, 1},
      {2, 0, 0}, {3, 1, 1}, {0, 3, 2}, {1, 0, 0}, {2, 1, 1}, {3, 2, 0}, {0, 0, 1}, {1, 1, 2}, {2, 2, 0}},
     {1}, -1, -1, -1, 19},
    {"a short output stops a long walk", 128,
     {{0, 0, 0}, {1, 1, 1}, {2, 0, 0}, {3, 1, 1}, {0, 0, 2}, {1, 1, 0}, {2, 0, 1}, {3, 1, 0}, {0, 0, 0}, {1, 3, 0},
      {2, 0, 1}},
     {}, -1, 3, -1, 9},
};

TEST(MixKernels, RouteWalkGivesThePlainLoopsBitsAndMarks) {
  constexpr uint64_t kSlice = 9;
  const float gainValues[] = {0.501187f, -1.5f, 0.0f};
  for (const Kernels* k : runnable()) {
    for (const RouteCase& c : kRouteCases) {
      const std::string what = std::string(k->name) + ": " + c.label;
      std::atomic<float> gains[3];
      for (int g = 0; g < 3; ++g) gains[g].store(gainValues[g]);
      std::vector<std::vector<float>> in, out;
      for (int ch = 0; ch < 4; ++ch) {
        in.push_back(signal(c.frames, uint32_t(ch * 7 + c.frames), size_t(ch * 5) % (c.frames + 1)));
        out.push_back(signal(c.frames, uint32_t(ch * 3 + 100), c.frames));
      }
      std::vector<platform::audio::AudioBuffer> inputs, outputs;
      const uint32_t bytes = c.frames * uint32_t(sizeof(float));
      for (int ch = 0; ch < 4; ++ch) {
        inputs.push_back({1, ch == c.shortInput ? bytes - 4 : bytes, in[size_t(ch)].data()});
        outputs.push_back({1, ch == c.shortOutput ? bytes - 4 : bytes,
                           ch == c.missingOutput ? nullptr : out[size_t(ch)].data()});
      }
      // Marks of an older slice, except outputs an earlier writer stored.
      std::vector<uint64_t> readIn(4, kSlice - 1), wroteIn(4, kSlice - 1);
      std::vector<float> readPeaks(4, 0.75f), wrotePeaks(4, 0.75f);
      for (int ch : c.stored) {
        wroteIn[size_t(ch)] = kSlice;
        wrotePeaks[size_t(ch)] = 0.5f;
      }
      std::vector<mix::Route> routes;
      for (const auto& r : c.routes) routes.push_back({r[0], r[1], &gains[r[2]]});

      // The plain form: route by route, a first writer stores and later ones add.
      auto wantOut = out;
      auto wantReadIn = readIn, wantWroteIn = wroteIn;
      auto wantReadPeaks = readPeaks, wantWrotePeaks = wrotePeaks;
      uint32_t firstReads = 0, firstWrites = 0;
      for (uint32_t r = 0; r < c.stopsAt; ++r) {
        const auto [from, to, g] = c.routes[r];
        const bool first = wantWroteIn[size_t(to)] != kSlice;
        for (uint32_t i = 0; i < c.frames; ++i) {
          const float product = in[size_t(from)][i] * gainValues[g];
          wantOut[size_t(to)][i] = first ? product : wantOut[size_t(to)][i] + product;
        }
        firstWrites += first;
        firstReads += wantReadIn[size_t(from)] != kSlice;
        wantWroteIn[size_t(to)] = wantReadIn[size_t(from)] = kSlice;
        wantWrotePeaks[size_t(to)] = plainPeak(wantOut[size_t(to)], c.frames);
        wantReadPeaks[size_t(from)] = plainPeak(in[size_t(from)], c.frames);
      }

      mix::RouteMix mixing{inputs.data(), outputs.data(), {readIn.data(), readPeaks.data()},
                           {wroteIn.data(), wrotePeaks.data()}, kSlice, c.frames};
      EXPECT_EQ(k->mixRoutes(routes.data(), uint32_t(routes.size()), mixing), c.stopsAt) << what;
      EXPECT_EQ(mixing.firstReads, firstReads) << what << ": inputs first read";
      EXPECT_EQ(mixing.firstWrites, firstWrites) << what << ": outputs first written";
      EXPECT_EQ(readIn, wantReadIn) << what;
      EXPECT_EQ(wroteIn, wantWroteIn) << what;
      for (int ch = 0; ch < 4; ++ch) {
        const std::string channel = what + " channel " + std::to_string(ch);
        expectSameBits(out[size_t(ch)], wantOut[size_t(ch)], channel);
        expectSameBits(readPeaks[size_t(ch)], wantReadPeaks[size_t(ch)], channel + " input mark");
        expectSameBits(wrotePeaks[size_t(ch)], wantWrotePeaks[size_t(ch)], channel + " output mark");
      }
    }
  }
}

TEST(MixKernels, NaNNeverBecomesThePeakAndInfinityDoes) {
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  for (const Kernels* k : runnable()) {
    for (size_t at : {size_t(0), size_t(5), size_t(20), size_t(63)}) {
      std::vector<float> x(64, 0.125f);
      x[at] = nan;
      EXPECT_EQ(k->largestMagnitude(x.data(), 64), 0.125f) << k->name << " NaN at " << at;
      x[(at + 9) % 64] = -inf;
      EXPECT_EQ(k->largestMagnitude(x.data(), 64), inf) << k->name << " infinity after NaN at " << at;
    }
  }
}

// A rise anywhere (a vector's first or last lane, or the tail past the last whole
// vector) is seen; an equal or lower peak is not, and the published values stay.
TEST(MixKernels, AnyRisenSeesOneRiseAnywhereAndNothingElse) {
  for (const Kernels* k : runnable()) {
    for (uint32_t n : {0u, 1u, 3u, 4u, 5u, 8u, 13u, 64u}) {
      std::vector<float> was(n), same(n), lower(n);
      for (uint32_t i = 0; i < n; ++i) {
        was[i] = 0.01f * float(i + 1);
        same[i] = was[i];
        lower[i] = i % 2 ? 0.0f : was[i] * 0.5f;
      }
      std::vector<std::atomic<float>> published(n);
      for (uint32_t i = 0; i < n; ++i) published[i].store(was[i]);
      const std::string what = std::string(k->name) + ", " + std::to_string(n) + " peaks";
      EXPECT_FALSE(k->anyRisen(published.data(), same.data(), n)) << what << ", none rose";
      EXPECT_FALSE(k->anyRisen(published.data(), lower.data(), n)) << what << ", all fell";
      for (uint32_t at = 0; at < n; ++at) {
        std::vector<float> now = lower;
        now[at] = std::nextafter(was[at], 1.0f);
        EXPECT_TRUE(k->anyRisen(published.data(), now.data(), n)) << what << ", peak " << at << " rose";
      }
      for (uint32_t i = 0; i < n; ++i) EXPECT_EQ(published[i].load(), was[i]) << what << ": published " << i;
    }
  }
}

TEST(MixKernels, TheProcessorsWidestPathIsChosen) {
  const Path best = mix::bestPath();
  ASSERT_NE(mix::kernelsFor(best), nullptr);
  EXPECT_EQ(&mix::best(), mix::kernelsFor(best));
#if defined(__x86_64__)
  // SSE2 is part of x86-64; AVX2 is taken exactly when the processor has it.
  EXPECT_NE(mix::kernelsFor(Path::sse2), nullptr);
  __builtin_cpu_init();
  const bool avx2 = __builtin_cpu_supports("avx2");
  EXPECT_EQ(best, avx2 ? Path::avx2 : Path::sse2);
  EXPECT_EQ(mix::kernelsFor(Path::avx2) != nullptr, avx2);
#endif
}

}  // namespace
}  // namespace vorlane::testing_engine
