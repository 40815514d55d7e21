/*
 * Drives the simulated units that sim::registerDefaultSimComponents registers through a
 * PluginHost. The tests cover the pad's pitch and silence, the gain effect's parameters, renders
 * that allocate nothing, the bound on the MIDI log, the state-size options, and use from several
 * threads at once. The fixture has three helpers. renderOnce pulls one kUnitBlock render with
 * every input buffer filled with a constant. send queues raw MIDI bytes to play immediately. peak
 * takes the largest magnitude over all output channels. The concurrency tests reuse the same
 * fixture, coordinate their threads through atomics and a stop flag, and join every thread before
 * asserting.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "plugin_fixture.h"
#include "support/allocation_counter.h"
#include "support/pitch_measure.h"
#include "support/wait_until.h"

namespace vorlane::testing_plugins {
namespace {
using namespace vorlane::testing;

// Frames in each render; the pull block, the output reset and peak all use this one size, and each
// load passes it to the host.
constexpr uint32_t kUnitBlock = 256;

class SimUnits : public PluginFixture {
 protected:
  // Runs before each test so the simulated components are in the fixture's registry and the tests
  // can load them by name.
  void SetUp() override { sim::registerDefaultSimComponents(registry); }

  // One render of `frames` frames from a constant input; answers the status.
  static au::OSStatus renderOnce(PluginHost& host, au::OwnedBufferList& out, float inputValue,
                                 au::RenderActionFlags& flags) {
    // inputValue is captured by value, so the block keeps its own copy; buffers with null data are
    // skipped rather than written.
    au::PullInputBlock pull = [inputValue](au::RenderActionFlags&, const au::AudioTimeStamp&, uint32_t frames,
                                           int64_t, au::AudioBufferList& list) {
      for (uint32_t c = 0; c < list.numberBuffers; ++c)
        if (list[c].data) std::fill_n(list[c].data, frames, inputValue);
      return au::OSStatus(0);
    };
    // Resizes the output to one block before every render, because the same buffer list is reused
    // across calls.
    out.reset(kUnitBlock);
    // Cleared first so that the silence bit read after the call reflects only this render.
    flags = 0;
    return (*host.renderBlock())(flags, au::AudioTimeStamp{}, kUnitBlock, 0, out.list(), &pull);
  }
  // The optional MIDI block is dereferenced without a check, so only call this for units known to
  // take MIDI; the allocation test checks for the block before calling it.
  static void send(PluginHost& host, std::initializer_list<uint8_t> bytes) {
    // Copies the bytes into a vector to get one contiguous buffer and its length for the MIDI
    // block.
    const std::vector<uint8_t> b(bytes);
    (*host.audioUnit()->scheduleMidiEventBlock())(au::kEventTimeImmediate, 0, b.size(), b.data());
  }
  static float peak(au::OwnedBufferList& out) {
    // Starts at zero, so an all-zero block yields exactly 0.0f, which the pad test requires once
    // the unit reports silence.
    float p = 0;
    for (uint32_t c = 0; c < out.channels(); ++c)
      for (uint32_t i = 0; i < kUnitBlock; ++i) p = std::max(p, std::abs(out.channel(c)[i]));
    return p;
  }
};

// Checks three stages of the pad. A fresh pad renders and flags silence. A note-on for key 57 is
// then played for 200 blocks, which is 51,200 frames or about 1.07 s at 48 kHz. Its measured pitch
// must lie within 10 cents of 220 Hz, which is key 57 in equal temperament with key 69 at 440 Hz.
// Finally all notes are turned off and the output must reach true silence.
TEST_F(SimUnits, ThePadPlaysTheNotesItReceivesAndStopsOnAllNotesOff) {
  auto host = makeHost();
  host->load("Sim Pad", 2, 0, kUnitBlock, 48000);
  au::OwnedBufferList out(2, kUnitBlock);
  au::RenderActionFlags flags = 0;
  ASSERT_EQ(renderOnce(*host, out, 0, flags), 0);
  // Before any note, the unit must raise the silence flag on its own.
  EXPECT_TRUE(flags & au::kRenderOutputIsSilence);

  // Status 0x90 is note-on, followed by key 57 and velocity 100.
  send(*host, {0x90, 57, 100});  // A3
  std::vector<float> played;
  for (int i = 0; i < 200; ++i) {
    ASSERT_EQ(renderOnce(*host, out, 0, flags), 0);
    // Only channel 0 is collected for the pitch measurement.
    played.insert(played.end(), out.channel(0), out.channel(0) + kUnitBlock);
  }
  EXPECT_FALSE(flags & au::kRenderOutputIsSilence);
  EXPECT_NEAR(cents(measurePitch(played, 48000, 150, 300), 220.0), 0, 10);

  host->allNotesOff();
  // Stops at the first render flagged silent and allows up to 1000 blocks, about 5.3 s at 48 kHz,
  // for the release to end.
  for (int i = 0; i < 1000 && !(flags & au::kRenderOutputIsSilence); ++i) renderOnce(*host, out, 0, flags);
  EXPECT_TRUE(flags & au::kRenderOutputIsSilence);
  // The peak is taken from the last block rendered, the one that set the silence flag, so that
  // flag must mean exact zeros.
  EXPECT_EQ(peak(out), 0.0f);
}

// Renders a constant input of 0.5 through the gain. Parameters stay applied from one case to the
// next. 0 dB keeps 0.5, and −6.0206 dB halves the amplitude to 0.25. Phase Invert, with that gain
// still set, gives −0.25. Mute gives 0. Only the block's last frame is compared.
TEST_F(SimUnits, TheGainEffectAppliesItsParameters) {
  auto host = makeHost();
  host->load("Sim Gain", 1, 1, kUnitBlock, 48000);
  au::OwnedBufferList out(1, kUnitBlock);
  au::RenderActionFlags flags = 0;
  struct Case {
    std::map<std::string, float> parameters;
    float expected;
  };
  // The order of the cases matters, because the third expectation relies on the gain set in the
  // second.
  for (const auto& c : std::vector<Case>{{{{"Gain", 0}}, 0.5f},
                                        {{{"Gain", -6.0206f}}, 0.25f},
                                        {{{"Phase Invert", 1}}, -0.25f},
                                        {{{"Mute", 1}}, 0.0f}}) {
    host->applyParameters(c.parameters);
    ASSERT_EQ(renderOnce(*host, out, 0.5f, flags), 0);
    EXPECT_NEAR(out.channel(0)[kUnitBlock - 1], c.expected, 1e-4);
  }
}

// For each of the three units, one render runs before counting starts. A note-on is sent if the
// unit takes MIDI. Then 50 renders run inside an AllocationScope, with input values stepping
// through 0, 0.05, … 0.3 as i % 7 goes 0 to 6. Both allocations and frees must be zero.
TEST_F(SimUnits, RenderingAllocatesNothing) {
  for (const char* name : {"Sim Tune (s)", "Sim Pad", "Sim Gain"}) {
    auto host = makeHost();
    host->load(name, 2, 2, kUnitBlock, 48000);
    au::OwnedBufferList out(2, kUnitBlock);
    au::RenderActionFlags flags = 0;
    // Excluded from the count, so any allocation made on the first render is not counted.
    renderOnce(*host, out, 0.1f, flags);  // first render outside the count
    const auto midi = host->audioUnit()->scheduleMidiEventBlock();
    // The note-on is queued before the scope opens, so queuing it is not counted; only rendering
    // the note is.
    if (midi) send(*host, {0x90, 60, 90});
    testing::AllocationScope scope;
    for (int i = 0; i < 50; ++i) renderOnce(*host, out, float(i % 7) * 0.05f, flags);
    EXPECT_EQ(scope.allocations(), 0u) << name;
    EXPECT_EQ(scope.frees(), 0u) << name;
  }
}

// Sends three times kMidiLogLimit note-ons straight to the unit's block. The log must hold at most
// the limit, must not be empty, and its last entry must be the last message sent.
TEST_F(SimUnits, TheMidiRecordKeepsOnlyTheLatestMessages) {
  sim::SimUnitOptions o;
  o.takesMidi = true;
  sim::SimUnit unit(effectDescription("midi"), o);
  auto block = unit.scheduleMidiEventBlock();
  ASSERT_TRUE(block);
  // Three times the limit, so the log must have dropped older entries to stay within its bound.
  const size_t sent = 3 * sim::SimUnit::kMidiLogLimit;
  for (size_t i = 0; i < sent; ++i) {
    const uint8_t bytes[3] = {0x90, uint8_t(i % 128), 100};
    (*block)(0, 0, 3, bytes);
  }
  const auto log = unit.receivedMidi();
  EXPECT_LE(log.size(), sim::SimUnit::kMidiLogLimit);
  ASSERT_FALSE(log.empty());
  // The key wraps modulo 128 exactly as in the send loop, so the expected last key is computed the
  // same way.
  EXPECT_EQ(log.back().bytes[1], uint8_t((sent - 1) % 128));
}

// Sets three options: 1000 extra bytes in the full state, none in the document state, and
// adoptsRestoredState off. The full state's "data" must then be 1000 bytes, and the document state
// must have no "data" key at all. Setting a changed state must leave Gain at 0.
TEST_F(SimUnits, StateSizesAndAdoptionFollowTheKnobs) {
  sim::SimUnitOptions o;
  o.fullStateExtraBytes = 1000;
  o.documentStateExtraBytes = 0;
  o.adoptsRestoredState = false;
  o.parameters = std::vector<sim::SimParameterInfo>{{"Gain", 1, 0, 10, 0, std::nullopt}};
  sim::SimUnit unit(effectDescription("stat"), o);
  const auto full = unit.fullState();
  ASSERT_TRUE(full);
  EXPECT_EQ(full->at("data").get<platform::plist::Data>()->size(), 1000u);
  ASSERT_TRUE(unit.fullStateForDocument());
  EXPECT_FALSE(unit.fullStateForDocument()->count("data"));

  // A copy of the full state whose parameters dictionary sets key "1" to 7.
  auto changed = *full;
  changed["parameters"] = platform::plist::Dictionary{{"1", 7.0}};
  unit.setFullState(changed);
  EXPECT_EQ(unit.parameterNamed("Gain")->current(), 0.0f);  // not adopted
}

// A separate suite name for the threaded tests, with the same helpers.
class PluginHostConcurrency : public SimUnits {};

// Rendering on its own thread while other threads send MIDI, write parameters and read
// state, as the engine, the MIDI router and the supervisor do.
TEST_F(PluginHostConcurrency, RenderWhileControlledFromOtherThreads) {
  // Runs the same pattern for each of two units. One thread renders nonstop. Another sends 200
  // note-on/off pairs. A third writes every parameter 200 times and reads fullState 20 times. The
  // MIDI and control threads are joined before stop is set, so rendering overlaps all of their
  // work. The unload comes only after the renderer has joined.
  for (const char* name : {"Sim Tune (s)", "Sim Pad"}) {
    auto host = makeHost();
    host->load(name, 2, 2, kUnitBlock, 48000);
    const auto unit = host->audioUnit();
    // The render block is copied once here, so the renderer thread never asks the host for it.
    const auto block = *host->renderBlock();
    std::atomic<bool> stop{false};
    std::atomic<int> renders{0};
    std::thread renderer([&] {
      au::OwnedBufferList out(2, kUnitBlock), in(2, kUnitBlock);
      au::PullInputBlock pull = [&](au::RenderActionFlags&, const au::AudioTimeStamp&, uint32_t frames, int64_t,
                                    au::AudioBufferList& list) {
        // Copies from `in`, which is never written after it is built, so the pull block only
        // reads.
        for (uint32_t c = 0; c < list.numberBuffers; ++c) std::copy_n(in.channel(c), frames, list[c].data);
        return au::OSStatus(0);
      };
      // Keeps rendering past stop until at least 20 renders are done, so the final count holds
      // even if the other threads finish first.
      while (!stop || renders < 20) {
        out.reset(kUnitBlock);
        au::RenderActionFlags flags = 0;
        block(flags, au::AudioTimeStamp{}, kUnitBlock, 0, out.list(), &pull);
        ++renders;
      }
    });
    std::thread midi([&] {
      if (auto m = unit->scheduleMidiEventBlock())
        for (int i = 0; i < 200; ++i) {
          // Keys cycle from 48 to 71; each note-on is followed at once by its note-off (status
          // 0x80).
          const uint8_t on[3] = {0x90, uint8_t(48 + i % 24), 100}, off[3] = {0x80, uint8_t(48 + i % 24), 0};
          (*m)(au::kEventTimeImmediate, 0, 3, on);
          (*m)(au::kEventTimeImmediate, 0, 3, off);
        }
    });
    std::thread control([&] {
      if (auto tree = unit->parameterTree())
        for (int i = 0; i < 200; ++i)
          for (const auto& p : tree->allParameters()) p->setValue(p->minValue() + float(i % 3));
      for (int i = 0; i < 20; ++i) (void)unit->fullState();
    });
    midi.join();
    control.join();
    // Set only after both control threads have joined.
    stop = true;
    renderer.join();
    host->unload();
    EXPECT_GE(renders.load(), 20) << name;
  }
}

// Loads and unloads the pad 20 times while a player thread keeps taking currentUnit, sends a
// note-on when the unit takes MIDI, and reads the cached editor. After the last unload, the host
// must report no current unit.
TEST_F(PluginHostConcurrency, TheUnitIsReadSafelyWhileTheHostLoadsAndUnloads) {
  auto host = makeHost();
  std::atomic<bool> stop{false};
  std::atomic<int> seen{0};
  // The pad player's side: another thread takes the current unit and plays it.
  std::thread player([&] {
    while (!stop) {
      if (auto unit = host->currentUnit()) {
        if (auto m = unit->scheduleMidiEventBlock()) {
          const uint8_t on[3] = {0x90, 60, 100};
          (*m)(au::kEventTimeImmediate, 0, 3, on);
        }
        ++seen;
      }
      (void)host->cachedEditor();
    }
  });
  for (int i = 0; i < 20; ++i) {
    host->load("Sim Pad", 2, 0, kUnitBlock, 48000);
    host->unload();
  }
  stop = true;
  player.join();
  EXPECT_FALSE(host->currentUnit());
}

// Uses a unit whose render blocks until it is released. The test waits until the render has been
// entered, as seen by renderCount. It then yields 100 times to give a wrongly returning render the
// chance to set `returned`. The render must still be held, and must return only after
// releaseBlockedRender.
TEST_F(PluginHostConcurrency, ABlockedRenderHoldsItsThreadUntilReleased) {
  sim::SimUnitOptions o;
  o.render = sim::SimUnitOptions::Render::blocks;
  addUnit("Hang", effectDescription("hang"), o);
  auto host = makeHost();
  host->load("Hang", 1, 1, kUnitBlock, 48000);
  const auto unit = simUnit(*host);
  std::atomic<bool> returned{false};
  std::thread renderer([&] {
    au::OwnedBufferList out(1, kUnitBlock);
    au::RenderActionFlags flags = 0;
    (*host->renderBlock())(flags, au::AudioTimeStamp{}, kUnitBlock, 0, out.list(), nullptr);
    returned = true;
  });
  EXPECT_TRUE(WAIT_UNTIL(unit->renderCount() != 0));
  for (int i = 0; i < 100; ++i) std::this_thread::yield();
  EXPECT_FALSE(returned);
  unit->releaseBlockedRender();
  renderer.join();
  EXPECT_TRUE(returned);
}

// Completions from other threads, one of them racing the 120 s deadline: each load ends
// with the unit or with the time-out, and a unit that comes too late is let go.
TEST_F(PluginHostConcurrency, CompletionsFromOtherThreadsAndAtTheDeadline) {
  // The worker queue runs on the test's manual clock, so the Edge delivery becomes due only when
  // the test advances that clock.
  auto worker = platform::DispatchQueue::create("completions", clock);
  sim::SimInstantiation atDeadline;
  atDeadline.delivery = sim::SimInstantiation::Delivery::queue;
  atDeadline.queue = worker;
  // The delivery falls exactly on the host's time-out, so either outcome can happen for Edge
  // loads.
  atDeadline.delay = PluginHost::kInstantiateTimeout;
  addUnit("Edge", effectDescription("edge"), {}, atDeadline);
  sim::SimInstantiation threaded;
  threaded.delivery = sim::SimInstantiation::Delivery::newThread;
  addUnit("Quick", effectDescription("quik"), {}, threaded);

  std::vector<std::thread> loaders;
  std::atomic<int> loaded{0}, timedOut{0}, finished{0};
  // Odd i loads Quick and even i loads Edge: two of each.
  for (int i = 0; i < 4; ++i)
    loaders.emplace_back([&, i] {
      // Each loader owns a separate host built from the fixture's environment.
      PluginHost host(environment());
      try {
        host.load(i % 2 ? "Quick" : "Edge", 2, 2, 512, 48000);
        ++loaded;
      } catch (const PluginHost::HostError& e) {
        EXPECT_EQ(std::string(e.what()), "instantiate timed out");
        ++timedOut;
      }
      ++finished;
    });
  // The quick ones need no time to pass; then time runs up to the others' deadline.
  EXPECT_TRUE(WAIT_UNTIL(loaded.load() >= 2));
  // Advances the clock one second each time it finds loaders unfinished, so WAIT_UNTIL's polling
  // pushes time up to and past the deadline.
  const auto finishedAsTimePasses = [&] {
    if (finished >= 4) return true;
    clock.advance(std::chrono::seconds(1));
    return false;
  };
  EXPECT_TRUE(WAIT_UNTIL(finishedAsTimePasses()));
  for (auto& t : loaders) t.join();
  // Each load ended in exactly one of the two counted ways.
  EXPECT_EQ(loaded + timedOut, 4);
}

}  // namespace
}  // namespace vorlane::testing_plugins
