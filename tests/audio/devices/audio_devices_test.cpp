/*
 * Checks the device list kept by AudioDevices against a simulated machine. It covers what each
 * listed device reports, the default each property falls back to when its read fails, how long a
 * scanned list stays cached and what drops it early, exact UID lookup, reads that skip the cache,
 * buffer-size writes that return what the device reports back, and change subscriptions that stop
 * firing once released. Faults are injected per property and per access kind through the machine.
 * Time moves only when a test advances the manual clock, so cache expiry and notice delivery
 * happen exactly where each test puts them.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "device_fixture.h"

namespace vorlane {
namespace {

using namespace platform::audio;
using namespace std::chrono_literals;
using platform::sim::SimFaults;
using platform::sim::SimMachine;
using testing::DeviceFixture;

using AudioDevicesTest = DeviceFixture;

// The list keeps the order in which devices were added. Input and output counts sum the channels
// of all streams in a scope, so input streams {2, 6} give 8, and a device with no input streams
// reports 0.
TEST_F(AudioDevicesTest, ListsDevicesInSystemOrderWithTheirProperties) {
  const ObjectID console = add("net.console", "Console", {32}, {32}, 48000, kTransportNetwork);
  const ObjectID usb = add("usb.box", "USB Box", {2, 6}, {2}, 44100, kTransportUSB);
  const ObjectID speakers = add("out.only", "Speakers", {}, {2}, 96000);

  const auto list = devices.all();
  // The last field is true only for the USB transport; the network and built-in devices both show
  // false.
  const std::vector<AudioDevices::Info> expected{
      {console, "net.console", "Console", 32, 32, 48000, false},
      {usb, "usb.box", "USB Box", 8, 2, 44100, true},
      {speakers, "out.only", "Speakers", 0, 2, 96000, false},
  };
  EXPECT_EQ(list, expected);
}

// Each unreadable property gives its default and nothing more.
struct UnreadableCase {
  const char* what;
  // The property made to fail; scope is 0 for properties that are read without an input or output
  // scope.
  uint32_t selector;
  uint32_t scope;
  // False when the failure should drop the device from the list entirely, as an unreadable UID
  // does.
  bool listed;
  AudioDevices::Info expected;  // id filled in by the test
};

class AudioDevicesUnreadableTest : public DeviceFixture, public ::testing::WithParamInterface<UnreadableCase> {};

TEST_P(AudioDevicesUnreadableTest, FallsBackToTheDefault) {
  const auto& c = GetParam();
  // Neighbours on both sides show that a device with a failing property keeps its place and leaves
  // the others untouched.
  add("before", "Before", {1}, {1});
  const ObjectID id = add("usb.box", "USB Box", {2}, {4}, 48000, kTransportUSB);
  add("after", "After", {1}, {1});
  // Only reads fail, and only on this device; the scope argument limits stream-configuration
  // faults to one direction, so the other direction still counts its channels.
  machine.faults().failProperty(id, c.selector, kHardwareGeneralError, SimFaults::Access::Read, c.scope);

  const auto list = devices.all();
  if (!c.listed) {
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].uid, "before");
    EXPECT_EQ(list[1].uid, "after");
    return;
  }
  ASSERT_EQ(list.size(), 3u);
  auto expected = c.expected;
  expected.id = id;
  EXPECT_EQ(list[1], expected);
}

// The name generator turns each case's what into the test-name suffix, so a failing case is
// reported under its property's name.
INSTANTIATE_TEST_SUITE_P(
    Properties, AudioDevicesUnreadableTest,
    ::testing::Values(
        UnreadableCase{"uid", kPropertyDeviceUID, 0, false, {}},
        UnreadableCase{"name", kPropertyName, 0, true, {0, "usb.box", "(unnamed)", 2, 4, 48000, true}},
        UnreadableCase{"transport", kPropertyTransportType, 0, true, {0, "usb.box", "USB Box", 2, 4, 48000, false}},
        UnreadableCase{"inputs", kPropertyStreamConfiguration, kScopeInput, true,
                       {0, "usb.box", "USB Box", 0, 4, 48000, true}},
        UnreadableCase{"outputs", kPropertyStreamConfiguration, kScopeOutput, true,
                       {0, "usb.box", "USB Box", 2, 0, 48000, true}},
        UnreadableCase{"rate", kPropertyNominalSampleRate, 0, true, {0, "usb.box", "USB Box", 2, 4, 0, true}}),
    [](const auto& info) { return std::string(info.param.what); });

// A failed read of the system object's device list yields no devices at all rather than a partial
// list.
TEST_F(AudioDevicesTest, UnreadableDeviceListGivesAnEmptyList) {
  add("a", "A", {2}, {2});
  machine.faults().failProperty(kSystemObject, kPropertyDevices, kHardwareBadObjectError);
  EXPECT_TRUE(devices.all().empty());
}

TEST_F(AudioDevicesTest, ChannelCountSumsTheStreamsOfAScope) {
  const ObjectID id = add("multi", "Multi", {2, 6}, {});
  EXPECT_EQ(devices.channelCount(id, kScopeInput), 8);
  EXPECT_EQ(devices.channelCount(id, kScopeOutput), 0);
  // An unknown object has no streams to sum, so it counts 0.
  EXPECT_EQ(devices.channelCount(9999, kScopeInput), 0);
}

TEST_F(AudioDevicesTest, CachedListLastsOneSecond) {
  add("a", "A", {2}, {2});
  const auto first = devices.all();
  // Counting raw property reads shows whether all() went back to the hardware or answered from its
  // cache.
  const uint64_t readsAfterFirst = machine.propertyReads();

  clock.advance(500ms);
  EXPECT_EQ(devices.all(), first);
  EXPECT_EQ(machine.propertyReads(), readsAfterFirst) << "enumerated again within the second";

  // At 1000 ms after the scan the cached list is no longer used, so the cache lasts no longer than
  // one second.
  clock.advance(500ms);
  EXPECT_EQ(devices.all(), first);
  EXPECT_GT(machine.propertyReads(), readsAfterFirst) << "the list expired after 1 s";
}

TEST_F(AudioDevicesTest, ChangeNoticeDropsTheCacheAtOnce) {
  add("a", "A", {2}, {2});
  ASSERT_EQ(devices.all().size(), 1u);
  add("b", "B", {2}, {2});  // posts the device-list notice
  deliverNotices();
  // 100 ms is well inside the one-second lifetime, so the second device can only show up because
  // the notice dropped the cache.
  clock.advance(100ms);
  const auto list = devices.all();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[1].uid, "b");
}

TEST_F(AudioDevicesTest, ReturnedListIsACopy) {
  add("a", "A", {2}, {2});
  auto list = devices.all();
  // Editing the returned vector must not reach the cached list that the next call hands out.
  list[0].name = "changed";
  EXPECT_EQ(devices.all()[0].name, "A");
}

// A notice that arrives while a scan is under way must not let that scan's (older)
// list stay cached.
TEST_F(AudioDevicesTest, NoticeDuringAScanKeepsItsListOutOfTheCache) {
  add("a", "A", {2}, {2});
  testing::ForwardingHardware hardware(machine);
  // A second device list over the forwarding hardware shares the fixture's clock and notice queue.
  // This lets the hook below change the table between the device-list read and the end of that
  // scan.
  AudioDevices list(hardware, clock, notices);

  hardware.afterDeviceList = [&] {
    add("b", "B", {2}, {2});
    // The notice is delivered while the scan is still running, before its result would be stored.
    deliverNotices();
  };
  EXPECT_EQ(list.all().size(), 1u) << "the scan saw the table before the change";
  clock.advance(100ms);
  // This is still inside the one-second lifetime, so a cached one-device list here would mean the
  // overtaken scan had been kept.
  EXPECT_EQ(list.all().size(), 2u) << "the overtaken scan was not cached";
}

TEST_F(AudioDevicesTest, FindMatchesTheUIDExactly) {
  add("Box-1", "Box", {2}, {2});
  EXPECT_EQ(devices.find("Box-1")->name, "Box");
  // The match is case-sensitive and whole: no prefix, longer UID, other case or empty UID finds
  // the device.
  for (const char* uid : {"", "box-1", "Box-", "Box-12", "unknown"}) EXPECT_FALSE(devices.find(uid)) << uid;
}

TEST_F(AudioDevicesTest, InfoReadsDirectlyPastTheCache) {
  const ObjectID id = add("a", "A", {2}, {2});
  devices.all();
  // all() has already cached the old name, so the rename is visible only to a read that goes
  // straight to the hardware.
  machine.changeDevice(id, [](auto& setup) { setup.name = "Renamed"; });
  EXPECT_EQ(devices.info(id)->name, "Renamed");
  machine.faults().failProperty(id, kPropertyDeviceUID, kHardwareBadObjectError);
  // A device whose UID can't be read gives no info, just as it is left out of the list.
  EXPECT_FALSE(devices.info(id));
  EXPECT_FALSE(devices.info(4242));
}

struct BufferCase {
  const char* what;
  platform::sim::BufferGrant grant;
  bool failReadBack;
  uint32_t request;
  uint32_t expected;
};

class AudioDevicesBufferTest : public DeviceFixture, public ::testing::WithParamInterface<BufferCase> {};

TEST_P(AudioDevicesBufferTest, ReturnsWhatTheDeviceReportsAfterTheWrite) {
  const auto& c = GetParam();
  platform::sim::DeviceSetup setup;
  setup.uid = "d";
  setup.outputStreams = {2};
  setup.grant = c.grant;
  const ObjectID id = machine.addDevice(setup);
  // Failing the read of the buffer size leaves the setter nothing to return but its own request.
  if (c.failReadBack) machine.faults().failProperty(id, kPropertyBufferFrameSize, kHardwareGeneralError);

  EXPECT_EQ(devices.setBufferFrames(id, c.request), c.expected);
  // The request reaches the device exactly once and unchanged; any raising, rounding or capping
  // comes from the device's grant.
  EXPECT_EQ(machine.bufferFrameRequests(id), std::vector<uint32_t>{c.request});
}

// Traced cases: 64 within a 16 to 4096 grant stays 64. A grant starting at 128 raises 64 to 128.
// The power-of-two grant turns 100 into 128. A 1024 cap turns 2048 into 1024. With the read-back
// failing, the request of 64 comes back even though the grant starts at 128.
INSTANTIATE_TEST_SUITE_P(Grants, AudioDevicesBufferTest,
                         ::testing::Values(BufferCase{"granted", {16, 4096, false}, false, 64, 64},
                                           BufferCase{"raised", {128, 4096, false}, false, 64, 128},
                                           BufferCase{"powerOfTwo", {16, 4096, true}, false, 100, 128},
                                           BufferCase{"capped", {16, 1024, false}, false, 2048, 1024},
                                           BufferCase{"readBackFails", {128, 4096, false}, true, 64, 64}),
                         [](const auto& info) { return std::string(info.param.what); });

TEST_F(AudioDevicesTest, FailedBufferWriteStillReadsBack) {
  const ObjectID id = add("d", "D", {}, {2});
  // The write is refused, yet the setter still reads the size back and returns the device's
  // current 512 instead of the request.
  machine.faults().failProperty(id, kPropertyBufferFrameSize, kHardwareIllegalOperationError, SimFaults::Access::Write);
  EXPECT_EQ(devices.setBufferFrames(id, 64), 512u) << "the device kept its size and said so";
}

TEST_F(AudioDevicesTest, StringPropertyGivesNoneOnFailure) {
  const ObjectID id = add("d", "Desk", {}, {2});
  EXPECT_EQ(devices.stringProperty(id, kPropertyName), "Desk");
  EXPECT_FALSE(devices.stringProperty(id, kPropertyNominalSampleRate)) << "not a text property";
  EXPECT_FALSE(devices.stringProperty(777, kPropertyName));
}

TEST_F(AudioDevicesTest, ReleasedSubscriptionIsNeverCalledAgain) {
  int calls = 0;
  // Subscribes directly to the device-list address on the system object; with each notice the
  // callback receives the span of addresses that changed.
  auto subscription = std::make_unique<AudioDevices::Subscription>(
      machine, kSystemObject, AudioDevices::kDeviceListAddress, notices,
      [&](std::span<const PropertyAddress> changed) {
        ASSERT_EQ(changed.size(), 1u);
        EXPECT_EQ(changed[0], AudioDevices::kDeviceListAddress);
        ++calls;
      });
  ASSERT_TRUE(subscription->isActive());
  add("a", "A", {2}, {2});
  deliverNotices();
  EXPECT_EQ(calls, 1);

  add("b", "B", {2}, {2});  // notice posted, not yet delivered
  // Released while a notice is queued but not yet pumped. Neither that notice nor any later one
  // may reach the callback, and the machine must hold no listener afterwards.
  subscription.reset();
  deliverNotices();
  add("c", "C", {2}, {2});
  deliverNotices();
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(machine.listenerCount(kSystemObject, AudioDevices::kDeviceListAddress), 0u);
}

TEST_F(AudioDevicesTest, FailedListenerInstallationStillExpiresTheCache) {
  // Only installing the listener fails; reads still work, so the list is built but nothing will
  // drop it early.
  machine.faults().failProperty(kSystemObject, kPropertyDevices, kHardwareGeneralError, SimFaults::Access::Listen);
  add("a", "A", {2}, {2});
  ASSERT_EQ(devices.all().size(), 1u);
  EXPECT_EQ(machine.listenerCount(kSystemObject, AudioDevices::kDeviceListAddress), 0u);
  add("b", "B", {2}, {2});
  deliverNotices();
  EXPECT_EQ(devices.all().size(), 1u) << "no listener: the cached list stands";
  // With no listener, expiry after one second is the only way the new device can appear.
  clock.advance(1s);
  EXPECT_EQ(devices.all().size(), 2u);
}

}  // namespace
}  // namespace vorlane
