#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/audio/types.h"

namespace vorlane::platform::audio {

// Owns the buffers behind a `BufferList`: `count` buffers of `channels` interleaved
// channels each, room for `capacityFrames` frames, zeroed. Made and freed off the
// real-time thread; the list itself may be used there.
class BufferListStorage {
 public:
  BufferListStorage() = default;
  BufferListStorage(uint32_t count, uint32_t channels, uint32_t capacityFrames);
  // One buffer per entry of `channelsPerBuffer`.
  BufferListStorage(const std::vector<uint32_t>& channelsPerBuffer, uint32_t capacityFrames);

  BufferListStorage(BufferListStorage&&) noexcept = default;
  BufferListStorage& operator=(BufferListStorage&&) noexcept = default;

  BufferList& list() { return list_; }
  const BufferList& list() const { return list_; }
  // Capacity of buffer `i` in bytes.
  uint32_t capacityBytes(uint32_t i) const { return capacities_[i]; }
  // Sets every buffer's byte size to `frames` frames (clamped to capacity).
  void setFrames(uint32_t frames);
  // Points every buffer back at its own storage (a user of the list may have moved
  // them) and sets its byte size as `setFrames` does.
  void reset(uint32_t frames);
  // Zeroes every buffer's whole capacity.
  void zero();

 private:
  std::vector<std::unique_ptr<float[]>> storage_;
  std::vector<AudioBuffer> buffers_;
  std::vector<uint32_t> capacities_;
  BufferList list_;
};

}  // namespace vorlane::platform::audio
