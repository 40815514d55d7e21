/*
 * Keeps the samples in a fixed circular array: head_ is where the next write goes and count_ how
 * many samples lie before it, so the oldest sample sits count_ places behind head_.
 */
#include "curves/feed/sample_ring.h"

#include <algorithm>

namespace vorlane {

SampleRing::SampleRing(size_t capacity)
    : capacity_(std::max<size_t>(capacity, 1)), storage_(new float[capacity_]()) {}

bool SampleRing::write(const float* source, size_t stride, size_t count) {
  std::unique_lock lock(mutex_, std::try_to_lock);
  if (!lock.owns_lock()) return false;
  if (capacity_ - count_ < count) return false;
  size_t at = head_;
  for (size_t i = 0; i < count; ++i) {
    storage_[at] = source[i * stride];
    if (++at == capacity_) at = 0;
  }
  head_ = at;
  count_ += count;
  return true;
}

size_t SampleRing::read(float* destination, size_t maximum) {
  std::lock_guard lock(mutex_);
  const size_t k = std::min(maximum, count_);
  // E.g. capacity 10, head 3, count 5: reading starts at 8, takes 2 up to the end, then 3 from 0.
  size_t at = (head_ + capacity_ - count_) % capacity_;
  const size_t first = std::min(k, capacity_ - at);
  std::copy_n(storage_.get() + at, first, destination);
  std::copy_n(storage_.get(), k - first, destination + first);
  count_ -= k;
  return k;
}

size_t SampleRing::count() const {
  std::lock_guard lock(mutex_);
  return count_;
}

}  // namespace vorlane
