#pragma once

// What every diagnostics command works with: where it prints, the machine it looks
// at (audio hardware and device list, MIDI system, installed plug-ins), its clock and
// main queue, the configuration and the microphone permission. The program uses the
// standard environment; tests build one over a simulated machine of their own.

#include <functional>
#include <iosfwd>
#include <memory>
#include <string_view>

#include "audio/devices/audio_devices.h"
#include "audio/engine/audio_engine.h"
#include "audio/plugins/plugin_host.h"
#include "cli/microphone_access.h"
#include "curves/analyser/curves_analyser.h"
#include "model/config.h"
#include "platform/au/component_registry.h"
#include "platform/audio/hardware.h"
#include "platform/clock.h"
#include "platform/dispatch.h"
#include "platform/midi/midi_system.h"

namespace vorlane::Diagnostics {

struct Environment {
  std::ostream* out = nullptr;
  platform::audio::AudioHardware* hardware = nullptr;
  AudioDevices* devices = nullptr;
  platform::midi::MidiSystem* midi = nullptr;
  platform::au::ComponentRegistry* registry = nullptr;
  platform::Clock* clock = nullptr;
  std::shared_ptr<platform::DispatchQueue> mainQueue;
  std::function<Config()> loadConfig;
  MicrophoneAccess* microphone = nullptr;
  // A wait of s seconds: runs the main queue for that long (never sleeps). Tests may
  // add to it, for example to drive a simulated device by hand meanwhile.
  std::function<void(double seconds)> waitHook;

  // The program's machine, printing to `out`.
  static Environment standard(std::ostream& out);

  // One printed item: the text and a newline.
  void print(std::string_view line) const;
  void wait(double seconds) const;

  PluginHost::Environment plugins() const;
  AudioEngine::Environment engine() const;
  CurvesAnalyser::Environment curves() const;
};

}  // namespace vorlane::Diagnostics
