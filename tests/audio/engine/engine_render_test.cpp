// The render cycle on a simulated device run cycle by cycle.

#include <algorithm>

#include "engine_fixture.h"
#include "support/allocation_counter.h"

namespace vorlane::testing_engine {
namespace {

// This is both the device buffer size and the cycle length, so inputs built as multiples of it
// play as whole cycles.
constexpr uint32_t kRenderFrames = 256;

// The device has 4 inputs and 4 outputs. Chains name channels 1-based, while machine.output and
// play take 0-based indices, so chain output {1} is read as machine.output(dev, 0).
class AudioEngineRender : public EngineFixture {
 protected:
  pa::ObjectID dev = addDevice("rig", 4, 4, kRenderFrames);
  std::shared_ptr<AudioEngine> engine = makeEngine();

  void start(std::vector<Chain> chains) { engine->start(info(dev), "rig", config(std::move(chains))); }

  // Returns 0 for an empty vector. A NaN never replaces m, because std::max keeps its first
  // argument when the comparison is false.
  static float maxAbs(const std::vector<float>& x) {
    float m = 0;
    for (float v : x) m = std::max(m, std::fabs(v));
    return m;
  }
};

TEST_F(AudioEngineRender, WireAtHalfGainPutsHalfTheInputOnItsOutputOnly) {
  start({chain("Vox", "rig", {1}, {1}, std::nullopt, toDb(0.5f))});
  const auto input = ramp(kRenderFrames * 4);
  play(dev, 0, input, 4);

  const auto out = machine.output(dev, 0);
  ASSERT_EQ(out.size(), input.size());
  for (size_t i = 0; i < input.size(); ++i) ASSERT_NEAR(out[i], 0.5f * input[i], 1e-6f) << i;
  for (uint32_t ch = 1; ch < 4; ++ch) EXPECT_EQ(maxAbs(machine.output(dev, ch)), 0.0f) << ch;
  EXPECT_EQ(engine->renderCount(), 4u);
}

TEST_F(AudioEngineRender, TwoWiresOntoOneOutputAreSummed) {
  // The configuration never lets two chains claim one output; a resolution handed
  // to the engine directly may.
  start({chain("A", "rig", {1}, {2})});
  // Reusing the started chain's id makes the update treat A as the chain already running, not a
  // new one. The wires here use 0-based channels, so {0}→{1} is device input 1 to output 2, the
  // same as chain A.
  const std::string id = engine->live().at(0)->resolved().id;
  engine->updateChains({wire(id, "A", {0}, {1}, 1.0f), wire("B-id", "B", {1}, {1}, 0.25f)}, {}, 48000);
  ASSERT_EQ(engine->live().size(), 2u);

  const auto a = ramp(kRenderFrames * 2), b = ramp(kRenderFrames * 2, 1.0f / 4096);
  // b is queued on input 1 before play runs the cycles, so each cycle sees both inputs together.
  machine.pushInput(dev, 1, b);
  play(dev, 0, a, 2);

  const auto out = machine.output(dev, 1);
  ASSERT_EQ(out.size(), a.size());
  for (size_t i = 0; i < a.size(); ++i) ASSERT_NEAR(out[i], a[i] + 0.25f * b[i], 1e-6f) << i;
}

TEST_F(AudioEngineRender, WirePairsInputsAndOutputsByPosition) {
  // Inputs 1 and 2 onto the single output 3: input 2 has nowhere to go.
  start({chain("Pair", "rig", {1, 2}, {3})});
  machine.pushInput(dev, 1, std::vector<float>(kRenderFrames, 0.75f));
  // Input 1 carries 0.25 and input 2 carries 0.75. Output 3 (index 2) peaking at exactly 0.25
  // proves the unpaired 0.75 is never added.
  play(dev, 0, std::vector<float>(kRenderFrames, 0.25f), 1);
  const auto out = machine.output(dev, 2);
  ASSERT_EQ(out.size(), kRenderFrames);
  EXPECT_FLOAT_EQ(out.front(), 0.25f);
  EXPECT_FLOAT_EQ(maxAbs(out), 0.25f);
}

TEST_F(AudioEngineRender, FailingInputPullSilencesWiresAndIsCounted) {
  start({chain("Vox", "rig", {1}, {1}), midiChain("Keys", "rig", {2}, "Sim Pad")});
  ASSERT_EQ(engine->live().size(), 2u);
  auto pad = unitOf(*engine->live()[1]);
  ASSERT_TRUE(pad);
  // The note-on lets the instrument make sound on its own, which shows that failed input pulls
  // leave the instrument running.
  const uint8_t noteOn[3] = {0x90, 60, 100};
  (*pad->scheduleMidiEventBlock())(au::kEventTimeImmediate, 0, 3, noteOn);

  machine.setInputSignal(dev, 0, sim::Sine{440, 0.5f});
  // The next three input pulls fail. The counter records one dropout per failed cycle, and
  // lastRenderError keeps the status.
  machine.faults().failInputPulls(dev, 3, pa::kHardwareBadDeviceError);
  machine.runCycles(dev, 3);

  EXPECT_EQ(engine->inputDropouts(), 3u);
  EXPECT_EQ(engine->lastRenderError(), pa::kHardwareBadDeviceError);
  EXPECT_EQ(maxAbs(machine.output(dev, 0)), 0.0f) << "the wire has no input while pulls fail";
  EXPECT_GT(maxAbs(machine.output(dev, 1)), 0.0f) << "the instrument plays on";
  {
    std::lock_guard g(engine->metersLock());
    const auto outputs = AudioEngine::drainPeaks(engine->outputPeaks());
    const auto inputs = AudioEngine::drainPeaks(engine->inputPeaks());
    EXPECT_GT(outputs[1], -120.0f) << "output peaks still update";
    EXPECT_EQ(outputs[0], -120.0f);
    EXPECT_EQ(inputs[0], -120.0f) << "no input was seen";
  }

  machine.clearOutput(dev);
  machine.runCycles(dev, 1);
  // A successful pull does not reset the dropout count. The 0.5 sine then shows on output 1 with a
  // peak above 0.4.
  EXPECT_EQ(engine->inputDropouts(), 3u);
  EXPECT_GT(maxAbs(machine.output(dev, 0)), 0.4f) << "the wire plays again once pulls succeed";
}

struct PluginCase {
  const char* plugin;
  bool audible;
};

TEST_F(AudioEngineRender, PluginOutputCountsOnlyWhenItRendersSound) {
  const std::vector<PluginCase> cases{
      {"Test Pass", true},
      {"Test Quiet", false},   // reports silence
      {"Test Broken", false},  // fails its render
  };
  for (const auto& c : cases) {
    // Each case restarts the same engine on the same device. A 0.5 input at gain 0.5 gives 0.25
    // when the plug-in passes sound.
    start({chain("FX", "rig", {1}, {1}, c.plugin, toDb(0.5f))});
    ASSERT_TRUE(engine->live().at(0)->hasRenderBlock()) << c.plugin;
    // Clearing before each play keeps an earlier case's output from counting as this case's.
    machine.clearOutput(dev);
    play(dev, 0, std::vector<float>(kRenderFrames, 0.5f), 1);
    const auto out = machine.output(dev, 0);
    if (c.audible) {
      ASSERT_EQ(out.size(), kRenderFrames);
      for (float v : out) ASSERT_FLOAT_EQ(v, 0.25f) << c.plugin;
    } else {
      EXPECT_EQ(maxAbs(out), 0.0f) << c.plugin;
    }
  }
}

TEST_F(AudioEngineRender, ChainWhosePluginFailsToLoadIsSilentWhileOthersPlay) {
  start({chain("Missing", "rig", {1}, {1, 2, 3}, "No Such Plugin"), chain("Vox", "rig", {1}, {4})});
  const auto& failed = *engine->live().at(0);
  ASSERT_TRUE(failed.loadFailure());
  // A failed load still leaves a host but no render block. Its outputs 1 to 3 stay silent while
  // the plain wire on output 4 passes 0.5 at unity.
  EXPECT_TRUE(failed.host());
  EXPECT_FALSE(failed.hasRenderBlock());
  EXPECT_TRUE(logs.contains("chain \"Missing\" plugin failed: " + *failed.loadFailure()));

  play(dev, 0, std::vector<float>(kRenderFrames, 0.5f), 1);
  for (uint32_t ch = 0; ch < 3; ++ch) EXPECT_EQ(maxAbs(machine.output(dev, ch)), 0.0f) << ch;
  EXPECT_FLOAT_EQ(maxAbs(machine.output(dev, 3)), 0.5f);
}

TEST_F(AudioEngineRender, InstrumentChainRendersEveryCycleWithoutInput) {
  start({midiChain("Keys", "rig", {3, 4}, "Sim Pad")});
  // No chain reads audio input, so input stays off. The pad still renders once per cycle (4 for 4)
  // with nothing pulled.
  EXPECT_FALSE(engine->inputEnabled());
  auto pad = unitOf(*engine->live().at(0));
  const uint8_t noteOn[3] = {0x90, 64, 100};
  (*pad->scheduleMidiEventBlock())(au::kEventTimeImmediate, 0, 3, noteOn);
  machine.runCycles(dev, 4);
  EXPECT_EQ(pad->renderCount(), 4u);
  EXPECT_GT(maxAbs(machine.output(dev, 2)), 0.0f);
  EXPECT_GT(maxAbs(machine.output(dev, 3)), 0.0f);
}

TEST_F(AudioEngineRender, OutputListShorterThanTheChainsIsNeverOverrun) {
  // A caller handing fewer (or data-less) buffers than the chains address: the
  // missing ones are skipped, the present ones still mixed.
  start({chain("Wide", "rig", {1, 2}, {1, 2}), chain("FX", "rig", {1}, {3, 4}, "Test Pass")});
  ASSERT_EQ(engine->live().size(), 2u);
  std::vector<float> first(kRenderFrames, 1.0f);
  // Only two buffers of 256 floats each (byte size kRenderFrames*4), the second without data,
  // while the chains address outputs 3 and 4 as well. The render must still return 0 and count its
  // one cycle.
  std::vector<pa::AudioBuffer> buffers{{1, kRenderFrames * 4, first.data()}, {1, kRenderFrames * 4, nullptr}};
  pa::BufferList list{buffers.data(), uint32_t(buffers.size())};
  pa::RenderFlags flags = 0;
  EXPECT_EQ(engine->render(&flags, pa::TimeStamp{}, kRenderFrames, list), 0);
  EXPECT_EQ(engine->renderCount(), 1u);
}

TEST_F(AudioEngineRender, DeviceCycleLongerThanTheBuffersRendersInSlicesWithoutInput) {
  start({midiChain("Keys", "rig", {1}, "Sim Pad"), chain("Vox", "rig", {1}, {2})});
  auto pad = unitOf(*engine->live().at(0));
  const uint8_t noteOn[3] = {0x90, 60, 100};
  (*pad->scheduleMidiEventBlock())(au::kEventTimeImmediate, 0, 3, noteOn);

  // A caller asking for 10000 frames at once (more than any buffer holds).
  constexpr uint32_t kLong = 10000;
  // Filling the buffers with 9.0 makes it visible whether the engine zeroed an output before
  // mixing into it.
  std::vector<std::vector<float>> storage(4, std::vector<float>(kLong, 9.0f));
  std::vector<pa::AudioBuffer> buffers;
  for (auto& s : storage) buffers.push_back({1, kLong * 4, s.data()});
  pa::BufferList list{buffers.data(), uint32_t(buffers.size())};
  pa::RenderFlags flags = 0;
  EXPECT_EQ(engine->render(&flags, pa::TimeStamp{}, kLong, list), 0);

  EXPECT_EQ(pad->renderCount(), 3u) << "4096 + 4096 + 1808 frames";
  // The whole 10000-frame request is too large for an input pull, so input fails once with
  // kErrTooManyFramesToProcess. The three slices run without input, which leaves Vox's output
  // (storage[1]) at zero.
  EXPECT_EQ(engine->inputDropouts(), 1u);
  EXPECT_EQ(engine->lastRenderError(), au::kErrTooManyFramesToProcess);
  EXPECT_EQ(*std::max_element(storage[1].begin(), storage[1].end()), 0.0f) << "zeroed, and no input to add";
  // Frames from 8192 on belong to the third, 1808-frame slice, so a nonzero value there shows the
  // last partial slice is rendered.
  const auto tail = std::vector<float>(storage[0].begin() + 8192, storage[0].end());
  EXPECT_GT(*std::max_element(tail.begin(), tail.end()), 0.0f) << "the last slice is rendered too";
}

TEST_F(AudioEngineRender, RenderCycleNeitherAllocatesNorFrees) {
  // The dev is replaced with an 8-output device so five chains fit: a gain wire, a pass-through
  // plug-in, the pitch corrector, an instrument and a failed load.
  dev = addDevice("wide", 2, 8, kRenderFrames);
  engine->start(info(dev), "wide",
                config({chain("Vox", "wide", {1}, {1}, std::nullopt, -6), chain("FX", "wide", {1, 2}, {2, 3}, "Test Pass"),
                        chain("Tune", "wide", {2}, {4}, "Sim Tune (m)"), midiChain("Keys", "wide", {5}, "Sim Pad"),
                        chain("Gone", "wide", {1}, {6}, "No Such Plugin")}));
  ASSERT_EQ(engine->live().size(), 5u);
  machine.setInputSignal(dev, 0, sim::Sine{440, 0.5f});
  machine.setInputSignal(dev, 1, sim::HarmonicTone{220, 0.5f});
  machine.runCycles(dev, 8);  // the simulated device makes its own buffers on first use

  testing::AllocationScope scope;
  machine.runCycles(dev, 16);
  EXPECT_EQ(scope.allocations(), 0u);
  EXPECT_EQ(scope.frees(), 0u);
  // The 24 renders are the 8 warm-up cycles plus the 16 counted inside the allocation scope.
  EXPECT_EQ(engine->renderCount(), 24u);
}

}  // namespace
}  // namespace vorlane::testing_engine
