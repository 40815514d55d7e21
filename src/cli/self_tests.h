#pragma once

// The self-tests: through the offline engine (`testPresets`, `testPassthrough`) and
// on a bare unit (`testCorrection`, `testEffect`). Each prints one line per check and
// answers the process's exit status: 1 when a check fails or the test chain cannot
// be brought up, else 0.

#include <memory>
#include <string>
#include <vector>

#include "cli/diagnostics_environment.h"

namespace vorlane::Diagnostics {

// The sample rate every self-test renders at.
inline constexpr double kSelfTestRate = 48000;

// --- through the offline engine ---
// An engine started offline on the made-up two-channel device with the one test chain
// "Test vocal" (input 1 → the pitch corrector → output 1); none when no live chain got
// its plug-in.
std::shared_ptr<AudioEngine> makeOfflineTestEngine(const Environment& env, double sampleRate);
struct ToneReading {
  double pitch = 0;
  float peak = 0;
};
// 280 cycles of 512 frames of the harmonic F#4 on every input; judged on output 1.
ToneReading renderTone(AudioEngine& engine, double sampleRate);
// Prints the check's line; a failed check's text joins `failures`.
void check(const Environment& env, bool passed, const std::string& text, std::vector<std::string>& failures);

int testPresets(const Environment& env);
int testPassthrough(const Environment& env);

// --- on a bare unit ---
int testCorrection(const Environment& env, const std::string& name);
int testEffect(const Environment& env, const std::string& name);

// The sound that test-presets saves and removes again.
inline constexpr const char* kSelfTestSound = "Self Test C Major";

}  // namespace vorlane::Diagnostics
