#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

namespace vorlane::platform::sim {

// The latest `capacity` samples written to one output channel, for tests to read.
// Shared by a device and the aggregates that contain it.
class OutputCapture {
 public:
  explicit OutputCapture(uint32_t capacity) : ring_(capacity ? capacity : 1) {}

  // Appends `frames` samples read from `in` with `stride` between them.
  void write(const float* in, uint32_t frames, uint32_t stride);
  // Everything kept since the last clear, oldest first.
  std::vector<float> read() const;
  void clear();

 private:
  mutable std::mutex mutex_;
  std::vector<float> ring_;
  size_t head_ = 0;
  size_t count_ = 0;
};

}  // namespace vorlane::platform::sim
