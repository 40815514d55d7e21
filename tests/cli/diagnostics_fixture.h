#pragma once

// A machine for the diagnostics: simulated devices driven by hand, MIDI sources, the
// default machine's simulated plug-ins (the pitch corrector also under the names the
// diagnostics drive by default), a configuration in memory and a fresh home for saved sounds. The main
// queue runs on a stepping clock, so the commands' seconds of waiting pass at once;
// each wait also runs the probed device's cycles for the time waited.

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "audio/devices/audio_devices.h"
#include "cli/diagnostics_environment.h"
#include "model/config.h"
#include "platform/au/component_registry.h"
#include "platform/log.h"
#include "platform/sim/au/au_pitch_corrector.h"
#include "platform/sim/au/au_sim_components.h"
#include "platform/sim/audio/sim_machine.h"
#include "platform/sim/midi/midi_sim_system.h"
#include "support/chains.h"
#include "support/sim_rig.h"
#include "support/stepping_clock.h"
#include "support/temp_home.h"

namespace vorlane::testing_cli {

namespace au = platform::au;
namespace sim = platform::sim;

// Splits printed output into its lines (the last newline ends the last line).
inline std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class DiagnosticsFixture : public ::testing::Test, protected testing::SimRig<testing::SteppingClock> {
 protected:
  sim::SimMidiSystem midi;
  au::ComponentRegistry registry;
  au::ComponentRegistry keyIgnoring;
  au::ComponentRegistry* catalogue = &registry;  // the one the commands see
  Config config;
  std::ostringstream out;
  // The device whose cycles run while a command waits (the probe's).
  platform::audio::ObjectID drivenDevice = 0;
  double drivenRate = 48000;
  uint32_t drivenBuffer = 256;

  DiagnosticsFixture() {
    sim::registerDefaultSimComponents(registry);
    config.chains.clear();
  }

  // From now on the commands see the default machine's plug-ins with a pitch
  // corrector that ignores its key.
  void useKeyIgnoringCorrector() {
    sim::registerDefaultSimComponents(keyIgnoring, {.tuneIgnoresKey = true});
    catalogue = &keyIgnoring;
  }

  Diagnostics::Environment env() {
    Diagnostics::Environment e;
    e.out = &out;
    e.hardware = &machine;
    e.devices = &devices;
    e.midi = &midi;
    e.registry = catalogue;
    e.clock = &clock;
    e.mainQueue = mainQueue;
    e.loadConfig = [this] { return config; };
    e.microphone = &Diagnostics::MicrophoneAccess::system();
    e.waitHook = [this](double seconds) {
      if (drivenDevice) machine.runCycles(drivenDevice, int(seconds * drivenRate / drivenBuffer));
      mainQueue->runFor(std::chrono::duration_cast<platform::Duration>(std::chrono::duration<double>(seconds)));
    };
    return e;
  }

  std::vector<std::string> lines() const { return linesOf(out.str()); }

  platform::audio::ObjectID addDevice(const std::string& uid, const std::string& name, uint32_t inputs,
                                      uint32_t outputs, double rate = 48000, bool usb = false) {
    sim::DeviceSetup setup;
    setup.uid = uid;
    setup.name = name;
    if (inputs) setup.inputStreams = {inputs};
    if (outputs) setup.outputStreams = {outputs};
    setup.sampleRate = rate;
    setup.bufferFrames = 256;
    if (usb) setup.transport = platform::audio::kTransportUSB;
    return machine.addDevice(setup);
  }

  static Chain chain(const std::string& name, const std::string& uid, std::vector<ChannelNumber> inputs,
                     std::vector<ChannelNumber> outputs, std::optional<std::string> plugin = std::nullopt) {
    return testing::audioChain(name, uid, std::move(inputs), std::move(outputs), std::move(plugin));
  }
};

}  // namespace vorlane::testing_cli
