/*
 * Builds the program's environment from the platform's shared objects. It also derives the
 * narrower environments taken by the plug-in host, the audio engine and the Curves analyser,
 * copying the same pointers and main queue into each. Microphone access on this platform always
 * reports authorized.
 */
#include "cli/diagnostics_environment.h"

#include <chrono>
#include <ostream>

namespace vorlane::Diagnostics {
namespace {

class LinuxMicrophoneAccess final : public MicrophoneAccess {
 public:
  Status status() override { return Status::authorized; }
  // The answer runs synchronously, before request returns.
  void request(std::function<void(bool)> answer) override { answer(true); }
};

}  // namespace

MicrophoneAccess& MicrophoneAccess::system() {
  static LinuxMicrophoneAccess access;
  return access;
}

Environment Environment::standard(std::ostream& out) {
  Environment env;
  env.out = &out;
  env.hardware = &platform::audio::AudioHardware::system();
  env.devices = &AudioDevices::shared();
  env.midi = &platform::midi::MidiSystem::shared();
  env.registry = &platform::au::ComponentRegistry::system();
  env.clock = &platform::Clock::system();
  env.mainQueue = platform::DispatchQueue::main();
  env.loadConfig = [] { return Config::load(); };
  env.microphone = &MicrophoneAccess::system();
  return env;
}

void Environment::print(std::string_view line) const { *out << line << '\n' << std::flush; }

void Environment::wait(double seconds) const {
  // A hook replaces the default wait entirely, so a hook that needs time to pass must run the
  // queue itself.
  if (waitHook) {
    waitHook(seconds);
    return;
  }
  // A zero or negative wait returns at once without running the queue.
  if (seconds > 0)
    mainQueue->runFor(platform::durationOfSeconds(seconds));
}

PluginHost::Environment Environment::plugins() const {
  PluginHost::Environment p;
  p.registry = registry;
  p.clock = clock;
  p.mainQueue = mainQueue;
  return p;
}

AudioEngine::Environment Environment::engine() const {
  AudioEngine::Environment e;
  e.hardware = hardware;
  e.devices = devices;
  e.clock = clock;
  e.plugins = plugins();
  e.stateCheckQueue = mainQueue;
  return e;
}

CurvesAnalyser::Environment Environment::curves() const {
  CurvesAnalyser::Environment c;
  c.registry = registry;
  c.hardware = hardware;
  c.devices = devices;
  c.clock = clock;
  c.mainQueue = mainQueue;
  return c;
}

}  // namespace vorlane::Diagnostics
