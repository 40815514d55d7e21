#pragma once

// The read-only listings: devices, plug-ins, MIDI sources, configured chains and
// saved sounds. They start no engine, open no device and change no file.

#include <string>

#include "cli/diagnostics_environment.h"
#include "model/device_info.h"

namespace vorlane::Diagnostics {

void listDevices(const Environment& env);
void listPlugins(const Environment& env);
void listMidiSources(const Environment& env);
void listChains(const Environment& env);
void listPresets(const Environment& env);

// "48000 Hz · 64 in / 64 out".
std::string deviceSummary(const DeviceInfo& device);
// "instrument", "music effect" or "effect", by component type.
std::string componentKind(uint32_t componentType);

}  // namespace vorlane::Diagnostics
