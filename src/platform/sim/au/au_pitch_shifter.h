#pragma once

// A time-domain pitch shifter: the input is read back through two delay-line heads
// that move at the shift ratio and cross-fade, so the output is the input itself,
// resampled in short grains (no stand-in tone). The grain spans a whole number of the
// voice's periods, which keeps the two heads in phase on a periodic voice. Buffers are
// made in `prepare`; `process` does not allocate.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vorlane::platform::sim {

class PitchShifter {
 public:
  void prepare(uint32_t channels, double sampleRate);
  void reset();
  // The period of the voice in samples (sets the grain at the next head turnover).
  void setPeriod(double periodSamples);
  // Shifts `frames` frames of `channels` channels by a ratio that glides toward `ratio`.
  void process(const float* const* in, float* const* out, uint32_t channels, uint32_t frames, double ratio);
  double ratio() const { return ratio_; }

 private:
  float read(const float* ring, double delay) const;
  double grainFor(double period) const;

  uint32_t channels_ = 0;
  double sampleRate_ = 48000;
  size_t size_ = 0;  // power of two
  size_t mask_ = 0;
  std::vector<float> ring_;  // channels_ rings of size_
  size_t write_ = 0;         // index of the next sample to write
  double phase_ = 0;         // head A's delay as a fraction of the grain
  double grain_ = 960;
  double nextGrain_ = 960;
  double ratio_ = 1;
  double glide_ = 0.001;
};

}  // namespace vorlane::platform::sim
