/*
 * Checks linearGain on decibel levels: each finite result must match within one part in ten
 * thousand, and levels whose factor is not finite must give no value.
 */
#include "model/gain.h"

#include <gtest/gtest.h>

#include <limits>

namespace vorlane {
namespace {

TEST(LinearGain, ALevelBecomesItsFactorAndNoFiniteFactorBecomesNone) {
  constexpr float inf = std::numeric_limits<float>::infinity();
  const struct {
    float db;
    std::optional<float> gain;
  } cases[] = {
      {0, 1.0f},
      {-6, 0.501187f},
      {6, 1.995262f},
      {-120, 0.000001f},
      {-inf, 0.0f},  // silence is a usable level
      {800, std::nullopt},
      {1e6f, std::nullopt},
      {inf, std::nullopt},
      {std::numeric_limits<float>::quiet_NaN(), std::nullopt},
  };
  for (const auto& c : cases) {
    const auto gain = linearGain(c.db);
    ASSERT_EQ(gain.has_value(), c.gain.has_value()) << c.db;
    if (gain) {
      // The tolerance scales with the expected factor, so the -inf case must give exactly 0; -6 dB
      // against 0.501187 is 10^(-6/20).
      EXPECT_NEAR(*gain, *c.gain, *c.gain * 1e-4f) << c.db;
    }
  }
}

}  // namespace
}  // namespace vorlane
