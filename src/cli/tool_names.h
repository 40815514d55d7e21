#pragma once

// The plug-ins the diagnostics drive by default.

namespace vorlane::Diagnostics {

inline constexpr const char* kTunePlugin = "Waves Tune Real-Time (m)";
// The test chain's plug-in: found by containment, so either channel layout serves.
inline constexpr const char* kTestChainPlugin = "Waves Tune Real-Time";

}  // namespace vorlane::Diagnostics
