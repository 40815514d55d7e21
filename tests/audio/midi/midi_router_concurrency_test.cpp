/*
 * Stress tests for MidiInputRouter while packets keep arriving from another thread. The fixture
 * adds three simulated sources. startSending runs a thread that sends a note-on from each source
 * and flushes, looping until stopSending_ is set. TearDown sets that flag and joins the thread.
 * Each test starts, stops, destroys, rewires or swaps the handler of a router on the test thread,
 * or lists sources while the source table changes. Most tests assert little: they pass when
 * nothing crashes and no callback outlives what it writes to.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "midi_router_fixture.h"
#include "support/wait_until.h"

namespace vorlane {
namespace {

using testing::Bytes;

// Sources that send without pause from a thread of their own while the router is
// rewired, read and stopped from another.
class MidiRouterConcurrency : public ::testing::Test {
 protected:
  void SetUp() override {
    // Names "Src 0" to "Src 2" are the names that connect() is given later; their uniqueIDs are 1
    // to 3, so 99 in the last test stays distinct.
    for (int i = 0; i < 3; ++i)
      sources_.push_back(rig_.midi.addSource({.name = "Src " + std::to_string(i), .uniqueID = i + 1}));
  }
  void startSending() {
    sender_ = std::thread([this] {
      std::uint8_t note = 0;
      while (!stopSending_.load()) {
        // Masking with 0x7F keeps the note number in the 0..127 data range as the uint8 counter
        // wraps. Velocity 0x40 is nonzero, so every message is a note-on.
        for (auto s : sources_) rig_.midi.send(s, Bytes{0x90, static_cast<std::uint8_t>(note++ & 0x7F), 0x40});
        rig_.midi.flush();
      }
    });
  }
  void TearDown() override {
    // The flag is set before the join, or the loop would never end. TearDown runs even when the
    // test fails, so the thread is never left joinable, which would call std::terminate when it is
    // destroyed.
    stopSending_ = true;
    if (sender_.joinable()) sender_.join();
  }

  testing::RouterRig rig_;
  std::vector<platform::midi::EndpointRef> sources_;
  std::atomic<bool> stopSending_{false};
  std::thread sender_;
};

// The byte handler writes into an object that dies as soon as stop returns: a read
// callback still running after that would touch freed memory.
TEST_F(MidiRouterConcurrency, NoReadCallbackRunsAfterStopReturns) {
  startSending();
  for (int round = 0; round < 200; ++round) {
    // The handler captures a raw pointer, not the unique_ptr. Nothing keeps the counter alive past
    // reset(), so a late callback is caught rather than hidden.
    auto counter = std::make_unique<std::atomic<int>>(0);
    auto* seen = counter.get();
    rig_.router->start();
    rig_.router->setOnBytes([seen](const Bytes&) { seen->fetch_add(1); });
    rig_.router->connect({"Src 0", "Src 1", "Src 2"});
    // Every tenth round waits until packets really flow before stopping. The other rounds may stop
    // before any delivery, so both orders are exercised.
    if (round % 10 == 0) WAIT_UNTIL(seen->load() != 0);  // now and then, mid-stream
    rig_.router->stop();
    counter.reset();
  }
}

// No stop() is called here: destroying the router alone must end its callbacks before the counter
// is freed on the next line.
TEST_F(MidiRouterConcurrency, DestroyingTheRouterWhilePacketsFlowIsSafe) {
  startSending();
  for (int round = 0; round < 100; ++round) {
    auto router = std::make_unique<MidiInputRouter>(rig_.midi, rig_.clock, rig_.mainQueue);
    auto counter = std::make_unique<std::atomic<int>>(0);
    auto* seen = counter.get();
    router->start();
    router->setOnBytes([seen](const Bytes&) { seen->fetch_add(1); });
    router->connect({"Src 0", "Src 2"});
    router.reset();
    counter.reset();
  }
}

TEST_F(MidiRouterConcurrency, RewiringReadingAndSwappingTheHandlerWhilePacketsFlow) {
  // Started before the sender, so packets flow from the first round on.
  rig_.router->start();
  startSending();
  std::atomic<int> total{0};
  for (int round = 0; round < 300; ++round) {
    // Every third round installs an empty handler while packets arrive. The stop() at the end
    // comes before total leaves scope, so no handler can outlive it.
    rig_.router->setOnBytes(round % 3 == 0 ? MidiInputRouter::BytesHandler{}
                                           : [&total](const Bytes&) { total.fetch_add(1); });
    rig_.router->connect(round % 2 ? std::vector<std::string>{"Src 1"}
                                   : std::vector<std::string>{"Src 0", "Src 2"});
    (void)rig_.router->activity();
    // The note history must stay within kHistoryLimit even while it is filled from the MIDI
    // thread.
    EXPECT_LE(rig_.router->recentNotes(10).size(), MidiInputRouter::kHistoryLimit);
  }
  rig_.router->stop();
}

TEST_F(MidiRouterConcurrency, SourcesListedFromAnotherThreadWhileTheTableChanges) {
  // The lister owns its own router and lists sources 500 times while the main thread adds and
  // removes "Flicker" 200 times. A nameless entry would show a half-built or torn table.
  std::thread lister([this] {
    MidiInputRouter router(rig_.midi, rig_.clock, rig_.mainQueue);
    for (int i = 0; i < 500; ++i)
      for (const auto& s : router.availableSources()) EXPECT_FALSE(s.name.empty());
  });
  for (int i = 0; i < 200; ++i) rig_.midi.removeSource(rig_.midi.addSource({.name = "Flicker", .uniqueID = 99}));
  lister.join();
}

}  // namespace
}  // namespace vorlane
