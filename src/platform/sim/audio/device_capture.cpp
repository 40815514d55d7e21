/*
 * Keeps the latest samples of one channel in a fixed ring under a mutex: write advances head_ and
 * caps count_ at the capacity, read unrolls the kept samples oldest first, and clear forgets them.
 */
#include "platform/sim/audio/device_capture.h"

#include <algorithm>

namespace vorlane::platform::sim {

void OutputCapture::write(const float* in, uint32_t frames, uint32_t stride) {
  std::lock_guard g(mutex_);
  const size_t cap = ring_.size();
  for (uint32_t i = 0; i < frames; ++i) {
    ring_[head_] = in[size_t(i) * stride];
    head_ = (head_ + 1) % cap;
  }
  // For example, with capacity 4 and 6 frames written, count_ is 4 and holds the last four
  // samples.
  count_ = std::min(cap, count_ + frames);
}

std::vector<float> OutputCapture::read() const {
  std::lock_guard g(mutex_);
  const size_t cap = ring_.size();
  std::vector<float> out;
  out.reserve(count_);
  for (size_t i = 0; i < count_; ++i) out.push_back(ring_[(head_ + cap - count_ + i) % cap]);
  return out;
}

void OutputCapture::clear() {
  std::lock_guard g(mutex_);
  count_ = 0;
}

}  // namespace vorlane::platform::sim
