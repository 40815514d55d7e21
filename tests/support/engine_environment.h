#pragma once

// What an audio engine runs against in a test: the simulated machine and its device
// list, the test's clock, a component registry, and the queue that the test pumps for
// plug-in completions and sound checks.

#include <memory>

#include "audio/devices/audio_devices.h"
#include "audio/engine/audio_engine.h"
#include "platform/au/component_registry.h"
#include "platform/audio/hardware.h"
#include "platform/clock.h"
#include "platform/dispatch.h"

namespace vorlane::testing {

inline AudioEngine::Environment engineEnvironment(platform::audio::AudioHardware& hardware, AudioDevices& devices,
                                                  platform::Clock& clock, platform::au::ComponentRegistry& registry,
                                                  std::shared_ptr<platform::DispatchQueue> mainQueue) {
  AudioEngine::Environment env;
  env.hardware = &hardware;
  env.devices = &devices;
  env.clock = &clock;
  env.plugins = {&registry, &clock, mainQueue};
  env.stateCheckQueue = std::move(mainQueue);
  return env;
}

}  // namespace vorlane::testing
