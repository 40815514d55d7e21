#pragma once

// Pitch detection for a monophonic voice (the YIN difference function with its
// cumulative-mean normalisation and parabolic refinement). Buffers are made in
// `prepare`; `detect` does not allocate.

#include <cstddef>
#include <optional>
#include <vector>

namespace vorlane::platform::sim {

class PitchDetector {
 public:
  // Prepares for a rate and the lowest frequency that will ever be asked for.
  void prepare(double sampleRate, double lowestHz = 55.0);
  // The frequencies searched; clamped to what `prepare` allows.
  void setRange(double minHz, double maxHz);
  // How many of the newest samples `detect` looks at.
  size_t analysisLength() const { return 2 * maxLag_; }
  // The fundamental of the newest `analysisLength()` samples of `samples` (the end of
  // the span), in Hz; none when unvoiced, too quiet or too short.
  std::optional<double> detect(const float* samples, size_t count);

 private:
  double sampleRate_ = 48000;
  size_t maxLagCapacity_ = 0;
  size_t minLag_ = 2;
  size_t maxLag_ = 2;
  std::vector<float> difference_;
};

}  // namespace vorlane::platform::sim
