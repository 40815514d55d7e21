/*
 * Test support for the device-list tests. A fixture wires an AudioDevices to a fresh simulated
 * machine, a manual clock and a pumped notice queue, and offers one helper to add devices and
 * another to deliver queued notices. A hardware wrapper forwards every call to the machine but can
 * run a hook once, right after the next device-list read. Tests add devices through the fixture,
 * then advance the clock or pump notices to control when the list's cache expires or is dropped.
 */
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <utility>
#include <string>
#include <vector>

#include "audio/devices/audio_devices.h"
#include "platform/clock.h"
#include "platform/dispatch.h"
#include "platform/sim/audio/sim_machine.h"

namespace vorlane::testing {

// Passes every call to a machine; `afterDeviceList` runs once, right after the next
// read of the device list (to change the table in the middle of a scan).
struct ForwardingHardware : platform::audio::AudioHardware {
  using ObjectID = platform::audio::ObjectID;
  using PropertyAddress = platform::audio::PropertyAddress;
  template <typename T>
  using Read = platform::audio::Read<T>;

  // Keeps a reference to the machine, so the machine must outlive the wrapper.
  explicit ForwardingHardware(platform::sim::SimMachine& machine) : m(machine) {}
  platform::sim::SimMachine& m;
  std::function<void()> afterDeviceList;

  Read<std::vector<ObjectID>> objectList(ObjectID o, const PropertyAddress& a) override {
    auto r = m.objectList(o, a);
    // The hook is swapped out before it runs, so it fires only once, and any device-list read it
    // triggers is forwarded without it. Because it runs after the machine has answered, the
    // returned list predates whatever the hook changes.
    if (afterDeviceList) std::exchange(afterDeviceList, nullptr)();
    return r;
  }
  Read<std::string> stringProperty(ObjectID o, const PropertyAddress& a) override { return m.stringProperty(o, a); }
  Read<uint32_t> uint32Property(ObjectID o, const PropertyAddress& a) override { return m.uint32Property(o, a); }
  Read<double> float64Property(ObjectID o, const PropertyAddress& a) override { return m.float64Property(o, a); }
  Read<std::vector<uint32_t>> streamConfiguration(ObjectID o, const PropertyAddress& a) override {
    return m.streamConfiguration(o, a);
  }
  platform::audio::OSStatus setUInt32Property(ObjectID o, const PropertyAddress& a, uint32_t v) override {
    return m.setUInt32Property(o, a, v);
  }
  Read<platform::audio::ListenerID> addPropertyListener(ObjectID o, const PropertyAddress& a,
                                                        std::shared_ptr<platform::DispatchQueue> q,
                                                        platform::audio::PropertyListener l) override {
    return m.addPropertyListener(o, a, std::move(q), std::move(l));
  }
  platform::audio::OSStatus removePropertyListener(ObjectID o, const PropertyAddress& a,
                                                   platform::audio::ListenerID id) override {
    return m.removePropertyListener(o, a, id);
  }
  Read<ObjectID> createAggregateDevice(const platform::plist::Dictionary& d) override {
    return m.createAggregateDevice(d);
  }
  platform::audio::OSStatus destroyAggregateDevice(ObjectID d) override { return m.destroyAggregateDevice(d); }
  Read<platform::audio::IOProcID> createIOProc(ObjectID d, platform::audio::IOProc p) override {
    return m.createIOProc(d, std::move(p));
  }
  platform::audio::OSStatus startDevice(ObjectID d, platform::audio::IOProcID p) override {
    return m.startDevice(d, p);
  }
  platform::audio::OSStatus stopDevice(ObjectID d, platform::audio::IOProcID p) override {
    return m.stopDevice(d, p);
  }
  platform::audio::OSStatus destroyIOProc(ObjectID d, platform::audio::IOProcID p) override {
    return m.destroyIOProc(d, p);
  }
  std::optional<platform::audio::ComponentID> findComponent(
      platform::audio::ComponentID p, const platform::audio::ComponentDescription& d) override {
    return m.findComponent(p, d);
  }
  platform::audio::OSStatus newOutputUnit(platform::audio::ComponentID c,
                                          std::unique_ptr<platform::audio::OutputUnit>& i) override {
    return m.newOutputUnit(c, i);
  }
};

// A fresh simulated machine driven by hand, a manual clock, and a device list whose
// change notices arrive on a queue the test pumps.
struct DeviceFixture : ::testing::Test {
  using ObjectID = platform::audio::ObjectID;

  // Members are built in declaration order, and the device list below takes the machine, clock and
  // queue, so those must be declared before it.
  platform::ManualClock clock;
  platform::sim::SimMachine machine{platform::sim::SimMachine::Timing::Manual};
  // Nothing posted here runs until deliverNotices pumps it. This lets a test post a notice and act
  // before it arrives, as the released-subscription test does.
  std::shared_ptr<platform::DispatchQueue> notices = platform::DispatchQueue::createPumped("test.notices", clock);
  AudioDevices devices{machine, clock, notices};

  // Each entry of inputs or outputs is one stream's channel count, so {2, 6} makes two streams
  // totalling 8 channels. The rate defaults to 48000 and the transport to built-in, and the helper
  // returns the id the machine gives the new device.
  ObjectID add(const std::string& uid, const std::string& name, std::vector<uint32_t> inputs,
               std::vector<uint32_t> outputs, double rate = 48000,
               uint32_t transport = platform::audio::kTransportBuiltIn) {
    platform::sim::DeviceSetup setup;
    setup.uid = uid;
    setup.name = name;
    setup.inputStreams = std::move(inputs);
    setup.outputStreams = std::move(outputs);
    setup.sampleRate = rate;
    setup.transport = transport;
    return machine.addDevice(setup);
  }

  // Delivers every notice posted so far.
  void deliverNotices() {
    notices->runUntil([] { return true; });
  }
};

}  // namespace vorlane::testing
