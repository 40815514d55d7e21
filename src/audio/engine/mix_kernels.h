#pragma once

// The render cycle's inner loops: scaled store and add with the peak meters taken in
// the same pass, a whole run of wire routes in one call, a copy with its peak, and a
// largest magnitude. Each exists once per instruction set; the processor picks the
// widest it has when the program starts.
//
// Every set gives the same bits: a product is rounded before it is added (no fused
// multiply-add, which would round once and change the sum), and a maximum is exact
// in any order. A NaN sample never becomes a peak, as in `std::max(peak, |x|)`.

#include <atomic>
#include <cstdint>

#include "platform/audio/types.h"

namespace vorlane::mix {

// The largest magnitudes one pass read and wrote.
struct Peaks {
  float read = 0;
  float written = 0;
};

// What the slices have done to a list of device channels, one entry per channel:
// `slices[i]` is the number of the last slice that read channel i whole (an input) or
// wrote it (an output), `peaks[i]` the largest magnitude it then read or wrote. An
// entry of an older slice reads as untouched, so a slice starts without clearing
// them. Two arrays, so that peaks are compared a vector at a time.
struct Marks {
  uint64_t* slices;
  float* peaks;
};

// A wire: device input `from` times the gain at `gain` into device output `to`.
struct Route {
  int32_t from;
  int32_t to;
  const std::atomic<float>* gain;
};

// The channels a run of routes mixes in one slice of `frames` frames, and their marks
// (one per channel every route names). The walk counts the channels it was first to
// touch in the slice, so the slice's end knows whether every channel was.
struct RouteMix {
  const platform::audio::AudioBuffer* inputs;
  const platform::audio::AudioBuffer* outputs;
  Marks inputMarks;
  Marks outputMarks;
  uint64_t slice;
  uint32_t frames;
  uint32_t firstReads = 0;
  uint32_t firstWrites = 0;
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
  // Whether any peaks[i] exceeds published[i]. Each published value is loaded relaxed,
  // one at a time, straight into a vector register: a copy through memory would stall
  // the vector loads that read it back.
  bool (*anyRisen)(const std::atomic<float>* published, const float* peaks, uint32_t n);
  // Mixes `routes` in order, each one pass over whole buffers: an output's first
  // writer in the slice stores, later writers add; both channels' marks are set. Gains
  // are loaded relaxed, once per run of routes that share one. Stops before the first
  // route whose input or output holds fewer than `frames` samples and answers its
  // index (`count` when every route was mixed).
  uint32_t (*mixRoutes)(const Route* routes, uint32_t count, RouteMix& mix);
};

enum class Path { portable, sse2, avx2 };

// The kernels of `path`, or none when this build or processor lacks it.
const Kernels* kernelsFor(Path path);
// The widest path this processor runs.
Path bestPath();
// The kernels of `bestPath()`.
const Kernels& best();

}  // namespace vorlane::mix
