#pragma once

// A chain's level in dB as the linear factor the render thread multiplies by.

#include <optional>

namespace vorlane {

// 10^(dB/20) in 32-bit floating point; none when that is no finite number (NaN, or a
// level so high it overflows), which the render thread must never be given.
std::optional<float> linearGain(float gainDb);

}  // namespace vorlane
