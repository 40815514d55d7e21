/*
 * Gain stage that scales every output channel by one factor built from three parameters: dB gain
 * converted to linear, forced to zero by Mute and negated by Phase Invert. Output channels beyond
 * the input count repeat the last input channel.
 */
#include "platform/sim/au/au_gain_effect.h"

#include <algorithm>
#include <cmath>

namespace vorlane::platform::sim {
namespace {
std::vector<SimParameterInfo> gainParameters() {
  const std::vector<std::string> offOn{"Off", "On"};
  // Addresses 0, 1 and 2 are the ones process reads through parameterAt, so their order must stay
  // in step with it.
  return {{"Gain", 0, -60, 12, 0, std::nullopt}, {"Mute", 1, 0, 1, 0, offOn}, {"Phase Invert", 2, 0, 1, 0, offOn}};
}
}  // namespace

SimGainEffect::SimGainEffect(const au::ComponentDescription& description, SimUnitOptions options)
    : SimUnit(description, std::move(options), gainParameters()) {}

bool SimGainEffect::process(const float* const* in, uint32_t inputChannels, float* const* out,
                            uint32_t outputChannels, uint32_t frames) {
  const auto gain = parameterAt(0), mute = parameterAt(1), invert = parameterAt(2);
  // Decibels to linear amplitude: -6 dB gives about 0.501 and +12 dB about 3.98; with no Gain
  // parameter the factor stays 1.
  float g = gain ? std::pow(10.0f, gain->current() / 20.0f) : 1.0f;
  if (mute && mute->current() >= 0.5f) g = 0;
  if (invert && invert->current() >= 0.5f) g = -g;
  for (uint32_t c = 0; c < outputChannels; ++c) {
    if (inputChannels == 0) {
      std::fill_n(out[c], frames, 0.0f);
      continue;
    }
    // Mono in and stereo out sends in[0] to both outputs, because every channel index past the
    // input count clamps to the last input.
    const float* src = in[std::min(c, inputChannels - 1)];
    for (uint32_t i = 0; i < frames; ++i) out[c][i] = src[i] * g;
  }
  // True only when the output was written as silence by construction, either because there is no
  // input or because the factor is zero.
  return inputChannels == 0 || g == 0;
}

}  // namespace vorlane::platform::sim
