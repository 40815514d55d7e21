#pragma once

// An engine on a bare output unit that the test drives by hand: each input pull
// lends (or copies, into buffers given) the test's own per-channel signals, and each cycle renders into buffers the
// test owns and fills with a marker first, as a real device hands over whatever its
// buffers last held.

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "audio/engine/audio_engine.h"
#include "model/config.h"
#include "platform/audio/hardware.h"
#include "support/unit_only_hardware.h"

namespace vorlane::testing_engine {

namespace bare {

namespace pa = platform::audio;

// Answers the input pull with `inputs` (one vector per device input channel).
class Unit final : public vorlane::testing::CallbackUnit {
 public:
  explicit Unit(const std::vector<std::vector<float>>* inputs) : inputs_(inputs) {}
  pa::OSStatus render(pa::RenderFlags*, const pa::TimeStamp&, uint32_t, uint32_t frames, pa::BufferList& io) override {
    for (uint32_t c = 0; c < io.size() && c < inputs_->size(); ++c) {
      const std::vector<float>& signal = (*inputs_)[c];
      const size_t count = std::min<size_t>(frames, signal.size());
      if (io[c].data) {
        std::memcpy(io[c].data, signal.data(), count * sizeof(float));
      } else if (lends) {
        // Lent, as a real unit lends its own buffers; as long as the signal is.
        io[c].data = const_cast<float*>(signal.data());
        io[c].byteSize = uint32_t(count * sizeof(float));
        ++lent;
      }
    }
    return pa::kNoErr;
  }
  // Whether buffers without data are lent the signal (else left without data), and
  // how many were lent so far.
  bool lends = true;
  int lent = 0;

 private:
  const std::vector<std::vector<float>>* inputs_;
};

// Hardware with nothing but that unit.
using Hardware = vorlane::testing::UnitOnlyHardware<Unit>;

}  // namespace bare

namespace pa = platform::audio;

// What a device buffer holds before the engine renders into it.
inline constexpr float kStale = 7.0f;

// An engine started on a bare device of `channels` inputs and outputs.
struct BareDevice {
  std::vector<std::vector<float>> inputs;
  bare::Hardware hardware{&inputs};
  std::shared_ptr<AudioEngine> engine;
  // The device's output storage; each channel holds `capacity` floats, of which a
  // cycle hands the engine `byteSizes[c]` bytes (all of a cycle by default).
  std::vector<std::vector<float>> outputs;
  std::vector<uint32_t> byteSizes;

  BareDevice(int channels, AudioEngine::Environment env, const std::vector<Chain>& chains) {
    inputs.assign(size_t(channels), {});
    env.hardware = &hardware;
    engine = std::make_shared<AudioEngine>(env);
    DeviceInfo device{7, "bare", "Bare", channels, channels, 48000, false};
    Config config;
    config.bufferFrames.reset();
    config.chains = chains;
    engine->start(device, "bare", config);
  }

  // Makes the output buffers for cycles of `frames` frames (allocates).
  void prepare(uint32_t frames, uint32_t capacity = 0) {
    frames_ = frames;
    outputs.assign(inputs.size(), std::vector<float>(std::max(capacity, frames), kStale));
    buffers_.clear();
    for (size_t c = 0; c < outputs.size(); ++c) {
      const uint32_t bytes = c < byteSizes.size() ? byteSizes[c] : frames * uint32_t(sizeof(float));
      buffers_.push_back({1, bytes, outputs[c].data()});
    }
  }
  // One cycle into the prepared buffers, marked stale first; allocates nothing.
  void render() {
    for (auto& o : outputs) std::fill(o.begin(), o.end(), kStale);
    pa::BufferList list{buffers_.data(), uint32_t(buffers_.size())};
    pa::RenderFlags flags = 0;
    const pa::TimeStamp now{};
    hardware.unit->callback.proc(hardware.unit->callback.context, &flags, &now, 0, frames_, &list);
  }
  void cycle(uint32_t frames, uint32_t capacity = 0) {
    prepare(frames, capacity);
    render();
  }

 private:
  uint32_t frames_ = 0;
  std::vector<pa::AudioBuffer> buffers_;
};

}  // namespace vorlane::testing_engine
