#pragma once

// Diagnostics of the running machine: the bench of the look-ups the agent repeats on
// its 20 Hz tick, the microphone permission step, and the input probe that meters
// every input channel of the configured device with nothing patched to its outputs.

#include <optional>
#include <string>

#include "cli/diagnostics_environment.h"
#include "platform/clock.h"

namespace vorlane::Diagnostics {

void bench(const Environment& env);
bool ensureMicrophoneAccess(const Environment& env);
std::optional<DeviceInfo> findProbeDevice(const Environment& env, const Config& config);
void probe(const Environment& env, double seconds);
// Seconds as a duration of the queues' clocks, for the waits of the commands.
using platform::durationOfSeconds;

// The probe's bar for a level in dBFS: 30 "█" at 0 dBFS and above, none at −60 and below.
std::string meterBar(float dBFS);

}  // namespace vorlane::Diagnostics
