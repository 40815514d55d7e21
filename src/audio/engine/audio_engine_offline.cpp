// Offline rendering from a generator, the peak meters, and the operations that reach
// every live plug-in instance at once.

#include <cmath>
#include <exception>

#include "audio/engine/audio_engine.h"
#include "audio/sounds/preset_store.h"

namespace vorlane {

namespace pa = platform::audio;

// Sets the engine up for `renderOffline` without opening any audio unit. Input buffers get zero
// channels unless a resolved chain needs input, and the chains are built at the device's sample
// rate.
void AudioEngine::startOffline(const DeviceInfo& device, const std::string& key, const Config& config) {
  stop();
  const Config::Resolution resolution = config.resolve(key, device, 0, 0);
  configErrors_ = resolution.problems;
  inputEnabled_ = needsInput(resolution.chains);
  pluginPresets_ = config.pluginPresets;
  allocateBuffers(inputEnabled_ ? device.inputChannels : 0, device.outputChannels);
  installLive(buildLiveChains(resolution.chains, device.sampleRate));
  device_ = device;
  state_ = State::running();
}

std::vector<float> AudioEngine::renderOffline(int cycles, uint32_t frames, int outputChannel,
                                              const std::function<float(uint64_t)>& generator) {
  // An engine on a device renders on the device's thread; a second renderer here
  // would race it over the same plug-ins and buffers.
  if (!device_ || unit_) return {};
  uint64_t counter = 0;
  // Each sample's absolute index is `counter + i`, so every input buffer in one call gets the same
  // values. The counter moves on only after all buffers are filled: two calls of 512 frames ask
  // for indices 0 to 511, then 512 to 1023. The lambda holds `generator` and `counter` by
  // reference, so it must be cleared before this method returns.
  syntheticInput_ = [&generator, &counter](pa::BufferList& input, uint32_t n) {
    for (pa::AudioBuffer& buffer : input) {
      if (!buffer.data) continue;
      const uint32_t count = std::min<uint32_t>(n, buffer.byteSize / sizeof(float));
      for (uint32_t i = 0; i < count; ++i) buffer.samples()[i] = generator(counter + i);
    }
    counter += n;
  };

  // The buffers hold at least `kMaxFrames` frames. `render` splits a cycle longer than that into
  // slices over the same buffers.
  const uint32_t capacity = std::max(frames, kMaxFrames);
  pa::BufferListStorage output(uint32_t(std::max(device_->outputChannels, 0)), 1, capacity);
  std::vector<float> answer;
  pa::TimeStamp time;
  for (int cycle = 0; cycle < cycles; ++cycle) {
    // The sample time moves on by `frames` each cycle: cycle 3 of 256 frames starts at 768.
    time.sampleTime = double(uint64_t(cycle) * frames);
    output.setFrames(frames);
    pa::RenderFlags flags = 0;
    render(&flags, time, frames, output.list());
    // If `outputChannel` is negative or past the last buffer, every cycle still renders but
    // nothing is collected, so the result is empty.
    if (outputChannel >= 0 && uint32_t(outputChannel) < output.list().size()) {
      const pa::AudioBuffer& buffer = output.list()[uint32_t(outputChannel)];
      if (buffer.data) answer.insert(answer.end(), buffer.samples(), buffer.samples() + frames);
    }
  }
  syntheticInput_ = nullptr;
  return answer;
}

// The exchange resets each peak to zero, so each reading covers the time since the last drain. The
// linear peak is turned into decibels: 0.5 gives about -6.02. Zero gives -120.
std::vector<float> AudioEngine::drainPeaks(PeakArray* peaks) {
  std::vector<float> levels;
  if (!peaks) return levels;
  levels.reserve(peaks->count);
  for (size_t i = 0; i < peaks->count; ++i) {
    const float v = peaks->values[i].exchange(0, std::memory_order_relaxed);
    levels.push_back(v > 0 ? 20 * std::log10(v) : -120.0f);
  }
  return levels;
}

std::vector<std::string> AudioEngine::onKeyCapableChains(
    const std::function<std::optional<std::string>(PluginHost&)>& apply) {
  // Only chains whose host has a root key parameter are offered to `apply`. A chain appears as
  // "name: shown" only when `apply` returns a value.
  std::vector<std::string> reached;
  for (const auto& chain : live()) {
    if (!chain->host() || !chain->host()->keyParameters().root) continue;
    if (const auto shown = apply(*chain->host())) reached.push_back(chain->resolved().name + ": " + *shown);
  }
  return reached;
}

std::vector<std::string> AudioEngine::setKey(const std::string& key) {
  return onKeyCapableChains([&](PluginHost& host) { return host.setKey(key); });
}

std::vector<std::string> AudioEngine::setScale(const std::string& scale) {
  return onKeyCapableChains([&](PluginHost& host) { return host.setScale(scale); });
}

// Unlike key and scale, this reaches every host that has a correction parameter, and each such
// chain is listed whatever the read-back shows.
std::vector<std::string> AudioEngine::setCorrection(bool on) {
  std::vector<std::string> reached;
  const float value = on ? 1.0f : 0.0f;
  for (const auto& chain : live()) {
    PluginHost* host = chain->host().get();
    if (!host) continue;
    const auto parameter = host->correctionParameter();
    if (!parameter) continue;
    // Reads back until the unit shows it (off the main thread); the outcome does not
    // change the answer.
    host->writeParameter(parameter, value, PluginHost::kReadBackTimeoutSeconds, false);
    host->setCorrectionEnabled(on);
    reached.push_back(chain->resolved().name);
  }
  return reached;
}

std::vector<std::string> AudioEngine::applyPreset(const std::string& sound, const std::string& plugin,
                                                  std::vector<std::string>* reachedIds) {
  // The choice is recorded even when no live instance is reached.
  pluginPresets_[plugin] = sound;
  const auto file = PresetStore::url(plugin, sound);
  std::vector<std::string> reached;
  for (const auto& chain : live()) {
    if (!chain->host() || chain->host()->name() != plugin || !chain->stateFiles_) continue;
    bool restored = false;
    try {
      restored = chain->stateFiles_->restorePadPatch(file);
    } catch (const std::exception&) {
      // The restore logs why; the instance is left out.
    }
    if (!restored) continue;
    const ResolvedChain& r = chain->resolved();
    // The chain's own parameters are applied after the patch is restored, so they take precedence
    // over the patch's values.
    if (!r.pluginParameters.empty()) chain->host()->applyParameters(r.pluginParameters);
    reached.push_back(r.name);
    // When `reachedIds` is given, it gets the chain ids in the same order as the returned names.
    if (reachedIds) reachedIds->push_back(r.id);
  }
  return reached;
}

}  // namespace vorlane
