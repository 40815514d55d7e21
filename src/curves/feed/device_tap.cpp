/*
 * Runs an I/O procedure of the tap's own that copies one input channel into the shared ring. start
 * creates the procedure and starts the device with it, destroying the procedure again if the start
 * fails. stop and the destructor stop and destroy it. proc_ holds the id only while the tap runs,
 * so a second start or stop does nothing.
 */
#include "curves/feed/device_tap.h"

namespace vorlane {

namespace pa = platform::audio;

DeviceTap::DeviceTap(pa::AudioHardware& hardware, pa::ObjectID device, uint32_t channel,
                     std::shared_ptr<SampleRing> ring)
    : hardware_(hardware), device_(device), channel_(channel), ring_(std::move(ring)) {}

DeviceTap::~DeviceTap() { stop(); }

void DeviceTap::copyChannel(const pa::BufferList& input, uint32_t channel, SampleRing& ring) {
  uint64_t passed = 0;
  for (const pa::AudioBuffer& buffer : input) {
    // The channel is in this buffer once the channels counted so far plus this buffer's reach past
    // it; e.g. buffers of 2 and 2 channels with channel 3: the second buffer holds it at offset 1.
    if (uint64_t(channel) < passed + buffer.channels) {
      if (!buffer.data || buffer.channels == 0) return;
      const uint32_t frameBytes = 4 * buffer.channels;
      // Interleaved 32-bit floats take four bytes per channel per frame; a buffer shorter than one
      // frame gives 0 frames.
      const uint32_t frames = buffer.byteSize < frameBytes ? 0 : buffer.byteSize / frameBytes;
      ring.write(buffer.samples() + (channel - passed), buffer.channels, frames);
      return;
    }
    passed += buffer.channels;
  }
}

std::optional<std::string> DeviceTap::start() {
  if (proc_) return std::nullopt;
  // The procedure holds the ring itself, so the ring outlives every cycle that may still run.
  auto proc = [ring = ring_, channel = channel_](const pa::TimeStamp&, const pa::BufferList& input,
                                                 const pa::TimeStamp&, pa::BufferList&, const pa::TimeStamp&) {
    copyChannel(input, channel, *ring);
  };
  const auto created = hardware_.createIOProc(device_, std::move(proc));
  // A zero id counts as a failure too; the text then shows 0 because the call itself succeeded.
  if (!created.ok() || created.value == 0) return "IOProc " + std::to_string(created.ok() ? 0 : created.status);
  const pa::OSStatus started = hardware_.startDevice(device_, created.value);
  if (started != pa::kNoErr) {
    hardware_.destroyIOProc(device_, created.value);
    return "start " + std::to_string(started);
  }
  proc_ = created.value;
  return std::nullopt;
}

void DeviceTap::stop() {
  if (!proc_) return;
  // A device that went away answers with an error; the procedure is gone either way.
  hardware_.stopDevice(device_, *proc_);
  hardware_.destroyIOProc(device_, *proc_);
  proc_.reset();
}

}  // namespace vorlane
