/*
 * Fills the simulated machine with three devices of differing channels, rates, buffer sizes and
 * grant ranges, sets tones on some of their inputs, and makes the process-wide AudioHardware
 * instance, a machine timed on real time.
 */
#include "platform/sim/audio/machine_default.h"

namespace vorlane::platform::sim {

using namespace audio;

void addDefaultDevices(SimMachine& machine) {
  DeviceSetup console;
  console.uid = "sim.console.32x32";
  console.name = "Sim Console 32x32";
  console.transport = kTransportNetwork;
  console.inputStreams = {32};
  console.outputStreams = {32};
  console.sampleRate = 48000;
  console.bufferFrames = 256;
  // Requests are clamped to 32..2048 and rounded up to a power of two, so the default 256 is
  // granted unchanged.
  console.grant = {32, 2048, true};
  console.captureFrames = 4096;
  const ObjectID consoleID = machine.addDevice(console);
  machine.setInputSignal(consoleID, 0, HarmonicTone{220.0, 0.25f, 8});  // A3, voice-like
  machine.setInputSignal(consoleID, 1, Sine{440.0, 0.25f});

  DeviceSetup usb;
  usb.uid = "sim.usb.2x2";
  usb.name = "Sim USB Interface 2x2";
  usb.transport = kTransportUSB;
  usb.inputStreams = {2};
  usb.outputStreams = {2};
  usb.sampleRate = 48000;
  usb.bufferFrames = 128;
  usb.grant = {32, 1024, true};
  usb.captureFrames = 4096;
  const ObjectID usbID = machine.addDevice(usb);
  machine.setInputSignal(usbID, 0, HarmonicTone{196.0, 0.25f, 6});  // G3

  DeviceSetup speakers;
  speakers.uid = "sim.speakers.out";
  speakers.name = "Sim Speakers (output only)";
  speakers.transport = kTransportBuiltIn;
  speakers.outputStreams = {2};
  // Runs at 44100 while the other two devices run at 48000.
  speakers.sampleRate = 44100;
  speakers.bufferFrames = 512;
  speakers.captureFrames = 4096;
  machine.addDevice(speakers);
}

}  // namespace vorlane::platform::sim

namespace vorlane::platform::audio {

AudioHardware& AudioHardware::system() {
  // Never destroyed: device threads may still run while the process exits.
  static sim::SimMachine* machine = [] {
    auto* m = new sim::SimMachine(sim::SimMachine::Timing::RealTime);
    sim::addDefaultDevices(*m);
    return m;
  }();
  return *machine;
}

}  // namespace vorlane::platform::audio
