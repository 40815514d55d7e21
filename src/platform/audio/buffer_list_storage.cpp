/*
 * Owns a list of audio buffers, each of which may carry several channels, with a separate zeroed
 * heap block per buffer sized for the frame capacity. Byte capacities are stored per buffer so
 * setFrames never reports more bytes than a block holds, and reset points buffers back at their
 * own blocks.
 */
#include "platform/audio/buffer_list_storage.h"

#include <algorithm>
#include <cstring>

namespace vorlane::platform::audio {

// Delegates to the per-buffer constructor with count buffers of equal channel count.
BufferListStorage::BufferListStorage(uint32_t count, uint32_t channels, uint32_t capacityFrames)
    : BufferListStorage(std::vector<uint32_t>(count, channels), capacityFrames) {}

BufferListStorage::BufferListStorage(const std::vector<uint32_t>& channelsPerBuffer, uint32_t capacityFrames) {
  for (uint32_t channels : channelsPerBuffer) {
    const size_t samples = size_t(channels) * capacityFrames;
    storage_.push_back(std::make_unique<float[]>(samples));  // value-initialised: zeroed
    const auto bytes = uint32_t(samples * sizeof(float));
    capacities_.push_back(bytes);
    buffers_.push_back(AudioBuffer{channels, bytes, storage_.back().get()});
  }
  // list_ points into buffers_, which nothing here resizes after this point, so the pointer stays
  // valid.
  list_ = BufferList{buffers_.data(), uint32_t(buffers_.size())};
}

void BufferListStorage::setFrames(uint32_t frames) {
  for (size_t i = 0; i < buffers_.size(); ++i) {
    // Computed in 64 bits and then clamped: 2 channels at 300 frames give 2400 bytes, capped at
    // that buffer's capacity.
    const uint64_t bytes = uint64_t(frames) * buffers_[i].channels * sizeof(float);
    buffers_[i].byteSize = uint32_t(std::min<uint64_t>(bytes, capacities_[i]));
  }
}

void BufferListStorage::reset(uint32_t frames) {
  for (size_t i = 0; i < buffers_.size(); ++i) buffers_[i].data = storage_[i].get();
  setFrames(frames);
}

void BufferListStorage::zero() {
  for (size_t i = 0; i < buffers_.size(); ++i) {
    // Buffers whose data pointer is null are skipped.
    if (buffers_[i].data) std::memset(buffers_[i].data, 0, capacities_[i]);
  }
}

}  // namespace vorlane::platform::audio
