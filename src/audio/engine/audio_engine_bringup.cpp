// Bring-up and teardown: the output unit's calls in order, the buffers, the overload
// listener.

#include <algorithm>
#include <string>

#include "audio/engine/audio_engine.h"
#include "platform/log.h"
#include "platform/render_lock.h"

namespace vorlane {

namespace pa = platform::audio;

// The returned error keeps the raw status next to a message built as "<label> failed: <status
// text> (<number>)", so callers can branch on the code and not just show the text.
AudioEngine::EngineError AudioEngine::EngineError::coreAudio(const std::string& label, OSStatus status) {
  return EngineError(Kind::coreAudio,
                     label + " failed: " + osStatusText(status) + " (" + std::to_string(status) + ")", status);
}

// The output check in start runs first, so the "has no inputs" wording is reached only for a
// device that has outputs but whose chains need input.
AudioEngine::EngineError AudioEngine::EngineError::notFullDuplex(const std::string& deviceName, bool needsInput) {
  return EngineError(Kind::notFullDuplex, needsInput ? "\"" + deviceName + "\" has no inputs, but a chain needs audio in"
                                                     : "\"" + deviceName + "\" has no outputs");
}

AudioEngine::EngineError AudioEngine::EngineError::noHALComponent() {
  return EngineError(Kind::noHALComponent, "no HAL output AudioUnit available");
}

std::string AudioEngine::osStatusText(OSStatus status) { return pa::statusText(status); }

// renderList_ starts pointing at the empty list created here, so the render side never sees a null
// list, even before the first start.
AudioEngine::AudioEngine(Environment environment)
    : env_(std::move(environment)),
      live_(std::make_shared<LiveList>()),
      overloadQueue_(platform::DispatchQueue::create("com.quessa.agent.overload", *env_.clock)),
      renderLock_(std::make_unique<platform::RenderLock>()) {
  renderList_ = live_.get();
}

// Stopping here releases the unit, chains, buffers and overload listener before any member is
// destroyed.
AudioEngine::~AudioEngine() { stop(); }

AudioDevices& AudioEngine::devices() { return env_.devices ? *env_.devices : AudioDevices::shared(); }

// Stopping before the throw tears down whatever start had already built (unit, buffers, chains),
// so a failed bring-up leaves the engine stopped; this function never returns normally.
void AudioEngine::failCoreAudio(const std::string& label, OSStatus status) {
  stop();
  throw EngineError::coreAudio(label, status);
}

// Any running session is stopped first, so a second start rebuilds everything instead of layering
// onto old state.
void AudioEngine::start(const DeviceInfo& device, const std::string& key, const Config& config, int inputOffset,
                        int outputOffset, std::optional<int> inputCount, std::optional<int> outputCount, bool probe) {
  stop();
  inputOffset_ = inputOffset;
  outputOffset_ = outputOffset;

  Config::Resolution resolution;
  // In probe mode the resolution stays default: no chains are built and configErrors_ is cleared,
  // while input is still forced on below.
  if (!probe) resolution = config.resolve(key, device, inputOffset, outputOffset, inputCount, outputCount);
  configErrors_ = resolution.problems;

  // The "%.*f" with precision 0 prints the rate with no decimals, e.g. 48000.0 logs as "48000".
  Log::engine().notice("%{public}s running at %.*f Hz — adopting it", device.name, 0, device.sampleRate);

  // Input is needed when probing or when at least one non-MIDI chain names input channels.
  const bool needsInput = probe || AudioEngine::needsInput(resolution.chains);
  if (device.outputChannels <= 0) throw EngineError::notFullDuplex(device.name, false);
  if (needsInput && device.inputChannels <= 0) throw EngineError::notFullDuplex(device.name, true);

  // The buffer size is only requested when the config sets one; the device may grant a different
  // size, which is stored and logged but not treated as an error.
  if (config.bufferFrames) {
    const uint32_t granted = devices().setBufferFrames(device.id, *config.bufferFrames);
    grantedBufferFrames_ = granted;
    if (granted != *config.bufferFrames)
      Log::device().notice("buffer frames requested %u, device gave %u", unsigned(*config.bufferFrames),
                           unsigned(granted));
  }

  const pa::ComponentDescription halOutput{pa::kComponentTypeOutput, pa::kComponentSubTypeHALOutput,
                                           pa::kComponentManufacturerApple, 0, 0};
  const auto component = env_.hardware->findComponent(0, halOutput);
  if (!component) throw EngineError::noHALComponent();
  std::unique_ptr<pa::OutputUnit> instance;
  // A non-OK status goes through failCoreAudio; an OK status that still yields no instance is
  // reported as a missing component.
  if (const OSStatus status = env_.hardware->newOutputUnit(*component, instance); status != pa::kNoErr)
    failCoreAudio("AudioComponentInstanceNew", status);
  if (!instance) throw EngineError::noHALComponent();
  unit_ = std::move(instance);
  inputEnabled_ = needsInput;

  // Every property write stops the engine and throws with its label on failure, so the sequence
  // below halts at the first rejected property.
  const auto set = [&](uint32_t property, uint32_t scope, uint32_t element, const pa::UnitPropertyValue& value,
                       const char* label) {
    if (const OSStatus status = unit_->setProperty(property, scope, element, value); status != pa::kNoErr)
      failCoreAudio(label, status);
  };
  set(pa::kUnitPropertyEnableIO, pa::kUnitScopeInput, 1, uint32_t(inputEnabled_ ? 1 : 0), "EnableIO(input)");
  set(pa::kUnitPropertyEnableIO, pa::kUnitScopeOutput, 0, uint32_t(1), "EnableIO(output)");
  set(pa::kUnitPropertyCurrentDevice, pa::kUnitScopeGlobal, 0, uint32_t(device.id), "CurrentDevice");
  // The input-side format is set only when input is enabled; both formats use the device's own
  // rate and channel counts, non-interleaved float.
  if (inputEnabled_)
    set(pa::kUnitPropertyStreamFormat, pa::kUnitScopeOutput, 1,
        pa::StreamFormat::floatNonInterleaved(device.sampleRate, uint32_t(device.inputChannels)),
        "StreamFormat(input client)");
  set(pa::kUnitPropertyStreamFormat, pa::kUnitScopeInput, 0,
      pa::StreamFormat::floatNonInterleaved(device.sampleRate, uint32_t(device.outputChannels)),
      "StreamFormat(output client)");
  set(pa::kUnitPropertyMaximumFramesPerSlice, pa::kUnitScopeGlobal, 0, kMaxFrames, "MaximumFramesPerSlice");

  // The presets are stored before the chains are built, because chain building looks plugin
  // presets up in this member.
  pluginPresets_ = config.pluginPresets;
  // Buffers and chains must exist before the render callback is installed and the unit started,
  // since the callback renders from them.
  allocateBuffers(inputEnabled_ ? device.inputChannels : 0, device.outputChannels);
  installLive(buildLiveChains(resolution.chains, device.sampleRate));

  set(pa::kUnitPropertySetRenderCallback, pa::kUnitScopeInput, 0, pa::RenderCallback{&AudioEngine::renderCallback, this},
      "SetRenderCallback");
  // Initialization comes after every property and the callback are set, and start comes after
  // initialization; a failure in either tears everything down.
  if (const OSStatus status = unit_->initialize(); status != pa::kNoErr) failCoreAudio("AudioUnitInitialize", status);
  if (const OSStatus status = unit_->start(); status != pa::kNoErr) failCoreAudio("AudioOutputUnitStart", status);

  // The device, running state and overload listener are recorded only after the unit has started,
  // so a failed start leaves none of them set.
  device_ = device;
  state_ = State::running();
  installOverloadListener(device.id);

  Log::engine().notice("engine up — %{public}s (%ld in / %ld out @ %.*f Hz)", device.name, long(device.inputChannels),
                       long(device.outputChannels), 0, device.sampleRate);
  logChains();
}

bool AudioEngine::needsInput(const std::vector<ResolvedChain>& chains) { return chainNeedingInput(chains) != nullptr; }

// A MIDI chain never counts as needing input, even when it lists input indices; the first
// qualifying chain is returned, or null if none.
const ResolvedChain* AudioEngine::chainNeedingInput(const std::vector<ResolvedChain>& chains) {
  const auto it = std::find_if(chains.begin(), chains.end(),
                               [](const ResolvedChain& chain) { return !chain.isMIDI && !chain.inputIndices.empty(); });
  return it == chains.end() ? nullptr : &*it;
}

void AudioEngine::logChains() const {
  const auto numbers = [](const std::vector<int>& indexes) {
    std::string text;
    // Indexes print one-based and joined by "+", e.g. {0, 2} gives "1+3".
    for (int index : indexes) text += (text.empty() ? "" : "+") + std::to_string(index + 1);
    return text;
  };
  for (const auto& chain : live()) {
    const ResolvedChain& r = chain->resolved();
    const std::string source = r.isMIDI ? "MIDI" : "in " + numbers(r.inputIndices);
    const std::string failure = chain->loadFailure() ? "  ⚠ " + *chain->loadFailure() : "";
    Log::engine().notice("chain \"%{public}s\": %{public}s → %{public}s → out %{public}s%{public}s", r.name, source,
                         r.plugin.value_or("wire"), numbers(r.outputIndices), failure);
  }
}

// With no unit this still runs the full reset, so calling stop twice or before start is harmless.
void AudioEngine::stop() {
  if (unit_) {
    // Stop returns only once the render callback has finished for good: from here
    // on nothing renders, so chains, lists and buffers may go.
    unit_->stop();
    // The unit is uninitialized only after it has stopped, then released before the chains and
    // buffers it rendered from.
    unit_->uninitialize();
    unit_.reset();
    Log::engine().notice("engine down after %llu render cycles", static_cast<unsigned long long>(renderCount()));
  }
  teardownLiveChains();
  releaseBuffers();
  device_.reset();
  inputEnabled_ = false;
  configErrors_.clear();
  // The counters are zeroed only after the final render count has been logged above.
  renderCount_.store(0, std::memory_order_relaxed);
  lastRenderError_.store(0, std::memory_order_relaxed);
  inputDropouts_.store(0, std::memory_order_relaxed);
  overloads_.store(0, std::memory_order_relaxed);
  inputOffset_ = 0;
  outputOffset_ = 0;
  removeOverloadListener();
  state_ = State::stopped();
}

// Only the warning counters are cleared; the render count and last render error are kept.
void AudioEngine::clearWarnings() {
  inputDropouts_.store(0, std::memory_order_relaxed);
  overloads_.store(0, std::memory_order_relaxed);
}

// Any earlier registration is removed first, so at most one overload listener is active at a time.
void AudioEngine::installOverloadListener(pa::ObjectID device) {
  removeOverloadListener();
  const pa::PropertyAddress address{pa::kPropertyProcessorOverload, pa::kScopeGlobal, 0};
  // The callback holds only a weak reference, so an overload that arrives after the engine is
  // destroyed is ignored; weak_from_this is empty unless the engine is owned by a shared_ptr, and
  // then nothing is counted.
  std::weak_ptr<AudioEngine> weak = weak_from_this();
  const auto registration = env_.hardware->addPropertyListener(
      device, address, overloadQueue_, [weak](std::span<const pa::PropertyAddress>) {
        if (auto engine = weak.lock()) engine->overloads_.fetch_add(1, std::memory_order_relaxed);
      });
  // A failed registration leaves no listener, so overloads simply stay at zero.
  if (!registration.ok()) return;
  overloadListener_ = registration.value;
  overloadDevice_ = device;
}

void AudioEngine::removeOverloadListener() {
  // Removal uses the same address as installation and happens only when both the token and the
  // device were recorded.
  if (overloadListener_ && overloadDevice_)
    env_.hardware->removePropertyListener(
        *overloadDevice_, pa::PropertyAddress{pa::kPropertyProcessorOverload, pa::kScopeGlobal, 0}, *overloadListener_);
  overloadListener_.reset();
  overloadDevice_.reset();
}

// metersLock_ keeps meter readers from seeing arrays halfway replaced; negative channel counts are
// clamped to zero sizes.
void AudioEngine::allocateBuffers(int inputChannels, int outputChannels) {
  std::lock_guard g(metersLock_);
  if (inputChannels > 0) {
    inputABL_ = std::make_unique<pa::BufferListStorage>(uint32_t(inputChannels), 1, kMaxFrames);
    inputPeaks_ = std::make_unique<PeakArray>(size_t(inputChannels));
  }
  pulledBuffers_.assign(size_t(std::max(inputChannels, 0)), pa::AudioBuffer{});
  // pulled_ holds a raw pointer into pulledBuffers_, so it must be rebuilt after every assign,
  // which can reallocate.
  pulled_ = pa::BufferList{pulledBuffers_.data(), uint32_t(pulledBuffers_.size())};
  outputPeaks_ = std::make_unique<PeakArray>(size_t(std::max(outputChannels, 0)));
  sliceBuffers_.assign(size_t(std::max(outputChannels, 0)), pa::AudioBuffer{});
  inputMarks_.assign(size_t(std::max(inputChannels, 0)), ChannelMark{});
  outputMarks_.assign(size_t(std::max(outputChannels, 0)), ChannelMark{});
}

// Buffers are released under the same lock the meter readers take.
void AudioEngine::releaseBuffers() {
  std::lock_guard g(metersLock_);
  inputABL_.reset();
  pulledBuffers_.clear();
  pulled_ = pa::BufferList{};
  inputPeaks_.reset();
  outputPeaks_.reset();
  sliceBuffers_.clear();
  inputMarks_.clear();
  outputMarks_.clear();
}

}  // namespace vorlane
