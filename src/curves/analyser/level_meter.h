#pragma once

// The level of what the renderer fed to the plug-in: a sum of squares and a count.

#include <cstdint>

namespace vorlane {

struct LevelMeter {
  double sum = 0;
  int64_t n = 0;

  // Each square is taken in single precision and summed in double.
  void add(const float* samples, int64_t count) {
    for (int64_t i = 0; i < count; ++i) {
      const float square = samples[i] * samples[i];
      sum += double(square);
    }
    n += count;
  }
  void reset() { *this = LevelMeter{}; }
};

}  // namespace vorlane
