#pragma once

#include <cstdint>
#include <mutex>
#include <variant>
#include <vector>

namespace vorlane::platform::sim {

// What a simulated input channel carries.
struct Silence {};
struct Sine {
  double frequency = 440;
  float amplitude = 0.5f;
};
// A fundamental and its overtones at falling levels (1/k), like a sung or played note.
struct HarmonicTone {
  double fundamental = 220;
  float amplitude = 0.5f;
  int harmonics = 8;
};
struct Noise {
  float amplitude = 0.1f;
  uint32_t seed = 1;
};
// Samples the test pushes (`SimMachine::pushInput`); silence once they run out.
struct Pushed {};

using Signal = std::variant<Silence, Sine, HarmonicTone, Noise, Pushed>;

// One input channel's generator. Shared by a device and the aggregates that
// contain it, hence its own lock (the simulated hardware, not the render path).
class SignalSource {
 public:
  void set(Signal signal);
  void push(const std::vector<float>& samples);
  // Writes `frames` samples at `out` with `stride` between them.
  void generate(float* out, uint32_t frames, uint32_t stride, double sampleRate);

 private:
  std::mutex mutex_;
  Signal signal_ = Silence{};
  double phase_ = 0;          // in cycles of the fundamental
  uint32_t noiseState_ = 1;
  std::vector<float> pushed_;
  size_t pushedRead_ = 0;
};

}  // namespace vorlane::platform::sim
