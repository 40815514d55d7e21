#pragma once

// A plain effect for the default machine: gain in dB, mute and phase invert.

#include "platform/sim/au/au_sim_unit.h"

namespace vorlane::platform::sim {

class SimGainEffect final : public SimUnit {
 public:
  explicit SimGainEffect(const au::ComponentDescription& description, SimUnitOptions options = {});

 protected:
  bool process(const float* const* in, uint32_t inputChannels, float* const* out, uint32_t outputChannels,
               uint32_t frames) override;
};

}  // namespace vorlane::platform::sim
