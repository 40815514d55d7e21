/*
 * Exercises the simulated MIDI system only through its public calls. Sources live in a table,
 * clients get notification callbacks, input ports get read callbacks, and connectSource links a
 * port to a source under a tag. Deliveries and notifications run on a MIDI thread, so each test
 * sends, then calls flush before it looks at what the callbacks collected. Failure statuses can be
 * injected per source or for client and port creation. The concurrency tests hold a callback open
 * with promises and check two things: a port or client leaves the table before disposal waits, and
 * disposal returns only after the running callback has ended.
 */
#include "platform/sim/midi/midi_sim_system.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "support/wait_until.h"

namespace vorlane::platform {
namespace {

using namespace midi;
using sim::SimMidiSystem;
using Bytes = std::vector<std::uint8_t>;

// Shared between a read callback on the MIDI thread and the test thread. Each entry pairs a
// delivered packet list with the tag of the connection it came through. allOnMidiThread stays true
// only while every call saw isMidiThread().
struct Received {
  std::mutex mutex;
  std::vector<std::pair<PacketList, ConnectionTag>> lists;
  bool allOnMidiThread = true;
};

class SimMidiSystemTest : public ::testing::Test {
 protected:
  // Notifications are appended to notes when it is given and dropped when it is null. EXPECT
  // rather than ASSERT lets the helper still return a value. On an injected creation failure that
  // value is 0, since createClient zeroes its out-parameter.
  ClientRef makeClient(std::vector<std::int32_t>* notes = nullptr) {
    ClientRef client = 0;
    EXPECT_EQ(midi.createClient("c", [notes](std::int32_t id) { if (notes) notes->push_back(id); }, client), 0);
    return client;
  }
  // The callback captures `into` by reference and locks its mutex. `into` must therefore outlive
  // every delivery to this port; the tests keep it on the stack past flush.
  PortRef makePort(ClientRef client, Received& into) {
    PortRef port = 0;
    EXPECT_EQ(midi.createInputPort(client, "p",
                                   [this, &into](const PacketList& list, ConnectionTag tag) {
                                     std::lock_guard g(into.mutex);
                                     into.lists.emplace_back(list, tag);
                                     into.allOnMidiThread = into.allOnMidiThread && midi.isMidiThread();
                                   },
                                   port),
              0);
    return port;
  }

  SimMidiSystem midi;
};

// Routing: keys goes to p1 with tag 11 and to p2 with tag 22, and other goes to p2 with tag 23. So
// first gets one list (tag 11), and second gets two, in send order (22, then 23).
TEST_F(SimMidiSystemTest, BytesReachEveryPortConnectedToTheSourceWithItsTag) {
  auto keys = midi.addSource({.name = "Keys", .uniqueID = 7});
  auto other = midi.addSource({.name = "Other", .uniqueID = 8});
  auto client = makeClient();
  Received first, second;
  auto p1 = makePort(client, first);
  auto p2 = makePort(client, second);
  ASSERT_EQ(midi.connectSource(p1, keys, 11), 0);
  ASSERT_EQ(midi.connectSource(p2, keys, 22), 0);
  ASSERT_EQ(midi.connectSource(p2, other, 23), 0);

  midi.send(keys, Bytes{0x90, 0x3C, 0x40});
  midi.send(other, Bytes{0xF8});
  // The checks below read the lists without the mutex, relying on flush having let every queued
  // delivery finish.
  midi.flush();

  ASSERT_EQ(first.lists.size(), 1u);
  EXPECT_EQ(first.lists[0].second, 11u);
  EXPECT_EQ(first.lists[0].first.at(0).bytes, (Bytes{0x90, 0x3C, 0x40}));
  ASSERT_EQ(second.lists.size(), 2u);
  EXPECT_EQ(second.lists[0].second, 22u);
  EXPECT_EQ(second.lists[1].second, 23u);
  EXPECT_TRUE(first.allOnMidiThread && second.allOnMidiThread);

  // Disconnected: nothing more arrives through that connection.
  EXPECT_EQ(midi.disconnectSource(p1, keys), 0);
  // Only p2 is still connected to keys, so second grows from 2 to 3 lists and first stays at 1.
  midi.send(keys, Bytes{0xF8});
  midi.flush();
  EXPECT_EQ(first.lists.size(), 1u);
  EXPECT_EQ(second.lists.size(), 3u);
}

// The hold port blocks the MIDI thread while the test rewires. It disconnects itself, connects
// port with tag 5 and later with tag 6, sends 0xFE, and then reconnects port with tag 9. The
// queued packet must reach port with tag 5, the tag current when it was sent. It must not reach
// later, which is disposed before the MIDI thread is released.
TEST_F(SimMidiSystemTest, PacketsInFlightKeepTheirConnectionsTagButNotADisposedPort) {
  auto keys = midi.addSource({.name = "Keys", .uniqueID = 7});
  auto client = makeClient();
  Received got;
  auto port = makePort(client, got);
  PortRef gone = 0;
  std::promise<void> entered, release;
  auto released = release.get_future();
  // A second port whose handler holds the MIDI thread while the test rewires.
  ASSERT_EQ(midi.createInputPort(client, "hold",
                                 [&](const PacketList&, ConnectionTag) {
                                   entered.set_value();
                                   released.wait();
                                 },
                                 gone),
            0);
  Received gotLater;
  PortRef later = makePort(client, gotLater);
  // Only `gone` is connected at this point, so this first send goes to the holding handler alone.
  midi.connectSource(gone, keys, 1);
  midi.send(keys, Bytes{0xF8});
  const auto in = entered.get_future();
  ASSERT_TRUE(WAIT_UNTIL(::vorlane::testing::isReady(in)));

  midi.disconnectSource(gone, keys);
  midi.connectSource(port, keys, 5);
  midi.connectSource(later, keys, 6);
  midi.send(keys, Bytes{0xFE});
  midi.connectSource(port, keys, 9);  // a new tag for packets sent from now on
  // Disposing waits for the held handler, so it runs on a thread of its own; once the
  // port has left the table the handler may finish.
  std::thread disposer([&] { midi.disposePort(later); });
  // Three ports existed before this. Two left means `later` is out of the table while the MIDI
  // thread is still held, before its queued packet could be delivered.
  EXPECT_TRUE(WAIT_UNTIL(midi.portNames().size() == 2));
  release.set_value();
  disposer.join();
  midi.flush();

  ASSERT_EQ(got.lists.size(), 1u);
  EXPECT_EQ(got.lists[0].second, 5u);
  EXPECT_TRUE(gotLater.lists.empty());
}

// 70000 bytes arrive as one packet list of two packets: 65535 bytes and 70000 - 65535 = 4465
// bytes.
TEST_F(SimMidiSystemTest, LongRunsAreSplitIntoPacketsOfAtMost65535Bytes) {
  auto keys = midi.addSource({.name = "Keys", .uniqueID = 7});
  Received got;
  auto port = makePort(makeClient(), got);
  midi.connectSource(port, keys, 1);
  midi.send(keys, Bytes(70000, 0x01));
  midi.flush();
  ASSERT_EQ(got.lists.size(), 1u);
  ASSERT_EQ(got.lists[0].first.size(), 2u);
  EXPECT_EQ(got.lists[0].first[0].length(), 65535);
  EXPECT_EQ(got.lists[0].first[1].length(), 70000 - 65535);
}

// Each table change gives its own notification followed by kSetupChanged. Add, update and remove
// therefore make six ids, in the same order for both clients.
TEST_F(SimMidiSystemTest, TableChangesNotifyEveryClient) {
  std::vector<std::int32_t> a, b;
  auto ca = makeClient(&a);
  makeClient(&b);
  auto src = midi.addSource({.name = "X", .uniqueID = 1});
  midi.updateSource(src, {.name = "Y", .uniqueID = 1});
  midi.removeSource(src);
  midi.flush();
  const std::vector<std::int32_t> expected{notification::kObjectAdded,     notification::kSetupChanged,
                                           notification::kPropertyChanged, notification::kSetupChanged,
                                           notification::kObjectRemoved,   notification::kSetupChanged};
  EXPECT_EQ(a, expected);
  EXPECT_EQ(b, expected);

  // A disposed client hears nothing more.
  midi.disposeClient(ca);
  midi.addSource({.name = "Z", .uniqueID = 2});
  midi.flush();
  EXPECT_EQ(a.size(), expected.size());
  // Adding Z gives b kObjectAdded and kSetupChanged, two more ids, while the disposed client a
  // gets none.
  EXPECT_EQ(b.size(), expected.size() + 2);
}

// There are three sources, so source(3) is past the end and returns 0. The broken source returns
// its injected name and ID statuses unchanged. A ref that was never handed out (12345) also fails.
TEST_F(SimMidiSystemTest, PropertiesAndTheirFailures) {
  auto named = midi.addSource({.name = "Keys", .uniqueID = 7});
  auto unnamed = midi.addSource({.name = "", .uniqueID = 8});
  auto broken = midi.addSource({.name = "B", .uniqueID = 9, .nameStatus = -1, .uniqueIDStatus = -2});
  ASSERT_EQ(midi.numberOfSources(), 3u);
  EXPECT_EQ(midi.source(0), named);
  EXPECT_EQ(midi.source(3), 0u);

  std::string name = "stale";
  std::int32_t id = 0;
  EXPECT_EQ(midi.name(named, name), 0);
  EXPECT_EQ(name, "Keys");
  EXPECT_EQ(midi.uniqueID(named, id), 0);
  EXPECT_EQ(id, 7);
  EXPECT_NE(midi.name(unnamed, name), 0);
  // A failed name lookup for the unnamed source still overwrites the output with an empty string
  // rather than leaving the earlier "Keys".
  EXPECT_EQ(name, "");
  EXPECT_EQ(midi.name(broken, name), -1);
  EXPECT_EQ(midi.uniqueID(broken, id), -2);
  EXPECT_NE(midi.name(12345, name), 0);
}

// An injected creation status is returned as given, and the out-parameter is reset from 99 to 0.
// An unknown client, a source that refuses to connect, and an unknown source ref each fail without
// adding a connection.
TEST_F(SimMidiSystemTest, CreationAndConnectionFailuresCanBeInjected) {
  ClientRef client = 99;
  midi.setClientCreateStatus(-10839);
  EXPECT_EQ(midi.createClient("c", {}, client), -10839);
  EXPECT_EQ(client, 0u);
  midi.setClientCreateStatus(0);
  client = makeClient();

  PortRef port = 99;
  EXPECT_EQ(midi.createInputPort(client + 1000, "p", {}, port), status::kInvalidClient);
  midi.setPortCreateStatus(-5);
  EXPECT_EQ(midi.createInputPort(client, "p", {}, port), -5);
  EXPECT_EQ(port, 0u);
  midi.setPortCreateStatus(0);
  ASSERT_EQ(midi.createInputPort(client, "p", {}, port), 0);

  auto refusing = midi.addSource({.name = "R", .uniqueID = 1, .connectStatus = -10844});
  EXPECT_EQ(midi.connectSource(port, refusing, 1), -10844);
  EXPECT_EQ(midi.connectSource(port, 4242, 1), status::kUnknownEndpoint);
  EXPECT_EQ(midi.connectionCount(), 0u);
}

// Disposing the client also removes its port and that port's connection, so a later send reaches
// no callback.
TEST_F(SimMidiSystemTest, DisposingTheClientTakesItsPortsAndConnections) {
  auto keys = midi.addSource({.name = "Keys", .uniqueID = 7});
  Received got;
  auto client = makeClient();
  auto port = makePort(client, got);
  midi.connectSource(port, keys, 1);
  EXPECT_EQ(midi.disposeClient(client), 0);
  EXPECT_EQ(midi.connectionCount(), 0u);
  EXPECT_TRUE(midi.portNames().empty());
  midi.send(keys, Bytes{0xF8});
  midi.flush();
  EXPECT_TRUE(got.lists.empty());
}

// The handler disposes its own port during the first delivery, so the second packet must find no
// port. The test can finish only if disposePort, called from inside that port's own callback,
// returns.
TEST_F(SimMidiSystemTest, ThePortMayBeDisposedFromItsOwnReadCallback) {
  auto keys = midi.addSource({.name = "Keys", .uniqueID = 7});
  ClientRef client = makeClient();
  PortRef port = 0;
  std::atomic<int> calls{0};
  midi.createInputPort(client, "p",
                       [&](const PacketList&, ConnectionTag) {
                         ++calls;
                         midi.disposePort(port);
                       },
                       port);
  midi.connectSource(port, keys, 1);
  midi.send(keys, Bytes{0xF8});
  midi.send(keys, Bytes{0xF8});
  midi.flush();
  EXPECT_EQ(calls, 1);
}

// The shared default machine must list exactly these two sources, in this order. Sources whose
// name lookup fails are left out of the list.
TEST(SimMidiDefaultMachine, HasAKeyboardAndAPadController) {
  auto& midi = MidiSystem::shared();
  std::vector<std::string> names;
  for (std::size_t i = 0; i < midi.numberOfSources(); ++i) {
    std::string name;
    if (midi.name(midi.source(i), name) == 0) names.push_back(name);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"Sim Keyboard", "Sim Pad Controller"}));
}

// A read callback under way when the port is disposed finishes before disposal returns.
TEST(SimMidiConcurrency, DisposingAPortWaitsForItsRunningReadCallback) {
  SimMidiSystem midi;
  auto keys = midi.addSource({.name = "Keys", .uniqueID = 7});
  ClientRef client = 0;
  PortRef port = 0;
  midi.createClient("c", {}, client);
  std::promise<void> entered, release;
  auto releaseFuture = release.get_future();
  std::atomic<bool> callbackDone{false};
  midi.createInputPort(client, "p",
                       [&](const PacketList&, ConnectionTag) {
                         entered.set_value();
                         releaseFuture.wait();
                         callbackDone = true;
                       },
                       port);
  midi.connectSource(port, keys, 1);
  midi.send(keys, Bytes{0xF8});
  const auto in = entered.get_future();
  ASSERT_TRUE(WAIT_UNTIL(::vorlane::testing::isReady(in)));

  // The disposer samples callbackDone right after disposePort returns. This is true only if
  // disposal waited for the callback held open above.
  std::atomic<bool> doneWhenDisposeReturned{false};
  std::thread disposer([&] {
    midi.disposePort(port);
    doneWhenDisposeReturned = callbackDone.load();
  });
  // The port leaves the table before disposal waits; only then let the callback end.
  EXPECT_TRUE(WAIT_UNTIL(midi.portNames().empty()));
  release.set_value();
  disposer.join();
  EXPECT_TRUE(doneWhenDisposeReturned);
}

TEST(SimMidiConcurrency, DisposingAClientWaitsForItsRunningNotification) {
  SimMidiSystem midi;
  ClientRef client = 0;
  std::promise<void> entered, release;
  auto releaseFuture = release.get_future();
  std::atomic<bool> callbackDone{false};
  midi.createClient("c",
                    [&](std::int32_t id) {
                      // addSource also raises kSetupChanged; returning early keeps the promise
                      // from being set twice and blocks only the first notification.
                      if (id != notification::kObjectAdded) return;
                      entered.set_value();
                      releaseFuture.wait();
                      callbackDone = true;
                    },
                    client);
  midi.addSource({.name = "Keys", .uniqueID = 7});
  const auto in = entered.get_future();
  ASSERT_TRUE(WAIT_UNTIL(::vorlane::testing::isReady(in)));

  std::atomic<bool> doneWhenDisposeReturned{false};
  std::thread disposer([&] {
    midi.disposeClient(client);
    doneWhenDisposeReturned = callbackDone.load();
  });
  // The client must leave the table while its notification is still running; only then is it
  // released.
  EXPECT_TRUE(WAIT_UNTIL(midi.clientNames().empty()));
  release.set_value();
  disposer.join();
  EXPECT_TRUE(doneWhenDisposeReturned);
}

}  // namespace
}  // namespace vorlane::platform
