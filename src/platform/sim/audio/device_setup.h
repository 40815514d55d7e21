#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/audio/types.h"

namespace vorlane::platform::sim {

// Largest I/O cycle a simulated device runs, in frames.
inline constexpr uint32_t kMaxCycleFrames = 4096;

// What every sample of an output unit's buffers holds when its render callback is
// called: a real unit hands over whatever its buffers held before, never silence,
// so a client that leaves a sample unwritten plays this.
inline constexpr float kStaleOutputSample = 0.8125f;

// What a device grants when asked for a buffer size: the request clamped to
// [minimum, maximum], rounded up to a power of two when `powerOfTwo`.
struct BufferGrant {
  uint32_t minimum = 16;
  uint32_t maximum = kMaxCycleFrames;
  bool powerOfTwo = false;

  uint32_t grant(uint32_t request) const;
};

// One row of the simulated machine's device table.
struct DeviceSetup {
  std::string uid;
  std::string name;
  uint32_t transport = audio::kTransportBuiltIn;
  std::vector<uint32_t> inputStreams;   // channels per input stream
  std::vector<uint32_t> outputStreams;  // channels per output stream
  double sampleRate = 48000;
  bool alive = true;
  uint32_t bufferFrames = 512;
  BufferGrant grant;
  // How many frames of each output channel are kept for tests to read (the latest).
  uint32_t captureFrames = 48000;

  uint32_t inputChannels() const;
  uint32_t outputChannels() const;
};

}  // namespace vorlane::platform::sim
