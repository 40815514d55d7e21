/*
 * Computes the buffer size a device grants and the channel totals of its stream lists.
 */
#include "platform/sim/audio/device_setup.h"

#include <algorithm>
#include <numeric>

namespace vorlane::platform::sim {

uint32_t BufferGrant::grant(uint32_t request) const {
  // A maximum below the minimum is lifted to it; e.g. 100 with {32, 2048, true} rounds up to 128.
  uint32_t frames = std::clamp(request, minimum, std::max(minimum, maximum));
  if (powerOfTwo) {
    uint32_t p = 1;
    while (p < frames && p < (1u << 31)) p <<= 1;
    frames = std::min(p, std::max(minimum, maximum));
  }
  return std::min(frames, kMaxCycleFrames);
}

uint32_t DeviceSetup::inputChannels() const {
  return std::accumulate(inputStreams.begin(), inputStreams.end(), 0u);
}
uint32_t DeviceSetup::outputChannels() const {
  return std::accumulate(outputStreams.begin(), outputStreams.end(), 0u);
}

}  // namespace vorlane::platform::sim
