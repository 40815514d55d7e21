/*
 * Tests the simulated machine's property listeners, which hear of changes later, on the queue they
 * were registered with, and never inline from the call that caused the change. The fixture logs
 * each delivered address in `heard`, tagged with the object the listener was registered on.
 * `deliver()` pumps the test's queue so that the queued notices run. Each test makes changes, may
 * add or remove listeners, then pumps and checks what arrived and in what order.
 */
#include <gtest/gtest.h>

#include "platform/dispatch.h"
#include "sim_fixture.h"

namespace vorlane::platform::audio {
namespace {

using sim::SimFaults;
using sim::SimMachine;

class SimNoticesTest : public testing::SimFixture {
 protected:
  // Pumped by the test; the machine may hold it past this fixture's members.
  std::shared_ptr<DispatchQueue> queue = DispatchQueue::createPumped("test.notices");
  // One entry per changed address, in delivery order; the object comes from the listener's
  // capture, not from the notice.
  std::vector<std::pair<ObjectID, PropertyAddress>> heard;

  // A failed add is only reported through EXPECT_TRUE, so the test goes on and gets back whatever
  // `value` holds.
  ListenerID listen(ObjectID object, uint32_t selector) {
    const PropertyAddress address{selector, kScopeGlobal, kElementMain};
    auto added = machine.addPropertyListener(object, address, queue, [this, object](auto changed) {
      for (const auto& a : changed) heard.emplace_back(object, a);
    });
    EXPECT_TRUE(added.ok());
    return added.value;
  }
  // The predicate is already true, yet the work already posted still runs: `heard` is empty before
  // this call and filled after it.
  void deliver() { queue->runUntil([] { return true; }); }
  // Keeps only the selectors, so that order checks can compare notices across different objects.
  std::vector<uint32_t> heardSelectors() {
    std::vector<uint32_t> s;
    for (auto& [o, a] : heard) s.push_back(a.selector);
    return s;
  }
};

TEST_F(SimNoticesTest, OverloadNoticeReachesOnlyThatDevicesListenerOnItsQueue) {
  const ObjectID a = addDevice({2}, {2}), b = addDevice({2}, {2});
  listen(a, kPropertyProcessorOverload);
  listen(b, kPropertyProcessorOverload);
  machine.faults().postOverload(a);
  EXPECT_TRUE(heard.empty()) << "delivered on the queue, not inline";
  deliver();
  ASSERT_EQ(heard.size(), 1u);
  EXPECT_EQ(heard[0].first, a);
  EXPECT_EQ(heard[0].second, (PropertyAddress{kPropertyProcessorOverload, kScopeGlobal, kElementMain}));
}

// Both listeners share one queue, so this checks how the two are interleaved and not only how many
// each got: four device-list notices and two is-alive notices. The last device-list notice comes
// from the removal, which was the last change posted.
TEST_F(SimNoticesTest, TableChangesPostTheDeviceListNotice) {
  listen(kSystemObject, kPropertyDevices);
  const ObjectID a = addDevice({2}, {2});
  listen(a, kPropertyDeviceIsAlive);
  machine.changeDevice(a, [](auto& s) { s.name = "Renamed"; });
  machine.setAlive(a, false);
  machine.removeDevice(a);
  deliver();
  EXPECT_EQ(heardSelectors(), (std::vector<uint32_t>{kPropertyDevices, kPropertyDevices, kPropertyDeviceIsAlive,
                                                     kPropertyDevices, kPropertyDeviceIsAlive, kPropertyDevices}));
}

// The notice is already queued when the listener goes, and it is still dropped: removal takes
// effect at once, without waiting for the queue to drain.
TEST_F(SimNoticesTest, RemovedListenerMissesNoticesAlreadyQueued) {
  const ObjectID a = addDevice({2}, {2});
  const ListenerID id = listen(a, kPropertyProcessorOverload);
  machine.faults().postOverload(a);
  EXPECT_EQ(machine.removePropertyListener(a, {kPropertyProcessorOverload, kScopeGlobal, 0}, id), kNoErr);
  deliver();
  EXPECT_TRUE(heard.empty());
  EXPECT_EQ(machine.removePropertyListener(a, {kPropertyProcessorOverload, kScopeGlobal, 0}, id),
            kHardwareIllegalOperationError)
      << "removing twice";
}

// Two overloads are queued before pumping. The listener removes itself during the first delivery,
// so the second, already queued, is dropped. The removal call made from inside the callback must
// also succeed.
TEST_F(SimNoticesTest, ListenerMayRemoveItselfWhileRunning) {
  const ObjectID a = addDevice({2}, {2});
  const PropertyAddress over{kPropertyProcessorOverload, kScopeGlobal, 0};
  int calls = 0;
  // Declared before the add because the callback captures it by reference; it reads the id that
  // was assigned from `.value`.
  ListenerID id = 0;
  id = machine.addPropertyListener(a, over, queue, [&](auto) {
                  ++calls;
                  EXPECT_EQ(machine.removePropertyListener(a, over, id), kNoErr);
                }).value;
  machine.faults().postOverload(a);
  machine.faults().postOverload(a);
  deliver();
  EXPECT_EQ(calls, 1);
}

// 777 names no object, so adding fails with bad object. A Listen-access fault makes adding a
// listener on that property return the injected status.
TEST_F(SimNoticesTest, ListenerOnAMissingObjectOrAFaultFails) {
  EXPECT_EQ(machine.addPropertyListener(777, {kPropertyDeviceIsAlive, kScopeGlobal, 0}, queue, [](auto) {}).status,
            kHardwareBadObjectError);
  machine.faults().failProperty(kSystemObject, kPropertyDevices, kHardwareGeneralError, SimFaults::Access::Listen);
  EXPECT_EQ(machine.addPropertyListener(kSystemObject, {kPropertyDevices, kScopeGlobal, 0}, queue, [](auto) {}).status,
            kHardwareGeneralError);
}

// The fault is tied to the input scope. The output-scope configuration of the same property still
// reads back as {4}, the value the device was given, until clearPropertyFaults removes every
// property fault.
TEST_F(SimNoticesTest, PropertyFaultsHitOnlyTheirScope) {
  const ObjectID a = addDevice({2}, {4});
  machine.faults().failProperty(a, kPropertyStreamConfiguration, kHardwareBadStreamError, SimFaults::Access::Read, kScopeInput);
  EXPECT_EQ(machine.streamConfiguration(a, {kPropertyStreamConfiguration, kScopeInput, 0}).status,
            kHardwareBadStreamError);
  EXPECT_EQ(machine.streamConfiguration(a, {kPropertyStreamConfiguration, kScopeOutput, 0}).value,
            std::vector<uint32_t>{4});
  machine.faults().clearPropertyFaults();
  EXPECT_TRUE(machine.streamConfiguration(a, {kPropertyStreamConfiguration, kScopeInput, 0}).ok());
}

}  // namespace
}  // namespace vorlane::platform::audio
