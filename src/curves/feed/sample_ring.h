#pragma once

// A fixed ring of mono samples between one producer (a device's I/O thread or the
// file feeder) and the renderer on the main thread. The producer only ever tries the
// lock and drops a block it cannot take whole; the renderer may wait for the lock.

#include <cstddef>
#include <memory>
#include <mutex>

namespace vorlane {

class SampleRing {
 public:
  // Four seconds at 48 kHz.
  static constexpr size_t kCapacity = 192000;

  explicit SampleRing(size_t capacity = kCapacity);
  SampleRing(const SampleRing&) = delete;
  SampleRing& operator=(const SampleRing&) = delete;

  // Copies `count` samples taken `stride` apart from `source`. Never waits: a busy
  // lock or too little room drops the whole block (false). Real-time safe.
  bool write(const float* source, size_t stride, size_t count);
  // Moves up to `maximum` of the oldest samples to `destination`; how many.
  size_t read(float* destination, size_t maximum);

  size_t capacity() const { return capacity_; }
  // Samples buffered now.
  size_t count() const;
  // The ring's lock, for a caller that must hold the ring still.
  std::mutex& mutex() const { return mutex_; }

 private:
  const size_t capacity_;
  std::unique_ptr<float[]> storage_;
  mutable std::mutex mutex_;  // guards head_ and count_
  size_t head_ = 0;
  size_t count_ = 0;
};

}  // namespace vorlane
