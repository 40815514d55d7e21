/*
 * Drives MidiInputRouter against a simulated MIDI system, clock, log and main queue, all held by
 * RouterRig. start makes one client and one input port, and connect turns a list of wanted source
 * names into connections matched by exact name. Packets from connected sources are stamped in an
 * activity map keyed by unique ID, handed to the byte handler and scanned for note-ons, which go
 * into a short history. Setup-change notifications reach the sources-changed handler only through
 * the main queue. Most tests call start before connect, because connect does nothing on a router
 * that is not started.
 */
#include "audio/midi/midi_input_router.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <future>
#include <limits>

#include "midi_router_fixture.h"
#include "support/wait_until.h"

namespace vorlane {
namespace {

using namespace std::chrono_literals;
using platform::sim::SimMidiSystem;
using testing::Bytes;
using testing::ByteSink;
using testing::RouterRig;

// Each test gets a fresh rig. router() dereferences the router the rig owns, so a test that resets
// rig.router must not call it afterwards.
class MidiInputRouterTest : public ::testing::Test {
 protected:
  RouterRig rig;
  MidiInputRouter& router() { return *rig.router; }
};

// A second start makes nothing new and logs nothing: one client and one port exist.
TEST_F(MidiInputRouterTest, StartCreatesTheClientAndThePortOnce) {
  router().start();
  router().start();
  EXPECT_TRUE(router().isStarted());
  EXPECT_EQ(rig.midi.clientNames(), std::vector<std::string>{"Vorlane"});
  EXPECT_EQ(rig.midi.portNames(), std::vector<std::string>{"PadIn"});
  EXPECT_TRUE(rig.logs.lines().empty());
}

TEST_F(MidiInputRouterTest, AClientFailureLeavesItIdleAndConnectDoesNothing) {
  auto a = rig.midi.addSource({.name = "A", .uniqueID = 1});
  // A non-zero status from client creation makes start fail, and start logs that status.
  rig.midi.setClientCreateStatus(-10839);
  router().start();
  EXPECT_FALSE(router().isStarted());
  EXPECT_EQ(rig.logs.lines(), (std::vector<LogLine>{{"Engine", LogLevel::Error, "MIDIClientCreate failed: -10839"}}));

  rig.logs.clear();
  // While the router is not started, connect neither connects, logs the missing name, nor fills
  // activity.
  router().connect({"A", "Missing"});
  EXPECT_EQ(rig.midi.connectionCount(), 0u);
  EXPECT_TRUE(rig.logs.lines().empty());
  EXPECT_TRUE(router().activity().empty());

  // A later start that succeeds makes connecting work.
  rig.midi.setClientCreateStatus(0);
  router().start();
  router().connect({"A"});
  EXPECT_EQ(rig.midi.connectionCount(), 1u);
  (void)a;
}

// When the port cannot be made, the client made just before is disposed, so nothing is left half
// started.
TEST_F(MidiInputRouterTest, APortFailureDisposesTheNewClient) {
  rig.midi.setPortCreateStatus(-10830);
  router().start();
  EXPECT_FALSE(router().isStarted());
  EXPECT_TRUE(rig.midi.clientNames().empty());
  EXPECT_TRUE(rig.midi.portNames().empty());
  EXPECT_EQ(rig.logs.lines(),
            (std::vector<LogLine>{{"Engine", LogLevel::Error, "MIDIInputPortCreate failed: -10830"}}));
}

// Names match exactly, case included, so of the two keyboards only unique ID 2 matches.
TEST_F(MidiInputRouterTest, ConnectsEveryExactMatchAndLogsTheMissingNamesSorted) {
  rig.midi.addSource({.name = "sim keyboard", .uniqueID = 1});
  rig.midi.addSource({.name = "Sim Keyboard", .uniqueID = 2});
  rig.midi.addSource({.name = "Dup", .uniqueID = 3});
  rig.midi.addSource({.name = "Other", .uniqueID = 4});
  rig.midi.addSource({.name = "Dup", .uniqueID = 5});
  router().start();

  // Each source that bears a wanted name connects once, even when that name is asked for twice, so
  // both Dup sources connect. Connections are logged first, then the missing names in sorted
  // order.
  router().connect({"Zed", "Sim Keyboard", "Dup", "Alpha", "Dup"});

  EXPECT_EQ(rig.midi.connectionCount(), 3u);
  EXPECT_EQ(rig.logs.texts(), (std::vector<std::string>{"MIDI in ← Sim Keyboard", "MIDI in ← Dup", "MIDI in ← Dup",
                                                         "MIDI source \"Alpha\" not present",
                                                         "MIDI source \"Zed\" not present"}));
  const auto inf = std::numeric_limits<double>::infinity();
  // Activity maps each unique ID to the seconds since that source's last packet; infinity means no
  // packet yet.
  EXPECT_EQ(router().activity(), (std::map<std::int32_t, double>{{2, inf}, {3, inf}, {5, inf}}));
}

TEST_F(MidiInputRouterTest, AFailedConnectionIsLoggedAndTheOthersStillConnect) {
  auto bad = rig.midi.addSource({.name = "Bad", .uniqueID = 1, .connectStatus = -10844});
  auto good = rig.midi.addSource({.name = "Good", .uniqueID = 2});
  router().start();
  ByteSink sink;
  router().setOnBytes(sink.handler());

  // The failing source is logged as an error and skipped, and Good still connects.
  router().connect({"Bad", "Good"});

  EXPECT_EQ(rig.logs.lines(), (std::vector<LogLine>{{"Engine", LogLevel::Error, "MIDI connect failed for Bad"},
                                                    {"Engine", LogLevel::Default, "MIDI in ← Good"}}));
  // The good source took tag 1: its packets stamp its own slot.
  rig.clock.advance(2s);
  const double sentAt = rig.now();
  rig.send(good, {0xF8});
  rig.send(bad, {0xF8});
  rig.clock.advance(500ms);
  // Only Good's slot is stamped: its packet was sent at 2 s and read 500 ms later, so its age is
  // 0.5. Bad's packet reaches neither the activity map nor the handler.
  EXPECT_EQ(router().activity(), (std::map<std::int32_t, double>{{2, rig.now() - sentAt}}));
  EXPECT_EQ(sink.received(), (std::vector<Bytes>{{0xF8}}));
}

// Sources whose names cannot be read, or are empty, are left out of availableSources; a source
// whose id cannot be read is listed with id 0.
TEST_F(MidiInputRouterTest, UnreadableNamesAreSkippedAndUnreadableIdsAreZero) {
  rig.midi.addSource({.name = "Hidden", .uniqueID = 1, .nameStatus = -10835});
  rig.midi.addSource({.name = "", .uniqueID = 2});
  rig.midi.addSource({.name = "NoId", .uniqueID = 3, .uniqueIDStatus = -10835});
  rig.midi.addSource({.name = "Keys", .uniqueID = 4});

  EXPECT_EQ(router().availableSources(),
            (std::vector<MidiInputRouter::Source>{{"NoId", 0}, {"Keys", 4}}));

  router().start();
  router().connect({"Hidden", "NoId"});
  // Hidden is never connected, while NoId connects and is tracked under id 0.
  EXPECT_EQ(rig.midi.connectionCount(), 1u);
  EXPECT_EQ(router().activity().count(0), 1u);
  // A source whose name cannot be read counts as absent.
  EXPECT_TRUE(rig.logs.contains("MIDI source \"Hidden\" not present"));
}

// An empty list drops every connection and all activity, and no missing name is logged because
// none was asked for.
TEST_F(MidiInputRouterTest, AnEmptyListDisconnectsEverythingAndLogsNothing) {
  rig.midi.addSource({.name = "A", .uniqueID = 1});
  router().start();
  router().connect({"A"});
  rig.logs.clear();

  router().connect({});

  EXPECT_EQ(rig.midi.connectionCount(), 0u);
  EXPECT_TRUE(router().activity().empty());
  EXPECT_TRUE(rig.logs.lines().empty());
}

// Each connect replaces the whole set: after asking for B alone, A's packet no longer reaches the
// handler.
TEST_F(MidiInputRouterTest, ReconnectingReplacesTheConnections) {
  auto a = rig.midi.addSource({.name = "A", .uniqueID = 1});
  auto b = rig.midi.addSource({.name = "B", .uniqueID = 2});
  router().start();
  ByteSink sink;
  router().setOnBytes(sink.handler());
  router().connect({"A"});
  router().connect({"B"});

  rig.send(a, {0x90, 0x3C, 0x40});
  rig.send(b, {0x90, 0x3E, 0x40});

  EXPECT_EQ(sink.received(), (std::vector<Bytes>{{0x90, 0x3E, 0x40}}));
  // B's packet was sent and the clock did not move, so its age is 0.
  EXPECT_EQ(router().activity(), (std::map<std::int32_t, double>{{2, 0.0}}));
}

TEST_F(MidiInputRouterTest, TheSameWantedSetOverTheSameSourcesKeepsTheConnections) {
  auto a = rig.midi.addSource({.name = "A", .uniqueID = 1});
  rig.midi.addSource({.name = "B", .uniqueID = 2});
  router().start();
  router().connect({"A", "B"});
  rig.send(a, {0xF8});
  rig.clock.advance(1s);

  // The same set in another order, with a repeat: nothing is disconnected, so the
  // stamp of A's last packet (and any packet in flight) survives.
  router().connect({"B", "A", "B"});
  // A was stamped 1 s ago and B has sent nothing. The log still holds only the first call's two
  // lines, so the second call connected nothing new.
  EXPECT_EQ(router().activity(), (std::map<std::int32_t, double>{{1, 1.0}, {2, std::numeric_limits<double>::infinity()}}));
  EXPECT_EQ(rig.logs.texts(), (std::vector<std::string>{"MIDI in ← A", "MIDI in ← B"}));
  EXPECT_EQ(rig.midi.connectionCount(), 2u);
}

// The re-added source has a new unique ID, and connecting the same name again follows the new
// source, stamping under ID 5.
TEST_F(MidiInputRouterTest, ASourcePluggedBackUnderTheSameNameIsConnectedAgain) {
  auto a = rig.midi.addSource({.name = "A", .uniqueID = 1});
  router().start();
  ByteSink sink;
  router().setOnBytes(sink.handler());
  router().connect({"A"});
  rig.midi.removeSource(a);
  a = rig.midi.addSource({.name = "A", .uniqueID = 5});

  router().connect({"A"});
  rig.send(a, {0x90, 0x3C, 0x40});
  EXPECT_EQ(sink.received(), (std::vector<Bytes>{{0x90, 0x3C, 0x40}}));
  EXPECT_EQ(router().activity(), (std::map<std::int32_t, double>{{5, 0.0}}));
}

// A failed connection is not counted as made: once the source accepts, the next call with the same
// list connects it.
TEST_F(MidiInputRouterTest, AFailedConnectionIsTriedAgainByTheNextCall) {
  auto flaky = rig.midi.addSource({.name = "Flaky", .uniqueID = 1, .connectStatus = -10844});
  router().start();
  router().connect({"Flaky"});
  EXPECT_EQ(rig.midi.connectionCount(), 0u);
  rig.midi.updateSource(flaky, {.name = "Flaky", .uniqueID = 1});
  router().connect({"Flaky"});
  EXPECT_EQ(rig.midi.connectionCount(), 1u);
}

// A packet carries the tag its source had when it was sent. After rewiring, a tag past the current
// range must not stamp any slot, but the packet's bytes still go on.
TEST_F(MidiInputRouterTest, APacketFromBeforeARewiringStampsNothingButIsStillHandedOn) {
  auto a = rig.midi.addSource({.name = "A", .uniqueID = 1});
  auto b = rig.midi.addSource({.name = "B", .uniqueID = 2});
  router().start();
  router().connect({"A", "B"});  // A has tag 1, B tag 2

  // Hold the MIDI thread in the first packet's handler while B's packet is in flight.
  std::promise<void> entered, release;
  auto released = release.get_future().share();
  ByteSink sink;
  std::atomic<bool> first{true};
  router().setOnBytes([&, handler = sink.handler()](const Bytes& bytes) {
    if (first.exchange(false)) {
      entered.set_value();
      released.wait();
    }
    handler(bytes);
  });
  rig.midi.send(a, Bytes{0xF8});
  const auto in = entered.get_future();
  // Wait until the first handler has started, so that B's packet is sent while the MIDI thread is
  // held.
  ASSERT_TRUE(WAIT_UNTIL(::vorlane::testing::isReady(in)));
  rig.midi.send(b, Bytes{0x90, 0x3C, 0x40});  // goes out with tag 2
  router().connect({"B"});                     // B now has tag 1; tag 2 is out of range
  rig.clock.advance(1s);
  // Release the held handler and drain the queue so that B's stale packet is delivered.
  release.set_value();
  rig.midi.flush();

  EXPECT_EQ(sink.received(), (std::vector<Bytes>{{0xF8}, {0x90, 0x3C, 0x40}}));
  // B's slot stays unstamped, yet its bytes were handed on and its note-on recorded.
  EXPECT_EQ(router().activity(), (std::map<std::int32_t, double>{{2, std::numeric_limits<double>::infinity()}}));
  EXPECT_EQ(router().recentNotes(10).size(), 1u);
}

TEST_F(MidiInputRouterTest, PacketsStampActivityHandOnTheirBytesAndRecordNotes) {
  auto keys = rig.midi.addSource({.name = "Keys", .uniqueID = 10});
  auto pads = rig.midi.addSource({.name = "Pads", .uniqueID = 20});
  router().start();
  ByteSink sink;
  router().setOnBytes(sink.handler());
  router().connect({"Keys", "Pads"});

  rig.clock.advance(1s);
  const double t1 = rig.now();
  rig.send(keys, {0x90, 0x3C, 0x64});
  rig.clock.advance(250ms);
  const double t2 = rig.now();
  // Two packets in one list: each handed on alone; an empty packet is skipped.
  rig.midi.send(pads, platform::midi::PacketList{{0, {0x99, 0x24, 0x7F}}, {0, {}}, {0, {0x80, 0x3C, 0x00}}});
  rig.midi.flush();
  rig.clock.advance(750ms);

  EXPECT_EQ(sink.received(), (std::vector<Bytes>{{0x90, 0x3C, 0x64}, {0x99, 0x24, 0x7F}, {0x80, 0x3C, 0x00}}));
  const auto ages = router().activity();
  ASSERT_EQ(ages.size(), 2u);
  // Each age is the current time minus the send time: the clock reads 2 s, so Keys, sent at 1 s,
  // is 1.0 s old and Pads, sent at 1.25 s, is 0.75 s old.
  EXPECT_DOUBLE_EQ(ages.at(10), rig.now() - t1);
  EXPECT_DOUBLE_EQ(ages.at(20), rig.now() - t2);
  // Only note-ons are recorded, with the channel taken from the low four bits of the status byte:
  // 0x90 gives channel 0 and 0x99 gives channel 9. The note-off 0x80 is left out.
  EXPECT_EQ(router().recentNotes(4.0),
            (std::vector<MidiInputRouter::NoteEvent>{{0x3C, 0x64, 0, t1}, {0x24, 0x7F, 9, t2}}));
}

// With no handler set, packets are still stamped, but no notes are recorded either.
TEST_F(MidiInputRouterTest, WithoutAByteHandlerPacketsOnlyStampActivity) {
  auto keys = rig.midi.addSource({.name = "Keys", .uniqueID = 10});
  router().start();
  router().connect({"Keys"});
  rig.clock.advance(1s);

  rig.send(keys, {0x90, 0x3C, 0x64});
  rig.clock.advance(1s);

  EXPECT_EQ(router().activity(), (std::map<std::int32_t, double>{{10, 1.0}}));
  EXPECT_TRUE(router().recentNotes(60).empty());
}

// A packet is cut to 256 bytes before it is handed on and scanned. The note starting at byte 254
// loses its velocity byte there and is not recorded.
TEST_F(MidiInputRouterTest, OnlyTheFirst256BytesOfAPacketAreHandedOnAndScanned) {
  auto keys = rig.midi.addSource({.name = "Keys", .uniqueID = 10});
  router().start();
  ByteSink sink;
  router().setOnBytes(sink.handler());
  router().connect({"Keys"});

  Bytes big(300, 0x01);
  big[0] = 0x90, big[1] = 0x30, big[2] = 0x40;        // inside the first 256
  big[254] = 0x90, big[255] = 0x31, big[256] = 0x40;  // cut at 256
  big[260] = 0x90, big[261] = 0x32, big[262] = 0x40;  // beyond
  rig.send(keys, big);

  const auto received = sink.received();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0], Bytes(big.begin(), big.begin() + 256));
  const auto notes = router().recentNotes(1);
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].note, 0x30);
}

TEST_F(MidiInputRouterTest, TheHistoryKeepsTheLast128NoteOns) {
  auto keys = rig.midi.addSource({.name = "Keys", .uniqueID = 10});
  router().start();
  ByteSink sink;
  router().setOnBytes(sink.handler());
  router().connect({"Keys"});

  // Note-on i carries note i % 100 and velocity 1 + i / 100.
  for (int i = 0; i < 130; ++i)
    rig.midi.send(keys, Bytes{0x90, static_cast<std::uint8_t>(i % 100), static_cast<std::uint8_t>(1 + i / 100)});
  rig.midi.flush();

  // The 130 note-ons leave the last 128, i = 2 to 129. The oldest kept is note 2 at velocity 1;
  // the newest is note 129 % 100 = 29 at velocity 1 + 129 / 100 = 2.
  const auto notes = router().recentNotes(1);
  ASSERT_EQ(notes.size(), 128u);
  EXPECT_EQ(notes.front().note, 2);
  EXPECT_EQ(notes.front().velocity, 1);
  EXPECT_EQ(notes.back().note, 29);
  EXPECT_EQ(notes.back().velocity, 2);
}

// The window's edge is inclusive, and a query removes older events from the history for good.
TEST_F(MidiInputRouterTest, RecentNotesPrunesOlderEventsForGood) {
  auto keys = rig.midi.addSource({.name = "Keys", .uniqueID = 10});
  router().start();
  ByteSink sink;
  router().setOnBytes(sink.handler());
  router().connect({"Keys"});

  rig.send(keys, {0x90, 0x30, 0x40});
  rig.clock.advance(1s);
  rig.send(keys, {0x90, 0x31, 0x40});
  rig.clock.advance(4s);

  // The second note is exactly 4 s old and stays; the first is older and goes.
  auto notes = router().recentNotes(4.0);
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].note, 0x31);
  EXPECT_EQ(router().recentNotes(60).size(), 1u);  // pruned events do not come back

  // One more millisecond puts the second note past 4 s, and it is gone even from a 60 s window.
  rig.clock.advance(1ms);
  EXPECT_TRUE(router().recentNotes(4.0).empty());
  EXPECT_TRUE(router().recentNotes(60).empty());
}

// Stop tears down the connections, port and client, clears activity and drops the byte handler, so
// a packet sent after it reaches nothing.
TEST_F(MidiInputRouterTest, StopDisconnectsDisposesAndDropsTheHandler) {
  auto keys = rig.midi.addSource({.name = "Keys", .uniqueID = 10});
  router().start();
  ByteSink sink;
  router().setOnBytes(sink.handler());
  router().connect({"Keys"});

  router().stop();
  rig.send(keys, {0x90, 0x30, 0x40});

  EXPECT_FALSE(router().isStarted());
  EXPECT_EQ(rig.midi.connectionCount(), 0u);
  EXPECT_TRUE(rig.midi.portNames().empty());
  EXPECT_TRUE(rig.midi.clientNames().empty());
  EXPECT_TRUE(sink.received().empty());
  EXPECT_TRUE(router().activity().empty());

  // A new start makes a new client and port; the handler stays cleared.
  router().start();
  router().connect({"Keys"});
  rig.send(keys, {0x90, 0x30, 0x40});
  EXPECT_EQ(rig.midi.portNames(), std::vector<std::string>{"PadIn"});
  EXPECT_TRUE(sink.received().empty());
}

// Destroying the router disposes its connections, port and client without a call to stop.
TEST_F(MidiInputRouterTest, DestructionDisposesPortAndClient) {
  rig.midi.addSource({.name = "Keys", .uniqueID = 10});
  router().start();
  router().connect({"Keys"});
  rig.router.reset();
  EXPECT_EQ(rig.midi.connectionCount(), 0u);
  EXPECT_TRUE(rig.midi.portNames().empty());
  EXPECT_TRUE(rig.midi.clientNames().empty());
}

// A property change alone does not call the handler. Adding a source does, but only when the main
// queue runs.
TEST_F(MidiInputRouterTest, ASetupChangeCallsTheHandlerOnTheMainQueue) {
  int calls = 0;
  bool onMain = false;
  router().setOnSourcesChanged([&] {
    ++calls;
    onMain = rig.mainQueue->isCurrent();
  });
  router().start();

  rig.midi.postNotification(platform::midi::notification::kPropertyChanged);
  rig.midi.flush();
  rig.pumpMain();
  EXPECT_EQ(calls, 0);

  rig.midi.addSource({.name = "New", .uniqueID = 1});  // object added, then setup changed
  rig.midi.flush();
  EXPECT_EQ(calls, 0);  // not before the main queue runs
  rig.pumpMain();
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(onMain);
}

// The change is queued before the router is destroyed; when the main queue runs later, the handler
// is not called.
TEST_F(MidiInputRouterTest, ASetupChangeForwardedAfterTheRouterIsGoneDoesNothing) {
  int calls = 0;
  router().setOnSourcesChanged([&] { ++calls; });
  router().start();
  rig.midi.addSource({.name = "New", .uniqueID = 1});
  rig.midi.flush();
  rig.router.reset();
  rig.pumpMain();
  EXPECT_EQ(calls, 0);
}

// Changes that arrive with no handler set, and after the handler is cleared with nullptr, must
// pass without a call or a crash.
TEST_F(MidiInputRouterTest, ASetupChangeWithoutAHandlerIsHarmless) {
  router().start();
  rig.midi.addSource({.name = "New", .uniqueID = 1});
  rig.midi.flush();
  rig.pumpMain();
  router().setOnSourcesChanged([] {});
  router().setOnSourcesChanged(nullptr);
  rig.midi.removeSource(rig.midi.source(0));
  rig.midi.flush();
  rig.pumpMain();
  SUCCEED();
}

}  // namespace
}  // namespace vorlane
