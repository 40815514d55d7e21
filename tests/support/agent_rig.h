#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "app/headless_agent.h"
#include "audio/devices/audio_devices.h"
#include "platform/au/component_registry.h"
#include "platform/clock.h"
#include "platform/dispatch.h"
#include "platform/log.h"
#include "platform/sim/au/au_sim_components.h"
#include "platform/sim/audio/sim_machine.h"
#include "platform/sim/midi/midi_sim_system.h"
#include "support/temp_home.h"

namespace vorlane::testing {

// The agent on a simulated machine in real time: one two-in, two-out device, the
// default simulated plug-ins and MIDI sources, a main queue the test pumps, a
// fresh home, and the agent's setup over all of it (its server on a free port).
struct AgentRig {
  TempHome home;
  LogCapture log;
  platform::sim::SimMachine machine;  // devices on their own threads
  std::shared_ptr<platform::DispatchQueue> notices = platform::DispatchQueue::create("agent-rig-notices");
  AudioDevices devices{machine, platform::Clock::system(), notices};
  platform::au::ComponentRegistry registry;
  platform::sim::SimMidiSystem midi;
  std::shared_ptr<platform::DispatchQueue> mainQueue = platform::DispatchQueue::createPumped("agent-rig-main");
  bool installed = true;  // what the login item takes the running program for

  AgentRig(const std::string& uid, const std::string& name) {
    platform::sim::registerDefaultSimComponents(registry);
    platform::sim::DeviceSetup setup;
    setup.uid = uid;
    setup.name = name;
    setup.inputStreams = {2};
    setup.outputStreams = {2};
    setup.bufferFrames = 256;
    machine.addDevice(setup);
  }

  app::HeadlessAgent::Setup agentSetup() {
    app::HeadlessAgent::Setup s;
    s.port = 0;
    s.tokenFile = home.path() / "control-token";
    s.supervisor.engine.hardware = &machine;
    s.supervisor.engine.devices = &devices;
    s.supervisor.engine.plugins = {&registry, &platform::Clock::system(), mainQueue};
    s.supervisor.engine.stateCheckQueue = mainQueue;
    s.supervisor.midi = &midi;
    s.supervisor.mainQueue = mainQueue;
    s.curves.registry = &registry;
    s.curves.hardware = &machine;
    s.curves.devices = &devices;
    s.curves.mainQueue = mainQueue;
    s.loginItem.autostartFolder = home.path() / "autostart";
    s.loginItem.isInstalled = [this](const std::filesystem::path&) { return installed; };
    s.mainQueue = mainQueue;
    return s;
  }
};

}  // namespace vorlane::testing
