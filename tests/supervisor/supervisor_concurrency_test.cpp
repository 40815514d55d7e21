/*
 * Stress tests that drive a running DeviceSupervisor from several real threads at once. Each
 * helper thread loops until `done` is set. TearDown sets it and joins every thread before the base
 * fixture tears the supervisor down. Tests that join their own threads clear the list, so TearDown
 * never joins a thread twice. The tests mix rendering, MIDI input, readers and edits; replace
 * callbacks while the queue sends notices; and look up hosts while the engines are rebuilt.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>

#include "supervisor_fixture.h"

namespace vorlane::testing_supervisor {
namespace {

class SupervisorConcurrency : public SupervisorFixture {
 protected:
  // The engines get the system clock rather than the fixture's clock.
  SupervisorConcurrency() { engineClock = &platform::Clock::system(); }

  std::atomic<bool> done{false};
  std::vector<std::thread> threads;

  void TearDown() override {
    done = true;
    for (auto& t : threads) t.join();
    SupervisorFixture::TearDown();
  }
  // Renders cycles of the device from its own thread, as its I/O thread would.
  void renderOn(pa::ObjectID device) {
    threads.emplace_back([this, device] {
      while (!done) {
        // One cycle at a time, so `done` is checked between cycles and the thread stops soon after
        // it is set.
        machine.runCycles(device, 1);
        std::this_thread::yield();
      }
    });
  }
};

TEST_F(SupervisorConcurrency, ReadersEditsRenderingAndMidiRunTogether) {
  // Two inputs and four outputs, so the pad chain can take outputs 3 and 4 with no audio inputs of
  // its own.
  const auto a = addDevice("A", "Desk", 2, 4);
  const auto keys = midi.addSource({.name = "Keyboard", .uniqueID = 1});
  Chain lead = chain("Lead", "A", {1}, {1}, "Sim Tune (m)");
  Chain wire = chain("Wire", "A", {2}, {2});
  Chain pad = chain("Pad", "A", {}, {3, 4}, "Sim Pad");
  pad.source = ChainSource::midi({"Keyboard"});
  run(config({lead, wire, pad}));

  renderOn(a);
  threads.emplace_back([this] {
    while (!done) {
      (void)supervisor->published();
      (void)supervisor->meters();
      (void)supervisor->vocals();
      (void)supervisor->loadedPlugins();
      (void)supervisor->activePreset("Sim Tune (m)");
    }
  });
  threads.emplace_back([this, keys] {
    // The note number wraps from 127 back to 0. Each message is a note-on at velocity 100 followed
    // by its note-off.
    for (uint8_t n = 0; !done; n = uint8_t((n + 1) % 128)) {
      midi.send(keys, {0x90, n, 100, 0x80, n, 0});
      std::this_thread::yield();
    }
  });

  // Over twelve rounds the wire's gain steps down one dB each round. The key and correction
  // alternate. The engines restart on rounds 0, 4 and 8, and the pad's MIDI sources change on
  // rounds 0, 3, 6 and 9.
  for (int round = 0; round < 12; ++round) {
    wire.gainDb = float(-round);
    supervisor->updateChain(wire);
    supervisor->setKey(round % 2 ? "D" : "Bb");
    supervisor->setCorrection(round % 2 == 0);
    if (round % 4 == 0) supervisor->restartEngines();
    if (round % 3 == 0) supervisor->setMidiSources(round % 2 ? std::vector<std::string>{"Keyboard"}
                                                             : std::vector<std::string>{"Keyboard", "Pads"},
                                                   pad.id);
    clock.advance(500ms);
    settle();
  }
  done = true;
  for (auto& t : threads) t.join();
  threads.clear();
  // The MIDI thread has stopped; any messages still queued are delivered before the final checks.
  midi.flush();
  settle();
  EXPECT_TRUE(health().isRunning());
  // The last round, 11, set the wire's gain to −11 dB, a factor of 10^(−11/20), about 0.28.
  EXPECT_TRUE(carries(a, 1, 1, std::pow(10.0f, -11.0f / 20)));
}

TEST_F(SupervisorConcurrency, CallbacksReplacedWhileTheQueueAnnouncesChanges) {
  addDevice("A", "Desk", 2, 2);
  run(config({chain("Vox", "A", {1}, {1})}));
  std::atomic<int> calls{0};
  threads.emplace_back([&] {
    for (int i = 0; !done; ++i) {
      // Odd turns install a counting health callback and even turns clear it, so notices race both
      // the set and the clear.
      supervisor->setOnHealthChange(i % 2 ? DeviceSupervisor::Callback([&] { ++calls; }) : nullptr);
      supervisor->setOnMidiSourcesChanged([&] { ++calls; });
    }
  });
  for (int i = 0; i < 200; ++i) supervisor->setCorrection(i % 2 == 0);
  settle();
  done = true;
  threads[0].join();
  threads.clear();
  // The counter goes with this test: no callback may keep it for a later notice.
  supervisor->setOnHealthChange(nullptr);
  supervisor->setOnMidiSourcesChanged(nullptr);
  settle();
  // At most one callback per correction change made above.
  EXPECT_LE(calls.load(), 200);
}

TEST_F(SupervisorConcurrency, HostsLookedUpAndUsedWhileEnginesAreRebuilt) {
  const auto a = addDevice("A", "Desk", 2, 2);
  Chain lead = chain("Lead", "A", {1}, {1}, "Sim Tune (m)");
  run(config({lead}));
  renderOn(a);
  std::atomic<int> used{0};
  threads.emplace_back([&] {
    while (!done) {
      // A host found here is used at once, while the main thread may be rebuilding the engine it
      // came from.
      if (const auto live = supervisor->host(lead.id))
        if (live->unit->fullState()) ++used;
      try {
        (void)supervisor->savePreset("Take", "Sim Tune (m)", true);
      } catch (const std::exception&) {
        // no instance at that moment
      }
    }
  });
  // Ten rebuilds can be over before the reader's thread has even started: they go on
  // until it has used a host among them (or plainly never does).
  for (int i = 0; i < 10 || (used == 0 && i < 1000); ++i) {
    supervisor->restartEngines();
    settle();
  }
  done = true;
  for (auto& t : threads) t.join();
  threads.clear();
  EXPECT_GT(used.load(), 0);
  // After the last rebuild the chain still has a host.
  EXPECT_TRUE(supervisor->host(lead.id));
}

}  // namespace
}  // namespace vorlane::testing_supervisor
