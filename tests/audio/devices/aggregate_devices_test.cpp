/*
 * Tests AggregateDevices, which joins an input device and an output device of the simulated
 * machine into one aggregate device. The fixture's machine and device list are shared by each
 * test, the aggregates are built on that list, and a LogCapture holds every line logged in the
 * test. Each test adds its devices with add, then calls combine or removeAll and checks the
 * result, the machine's aggregates and the log lines.
 */
#include "audio/devices/aggregate_devices.h"

#include <gtest/gtest.h>

#include "device_fixture.h"
#include "platform/log.h"

namespace vorlane {
namespace {

using namespace platform::audio;
namespace plist = platform::plist;
using testing::DeviceFixture;

struct HashCase {
  const char* text;
  const char* hash;
};

class StableHashTest : public ::testing::TestWithParam<HashCase> {};

// Each HashCase below is run on its own, comparing stableHash of its text with the expected
// string.
TEST_P(StableHashTest, IsFnv1a64InBase36) { EXPECT_EQ(AggregateDevices::stableHash(GetParam().text), GetParam().hash); }

INSTANTIATE_TEST_SUITE_P(Texts, StableHashTest,
                         ::testing::Values(HashCase{"abc", "3ij4032qvzk23"},
                                           // the offset basis 0xcbf29ce484222325 itself
                                           HashCase{"", "33niihzj4ux45"},
                                           // a multi-byte character hashes its UTF-8 bytes
                                           HashCase{"\xC3\xA9", "5w103ard8t1d"}));

TEST(AggregateUIDTest, JoinsThePairInOrder) {
  // The UID is a fixed prefix plus a hashed part, and swapping the pair gives a different UID, so
  // the order of input and output is part of its identity.
  EXPECT_EQ(AggregateDevices::uid("A", "B"), "com.quessa.engine.agg.3sqz5onlg3sxi");
  EXPECT_NE(AggregateDevices::uid("B", "A"), AggregateDevices::uid("A", "B"));
}

class AggregateDevicesTest : public DeviceFixture {
 protected:
  AggregateDevices aggregates{devices};
  LogCapture log;

  // Counts aggregates on the machine itself, not in the device list, so aggregates the list does
  // not show are counted too.
  size_t aggregateCount() {
    size_t n = 0;
    for (auto id : machine.deviceIDs())
      if (machine.aggregateDescription(id)) ++n;
    return n;
  }
};

TEST_F(AggregateDevicesTest, JoinsInputAndOutputSideBySide) {
  const ObjectID in = add("usb.in", "USB In", {2}, {2}, 48000, kTransportUSB);
  const ObjectID out = add("net.out", "Net Out", {8}, {64}, 48000);

  const auto combined = aggregates.combine("usb.in", "net.out");
  ASSERT_TRUE(combined);
  EXPECT_EQ(combined->device.uid, AggregateDevices::uid("usb.in", "net.out"));
  EXPECT_EQ(combined->device.name, "Vorlane USB In → Net Out");
  // The input device's 2 inputs plus the output device's 8; outputs are likewise 2 plus 64, giving
  // 66.
  EXPECT_EQ(combined->device.inputChannels, 2 + 8);
  EXPECT_EQ(combined->device.outputChannels, 66);
  EXPECT_EQ(combined->input, (AggregateDevices::Layout{*devices.info(in), 0, 0}));
  // The output side sits at 2 and 2, after the input device's 2 input and 2 output channels, while
  // the input side sits at 0 and 0.
  EXPECT_EQ(combined->output, (AggregateDevices::Layout{*devices.info(out), 2, 2}));
  EXPECT_TRUE(devices.find(combined->device.uid)) << "the new device is listed at once";
  EXPECT_EQ(log.lines(), (std::vector<LogLine>{
                             {"Device", LogLevel::Default, "aggregate up — Vorlane USB In → Net Out (10 in / 66 out)"}}));
}

TEST_F(AggregateDevicesTest, AsksForAPrivateSideBySideDeviceClockedByTheInput) {
  add("in", "In", {2}, {2});
  add("out", "Out", {}, {2});
  const auto combined = aggregates.combine("in", "out");
  ASSERT_TRUE(combined);
  // Only the output subdevice has drift set, and the input device is named as the clock, so the
  // output follows the input's clock.
  const plist::Dictionary expected{
      {"name", "Vorlane In → Out"},
      {"uid", AggregateDevices::uid("in", "out")},
      {"private", int64_t{1}},
      {"stacked", int64_t{0}},
      {"master", "in"},
      {"subdevices", plist::Array{plist::Dictionary{{"uid", "in"}, {"drift", int64_t{0}}},
                                  plist::Dictionary{{"uid", "out"}, {"drift", int64_t{1}}}}},
  };
  EXPECT_EQ(machine.aggregateDescription(combined->device.id), expected);
}

TEST_F(AggregateDevicesTest, RefusesToNestWhicheverSide) {
  add("in", "In", {2}, {2});
  add("out", "Out", {}, {2});
  const auto first = aggregates.combine("in", "out");
  ASSERT_TRUE(first);
  log.clear();

  // The third pair names no listed device, yet it is refused and logged because its UID has the
  // aggregate prefix; a plainly absent device is dropped without a log line, as the next test
  // shows.
  for (auto [input, output] : {std::pair{first->device.uid, std::string("out")},
                               std::pair{std::string("in"), first->device.uid},
                               std::pair{std::string("com.quessa.engine.agg.unknown"), std::string("out")}}) {
    EXPECT_FALSE(aggregates.combine(input, output)) << input << " + " << output;
  }
  EXPECT_EQ(aggregateCount(), 1u);
  const LogLine refusal{"Device", LogLevel::Error, "refusing to nest aggregates"};
  EXPECT_EQ(log.lines(), (std::vector<LogLine>{refusal, refusal, refusal}));
}

TEST_F(AggregateDevicesTest, AbsentDeviceGivesNoneSilently) {
  add("in", "In", {2}, {2});
  EXPECT_FALSE(aggregates.combine("in", "missing"));
  EXPECT_FALSE(aggregates.combine("missing", "in"));
  EXPECT_EQ(aggregateCount(), 0u);
  EXPECT_TRUE(log.lines().empty());
}

TEST_F(AggregateDevicesTest, SecondJoinReusesTheExistingAggregate) {
  add("in", "In", {2}, {2});
  add("out", "Out", {}, {2});
  const auto first = aggregates.combine("in", "out");
  ASSERT_TRUE(first);
  log.clear();
  const auto second = aggregates.combine("in", "out");
  // The second call gives back the same result, with no new device and no log line.
  EXPECT_EQ(second, first);
  EXPECT_EQ(aggregateCount(), 1u);
  EXPECT_TRUE(log.lines().empty());
}

TEST_F(AggregateDevicesTest, FailedCreationLogsTheStatus) {
  add("in", "In", {2}, {2});
  add("out", "Out", {}, {2});
  machine.faults().failAggregateCreation(kHardwareIllegalOperationError);
  EXPECT_FALSE(aggregates.combine("in", "out"));
  EXPECT_EQ(log.lines(), (std::vector<LogLine>{{"Device", LogLevel::Error,
                                                "aggregate In → Out failed: " +
                                                    std::to_string(kHardwareIllegalOperationError)}}));
}

TEST_F(AggregateDevicesTest, UnreadableNewDeviceGivesNone) {
  add("in", "In", {2}, {2});
  add("out", "Out", {}, {2});
  // The next object the machine makes cannot tell its UID.
  const ObjectID next = add("probe", "Probe", {}, {1}) + 1;
  machine.faults().failProperty(next, kPropertyDeviceUID, kHardwareBadObjectError);
  // Unlike a failed creation, a new device whose UID cannot be read gives none without a log line.
  EXPECT_FALSE(aggregates.combine("in", "out"));
  EXPECT_TRUE(log.lines().empty());
}

TEST_F(AggregateDevicesTest, RemoveAllDestroysOnlyTheAgentsAggregates) {
  add("a", "A", {2}, {2});
  add("b", "B", {}, {2});
  add("c", "C", {2}, {});
  ASSERT_TRUE(aggregates.combine("a", "b"));
  ASSERT_TRUE(aggregates.combine("c", "b"));
  log.clear();

  // Both aggregates go, in the order they were made, and only the three plain devices stay listed.
  aggregates.removeAll();
  std::vector<std::string> uids;
  for (const auto& d : devices.all()) uids.push_back(d.uid);
  EXPECT_EQ(uids, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(log.texts(), (std::vector<std::string>{"aggregate removed — Vorlane A → B",
                                                   "aggregate removed — Vorlane C → B"}));
}

TEST_F(AggregateDevicesTest, RemoveAllWithNoneDoesNothing) {
  add("a", "A", {2}, {2});
  aggregates.removeAll();
  EXPECT_EQ(devices.all().size(), 1u);
  EXPECT_TRUE(log.lines().empty());
}

TEST_F(AggregateDevicesTest, RemoveAllGoesOnPastAFailedDestruction) {
  add("a", "A", {2}, {2});
  add("b", "B", {}, {2});
  // A device that merely looks like one of ours cannot be destroyed as an aggregate.
  add("com.quessa.engine.agg.foreign", "Foreign", {}, {2});
  ASSERT_TRUE(aggregates.combine("a", "b"));
  log.clear();
  aggregates.removeAll();
  // The foreign device's failed destruction is not logged, and removeAll still goes on to remove
  // the real aggregate.
  EXPECT_EQ(log.texts(), (std::vector<std::string>{"aggregate removed — Vorlane A → B"}));
  EXPECT_TRUE(devices.find("com.quessa.engine.agg.foreign"));
}

TEST_F(AggregateDevicesTest, AggregateCarriesBothDevicesAudio) {
  const ObjectID in = add("in", "In", {2}, {2});
  const ObjectID out = add("out", "Out", {1}, {4});
  const auto combined = aggregates.combine("in", "out");
  ASSERT_TRUE(combined);
  machine.pushInput(in, 1, {0.5f, 0.25f});
  machine.pushInput(out, 0, {-1.0f, -0.5f});

  std::vector<std::vector<float>> seen;
  auto proc = machine.createIOProc(combined->device.id, [&](const TimeStamp&, const BufferList& input,
                                                            const TimeStamp&, BufferList& output, const TimeStamp&) {
    // Streams side by side: the input device's stream of 2, then the output device's of 1.
    ASSERT_EQ(input.size(), 2u);
    // The first stream has two channels, interleaved, so channel 1's frames 0 and 1 are at indices
    // 1 and 3; the one-channel stream holds its frames at 0 and 1.
    seen.push_back({input[0].samples()[1], input[0].samples()[3], input[1].samples()[0], input[1].samples()[1]});
    ASSERT_EQ(output.size(), 2u);
    output[1].samples()[3] = 0.75f;  // the output device's 4th output, first frame
  });
  ASSERT_TRUE(proc.ok());
  ASSERT_EQ(machine.startDevice(combined->device.id, proc.value), kNoErr);
  machine.runCycles(combined->device.id, 1);

  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0], (std::vector<float>{0.5f, 0.25f, -1.0f, -0.5f}));
  ASSERT_FALSE(machine.output(out, 3).empty());
  EXPECT_EQ(machine.output(out, 3)[0], 0.75f);
  // The input device's own output stays silent, since only the output device's stream was written.
  EXPECT_EQ(machine.output(in, 0)[0], 0.0f);
  machine.stopDevice(combined->device.id, proc.value);
}

}  // namespace
}  // namespace vorlane
