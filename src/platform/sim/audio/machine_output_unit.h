#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/audio/buffer_list_storage.h"
#include "platform/audio/hardware.h"

namespace vorlane::platform::sim {

class SimMachine;
class SimDevice;

// The simulated HAL output unit: renders its callback once per cycle of its current
// device into one buffer per output channel (each sample `kStaleOutputSample` before
// the call), and pulls that device's input on bus 1, into the caller's buffers or,
// for buffers without data, by lending the device's own.
class SimOutputUnit final : public audio::OutputUnit {
 public:
  SimOutputUnit(SimMachine& machine, uint64_t serial);
  ~SimOutputUnit() override;

  audio::OSStatus setProperty(uint32_t property, uint32_t scope, uint32_t element,
                              const audio::UnitPropertyValue& value) override;
  audio::OSStatus initialize() override;
  audio::OSStatus uninitialize() override;
  audio::OSStatus start() override;
  audio::OSStatus stop() override;
  audio::OSStatus render(audio::RenderFlags* flags, const audio::TimeStamp& time, uint32_t bus, uint32_t frames,
                         audio::BufferList& io) override;

  // Called by the device's cycle (cycle lock held): runs the render callback and
  // adds what it rendered into `mix` (one buffer per device output channel; none for
  // a channel that does not play this cycle).
  void renderCycle(const audio::TimeStamp& now, uint32_t frames, float* const* mix, uint32_t channels);

 private:
  audio::OSStatus setLocked(uint32_t property, uint32_t scope, uint32_t element, const audio::UnitPropertyValue& value);

  SimMachine& machine_;
  const uint64_t serial_;
  std::mutex mutex_;  // configuration; not taken by the cycle
  // Read by the cycle; written only while the unit is not started.
  bool inputEnabled_ = false;
  bool outputEnabled_ = true;
  audio::ObjectID currentDevice_ = 0;
  std::optional<audio::StreamFormat> inputFormat_;   // output scope, element 1
  std::optional<audio::StreamFormat> outputFormat_;  // input scope, element 0
  uint32_t maxFrames_ = 1156;
  audio::RenderCallback callback_;
  bool initialized_ = false;
  bool started_ = false;
  std::shared_ptr<SimDevice> device_;  // while started
  audio::BufferListStorage out_;
  std::vector<float> silence_;  // lent for an input channel the device does not carry this cycle
};

}  // namespace vorlane::platform::sim
