/*
 * Simulates an output unit on the simulated machine. Property writes and initialize configure it
 * while uninitialized; start adds it to its device's client list under the device's cycle lock and
 * stop removes it. During the device's cycle, renderCycle calls the client's render callback and
 * adds its output into the device mix, while render lends the cycle's input to a client that
 * pulls. Fault hooks of the machine and the device can fail property writes, initialize, start and
 * pulls.
 */
#include "platform/sim/audio/machine_output_unit.h"

#include <algorithm>
#include <cstring>

#include "platform/sim/audio/device_runtime.h"
#include "platform/sim/audio/sim_machine.h"

namespace vorlane::platform::sim {

using namespace audio;

namespace {
bool usableFormat(const StreamFormat& f, double deviceRate, uint32_t deviceChannels) {
  return f.formatID == kFormatLinearPCM && f.formatFlags == kFormatFlagsFloatNonInterleaved &&
         f.bitsPerChannel == 32 && f.bytesPerFrame == 4 && f.bytesPerPacket == 4 && f.framesPerPacket == 1 &&
         f.channelsPerFrame >= 1 && f.channelsPerFrame <= deviceChannels && f.sampleRate == deviceRate;
}
}  // namespace

SimOutputUnit::SimOutputUnit(SimMachine& machine, uint64_t serial) : machine_(machine), serial_(serial) {}

SimOutputUnit::~SimOutputUnit() {
  stop();
  machine_.unitDisposed();
}

OSStatus SimOutputUnit::setProperty(uint32_t property, uint32_t scope, uint32_t element,
                                    const UnitPropertyValue& value) {
  std::lock_guard g(mutex_);
  // An injected fault is returned without applying the write, and the write is recorded either
  // way.
  OSStatus status = machine_.faults().unitProperty(property, scope, element);
  if (status == kNoErr) status = setLocked(property, scope, element, value);
  machine_.recordUnitWrite({serial_, property, scope, element, value, status});
  return status;
}

OSStatus SimOutputUnit::setLocked(uint32_t property, uint32_t scope, uint32_t element, const UnitPropertyValue& value) {
  const auto* number = std::get_if<uint32_t>(&value);
  switch (property) {
    case kUnitPropertyEnableIO:
      if (!number) return kUnitErrInvalidPropertyValue;
      if (initialized_) return kUnitErrCannotDoInCurrentContext;
      // Input lives on element 1 of the input scope and output on element 0 of the output scope;
      // any other pair is rejected.
      if (scope == kUnitScopeInput && element == 1) inputEnabled_ = *number != 0;
      else if (scope == kUnitScopeOutput && element == 0) outputEnabled_ = *number != 0;
      else return kUnitErrInvalidElement;
      return kNoErr;
    case kUnitPropertyCurrentDevice: {
      if (!number) return kUnitErrInvalidPropertyValue;
      if (scope != kUnitScopeGlobal) return kUnitErrInvalidScope;
      if (initialized_) return kUnitErrCannotDoInCurrentContext;
      auto device = machine_.find(*number);
      // The device must exist and be present when the property is written.
      if (!device || !device->present) return kHardwareBadDeviceError;
      currentDevice_ = *number;
      return kNoErr;
    }
    case kUnitPropertyStreamFormat: {
      const auto* format = std::get_if<StreamFormat>(&value);
      if (!format) return kUnitErrInvalidPropertyValue;
      if (initialized_) return kUnitErrCannotDoInCurrentContext;
      auto device = machine_.find(currentDevice_);
      // With no current device, the format's own rate and channel count are checked against
      // themselves, so only its fixed fields matter.
      const double rate = device ? device->sampleRate() : format->sampleRate;
      if (scope == kUnitScopeOutput && element == 1) {
        if (!usableFormat(*format, rate, device ? device->inputChannels() : format->channelsPerFrame))
          return kUnitErrFormatNotSupported;
        inputFormat_ = *format;
      } else if (scope == kUnitScopeInput && element == 0) {
        if (!usableFormat(*format, rate, device ? device->outputChannels() : format->channelsPerFrame))
          return kUnitErrFormatNotSupported;
        outputFormat_ = *format;
      } else {
        return kUnitErrInvalidElement;
      }
      return kNoErr;
    }
    case kUnitPropertyMaximumFramesPerSlice:
      // Zero frames is rejected.
      if (!number || *number == 0) return kUnitErrInvalidPropertyValue;
      if (initialized_) return kUnitErrCannotDoInCurrentContext;
      maxFrames_ = *number;
      return kNoErr;
    case kUnitPropertySetRenderCallback: {
      const auto* callback = std::get_if<RenderCallback>(&value);
      if (!callback) return kUnitErrInvalidPropertyValue;
      if (scope != kUnitScopeInput || element != 0) return kUnitErrInvalidElement;
      // The callback may change while initialized but not while started, since renderCycle reads
      // it without the unit's mutex.
      if (started_) return kUnitErrCannotDoInCurrentContext;
      callback_ = *callback;
      return kNoErr;
    }
    default:
      return kUnitErrInvalidProperty;
  }
}

OSStatus SimOutputUnit::initialize() {
  std::lock_guard g(mutex_);
  if (OSStatus fault = machine_.faults().unitInitialize(); fault != kNoErr) return fault;
  // A repeated initialize reports success without rebuilding storage.
  if (initialized_) return kNoErr;
  auto device = machine_.find(currentDevice_);
  if (!device || !device->present) return kHardwareBadDeviceError;
  if (inputEnabled_ && device->inputChannels() == 0) return kUnitErrNoConnection;
  // One buffer per channel, at least kMaxCycleFrames long, so any device cycle fits.
  const uint32_t channels = outputFormat_ ? outputFormat_->channelsPerFrame : device->outputChannels();
  out_ = BufferListStorage(channels, 1, std::max(maxFrames_, kMaxCycleFrames));
  silence_.assign(kMaxCycleFrames, 0.0f);
  initialized_ = true;
  return kNoErr;
}

OSStatus SimOutputUnit::uninitialize() {
  // Called before locking because stop takes mutex_ itself.
  stop();
  std::lock_guard g(mutex_);
  initialized_ = false;
  return kNoErr;
}

OSStatus SimOutputUnit::start() {
  std::shared_ptr<SimDevice> device;
  {
    std::lock_guard g(mutex_);
    if (OSStatus fault = machine_.faults().unitStart(); fault != kNoErr) return fault;
    if (!initialized_) return kUnitErrUninitialized;
    if (started_) return kNoErr;
    device = machine_.find(currentDevice_);
    if (!device || !device->present) return kHardwareBadDeviceError;
    if (OSStatus fault = device->faults.startFault; fault != kNoErr) return fault;
    // A device that is not alive refuses new clients.
    if (!device->isAlive()) return kHardwareNotRunningError;
    {
      // Changed under the cycle lock so a running cycle never sees the list mid-change.
      std::lock_guard c(device->cycleMutex);
      device_ = device;
      started_ = true;
      device->units.push_back(this);
      device->clientsChangedLocked();
    }
  }
  // Called after both locks are released.
  machine_.clientsChanged(device);
  return kNoErr;
}

OSStatus SimOutputUnit::stop() {
  std::shared_ptr<SimDevice> device;
  {
    std::lock_guard g(mutex_);
    if (!started_) return kNoErr;
    // The device's cycle holds its lock while it calls us: a stop from inside the
    // render callback cannot wait for the callback to end.
    if (device_->lockedByThisThread()) return kUnitErrCannotDoInCurrentContext;
    device = device_;
    {
      std::lock_guard c(device->cycleMutex);
      // Once erased under the cycle lock, no later cycle calls this unit.
      std::erase(device->units, this);
      device->clientsChangedLocked();
    }
    started_ = false;
    // With device_ cleared, render refuses until the next start.
    device_.reset();
  }
  machine_.clientsChanged(device);
  return kNoErr;
}

OSStatus SimOutputUnit::render(RenderFlags* flags, const TimeStamp& time, uint32_t bus, uint32_t frames,
                               BufferList& io) {
  SimDevice* device = device_.get();
  // Valid only on the thread running this device's clients.
  if (!device || !device->inCycle()) return kUnitErrCannotDoInCurrentContext;
  if (bus != 1) return kUnitErrInvalidElement;
  if (!inputEnabled_) return kUnitErrNoConnection;
  // Each failed pull uses up one of failPulls.
  if (device->faults.failPulls.load() > 0) {
    device->faults.failPulls.fetch_sub(1);
    return device->faults.failPullStatus.load();
  }
  if (frames > device->cycleFrames()) return kUnitErrTooManyFramesToProcess;
  const uint32_t wanted = inputFormat_ ? inputFormat_->channelsPerFrame : 0u;
  // The device dropped channels the unit was set up for: its format no longer fits.
  if (wanted > device->cycleInputChannels()) return kUnitErrFormatNotSupported;
  // Extra buffers are left untouched, e.g. 4 buffers with a 2-channel format fill only 0 and 1.
  const uint32_t channels = std::min(io.size(), wanted);
  for (uint32_t c = 0; c < channels; ++c) {
    AudioBuffer& buf = io[c];
    const float* in = device->cycleInput(c);
    if (!buf.data) {
      // Lent, not copied: the cycle's input (read-only; every client reads it).
      buf.data = const_cast<float*>(in ? in : silence_.data());
      buf.byteSize = frames * uint32_t(sizeof(float));
      continue;
    }
    // Copies no more than the buffer holds; a missing input is copied as silence.
    const size_t bytes = std::min<size_t>(buf.byteSize, size_t(frames) * sizeof(float));
    if (in) std::memcpy(buf.data, in, bytes);
    else std::memset(buf.data, 0, bytes);
  }
  return kNoErr;
}

void SimOutputUnit::renderCycle(const TimeStamp& now, uint32_t frames, float* const* mix, uint32_t channels) {
  // Called from runClientsLocked under the device's cycle lock.
  if (!outputEnabled_ || !callback_.proc) return;
  out_.reset(frames);
  for (auto& buf : out_.list()) std::fill_n(buf.samples(), buf.byteSize / sizeof(float), kStaleOutputSample);
  RenderFlags flags = 0;
  // A failing callback adds nothing to the mix.
  if (callback_.proc(callback_.context, &flags, &now, 0, frames, &out_.list()) != kNoErr) return;
  const uint32_t n = std::min(out_.list().size(), channels);
  for (uint32_t c = 0; c < n; ++c) {
    const AudioBuffer& buf = out_.list()[c];
    if (!buf.data || !mix[c]) continue;
    // A buffer shorter than the cycle adds only the samples it holds.
    const uint32_t count = std::min<uint32_t>(frames, buf.byteSize / sizeof(float));
    for (uint32_t f = 0; f < count; ++f) mix[c][f] += buf.samples()[f];
  }
}

}  // namespace vorlane::platform::sim
