/*
 * Turns a level in dB into the linear factor, giving none when the result is not finite.
 */
#include "model/gain.h"

#include <cmath>

namespace vorlane {

std::optional<float> linearGain(float gainDb) {
  const float gain = std::pow(10.0f, gainDb / 20.0f);
  if (!std::isfinite(gain)) return std::nullopt;
  return gain;
}

}  // namespace vorlane
