#pragma once

// Copies one input channel of an audio device into a sample ring, on the device's own
// I/O thread, through an I/O procedure of its own. The device may run other clients
// (an engine) at the same time.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "curves/feed/sample_ring.h"
#include "platform/audio/hardware.h"

namespace vorlane {

class DeviceTap {
 public:
  // `channel` is 0-based, counted across the device's input buffers.
  DeviceTap(platform::audio::AudioHardware& hardware, platform::audio::ObjectID device, uint32_t channel,
            std::shared_ptr<SampleRing> ring);
  // Stops a running tap first.
  ~DeviceTap();
  DeviceTap(const DeviceTap&) = delete;
  DeviceTap& operator=(const DeviceTap&) = delete;

  // Creates the I/O procedure and starts the device with it. Errors: "IOProc " or
  // "start " followed by the status.
  std::optional<std::string> start();
  // Stops and destroys the I/O procedure; nothing when it is not running.
  void stop();
  bool isRunning() const { return proc_.has_value(); }

  platform::audio::ObjectID device() const { return device_; }
  uint32_t channel() const { return channel_; }

  // One I/O cycle's work: the channel's samples from the first input buffer that
  // holds it go to the ring; a busy or full ring loses the block. Real-time safe.
  static void copyChannel(const platform::audio::BufferList& input, uint32_t channel, SampleRing& ring);

 private:
  platform::audio::AudioHardware& hardware_;
  const platform::audio::ObjectID device_;
  const uint32_t channel_;
  const std::shared_ptr<SampleRing> ring_;
  std::optional<platform::audio::IOProcID> proc_;
};

}  // namespace vorlane
