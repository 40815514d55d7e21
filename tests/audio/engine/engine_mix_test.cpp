// The render cycle's mixing on a device whose buffers hold stale samples: outputs no
// chain writes are silent, chains onto one output sum, gains apply, the meters equal
// a plain scalar reference exactly, and chains added or removed between cycles take
// effect on the next cycle without the cycle allocating.

#include <bit>
#include <cmath>
#include <limits>
#include <mutex>
#include <random>

#include "bare_device.h"
#include "engine_fixture.h"
#include "support/allocation_counter.h"

namespace vorlane::testing_engine {
namespace {

constexpr int kChannels = 6;

// A wire as the engine's caller resolves it: 0-based device channels.
struct Wire {
  std::string id;
  std::vector<int> from, to;
  float gain;
};

class AudioEngineMix : public EngineFixture {
 protected:
  // Each input its own signal; a NaN, a signed zero and a loud sample at different
  // places per channel, so a meter reading the wrong channel or lane shows.
  void feed(uint32_t frames) {
    std::mt19937 random(17);
    std::uniform_real_distribution<float> level(-0.5f, 0.5f);
    for (size_t c = 0; c < device.inputs.size(); ++c) {
      auto& x = device.inputs[c];
      x.resize(frames);
      for (auto& v : x) v = level(random);
      if (frames > 0) x[(c * 37) % frames] = -0.6f - 0.05f * float(c);
      if (frames > 3) {
        x[(c * 11 + 3) % frames] = std::numeric_limits<float>::quiet_NaN();
        x[(c * 5 + 1) % frames] = -0.0f;
      }
    }
  }

  void route(const std::vector<Wire>& wires) {
    std::vector<ResolvedChain> records;
    for (const auto& w : wires) records.push_back(wire(w.id, w.id, w.from, w.to, w.gain));
    device.engine->updateChains(records, {}, 48000);
    current = wires;
  }

  // What the cycle must produce, one sample at a time in chain order: every output
  // starts at zero and each wire adds its input times its gain.
  std::vector<std::vector<float>> expectedOutputs(uint32_t frames) const {
    std::vector<std::vector<float>> out(kChannels, std::vector<float>(frames, 0.0f));
    for (const auto& w : current)
      for (size_t j = 0; j < std::min(w.from.size(), w.to.size()); ++j)
        for (uint32_t i = 0; i < frames; ++i) out[w.to[j]][i] += input(w.from[j], i) * w.gain;
    return out;
  }

  // The same bits, except that a zero's sign does not matter (a first writer stores
  // the product where the plain sum adds it to +0).
  static bool sameSample(float got, float want) {
    return (got == 0 && want == 0) || std::bit_cast<uint32_t>(got) == std::bit_cast<uint32_t>(want);
  }

  // Input `c` at frame `i`: silent past what the device holds of it.
  float input(size_t c, uint32_t i) const { return i < device.inputs[c].size() ? device.inputs[c][i] : 0.0f; }

  static float plainPeak(const std::vector<float>& x, size_t n) {
    float m = 0;
    for (size_t i = 0; i < std::min(n, x.size()); ++i) m = std::max(m, std::fabs(x[i]));
    return m;
  }

  // Renders one cycle and checks every output sample and both meters exactly.
  void expectCycle(uint32_t frames, const std::string& what) {
    device.cycle(frames);
    const auto want = expectedOutputs(frames);
    for (int c = 0; c < kChannels; ++c)
      for (uint32_t i = 0; i < frames; ++i)
        ASSERT_TRUE(sameSample(device.outputs[c][i], want[c][i]))
            << what << ": output " << c << " sample " << i << " is " << device.outputs[c][i] << ", not " << want[c][i];

    std::lock_guard g(device.engine->metersLock());
    for (int c = 0; c < kChannels; ++c) {
      EXPECT_EQ(device.engine->outputPeaks()->values[c].exchange(0), plainPeak(want[c], frames))
          << what << ": output meter " << c;
      EXPECT_EQ(device.engine->inputPeaks()->values[c].exchange(0), plainPeak(device.inputs[c], frames))
          << what << ": input meter " << c << ", whether a chain reads it or not";
    }
  }

  BareDevice device{kChannels, environment(), {chain("Start", "bare", {1}, {1})}};
  std::vector<Wire> current;
};

struct RoutingCase {
  const char* label;
  std::vector<Wire> wires;
};

TEST_F(AudioEngineMix, CycleEqualsThePlainSumOfItsWires) {
  const std::vector<RoutingCase> cases{
      {"one wire at half gain", {{"a", {0}, {0}, 0.5f}}},
      {"two wires onto one output", {{"a", {0}, {2}, 1.0f}, {"b", {1}, {2}, 0.25f}}},
      {"three onto one, one elsewhere",
       {{"a", {0}, {1}, 0.3f}, {"b", {4}, {3}, 0.7f}, {"c", {1}, {1}, -0.6f}, {"d", {5}, {1}, 1.9f}}},
      {"one input to two outputs, pairs by position", {{"a", {2, 3}, {0, 5}, 0.8f}, {"b", {2}, {4}, 0.1f}}},
      {"a wide wire with an unpaired input", {{"a", {0, 1, 2}, {3, 4}, 0.501187f}}},
      {"no chains", {}},
  };
  for (uint32_t frames : {128u, 131u, 4096u}) {
    feed(frames);
    for (const auto& c : cases) {
      route(c.wires);
      expectCycle(frames, std::string(c.label) + " at " + std::to_string(frames));
      expectCycle(frames, std::string(c.label) + " again at " + std::to_string(frames));
    }
  }
}

TEST_F(AudioEngineMix, ChainsAddedAndRemovedBetweenCyclesApplyFromTheNextCycle) {
  const std::vector<std::vector<Wire>> steps{
      {{"a", {0}, {0}, 1.0f}, {"b", {1}, {1}, 0.5f}},
      {{"b", {1}, {0}, 0.5f}, {"c", {2}, {2}, 0.25f}},                       // a gone, b moved, c new
      {{"b", {1}, {0}, 0.5f}, {"c", {2}, {2}, 0.25f}, {"d", {3}, {0}, 2.0f}},  // d joins b on output 0
      {{"d", {3}, {5}, 2.0f}},
      {},
  };
  feed(256);
  device.prepare(256);
  for (size_t s = 0; s < steps.size(); ++s) {
    route(steps[s]);
    // The first cycle on a new list neither allocates nor frees.
    {
      testing::AllocationScope scope;
      device.render();
      EXPECT_EQ(scope.allocations(), 0u) << "step " << s;
      EXPECT_EQ(scope.frees(), 0u) << "step " << s;
    }
    expectCycle(256, "step " + std::to_string(s));
  }
}

TEST_F(AudioEngineMix, GainChangedInPlaceAppliesToTheNextCycle) {
  feed(128);
  route({{"a", {0}, {0}, 1.0f}, {"b", {1}, {0}, 1.0f}});
  expectCycle(128, "before");
  device.engine->live().at(1)->gain.store(0.125f);
  current[1].gain = 0.125f;
  expectCycle(128, "after the gain change");
}

TEST_F(AudioEngineMix, ShortOutputBufferIsWrittenOnlyWithinItsSize) {
  // The device hands output 0 a buffer of 50 frames in a 128-frame cycle: nothing
  // past it is touched, and its meter covers what it holds.
  feed(128);
  route({{"a", {0}, {0}, 0.5f}, {"b", {1}, {0}, 0.25f}, {"c", {2}, {1}, 1.0f}});
  device.byteSizes = {50 * sizeof(float)};
  device.cycle(128, 200);

  const auto want = expectedOutputs(128);
  for (uint32_t i = 0; i < 50; ++i) ASSERT_TRUE(sameSample(device.outputs[0][i], want[0][i])) << i;
  for (uint32_t i = 50; i < 200; ++i) ASSERT_EQ(device.outputs[0][i], kStale) << i;
  for (uint32_t i = 128; i < 200; ++i) ASSERT_EQ(device.outputs[1][i], kStale) << "beyond the cycle " << i;
  std::lock_guard g(device.engine->metersLock());
  EXPECT_EQ(device.engine->outputPeaks()->values[0].load(), plainPeak(want[0], 50));
  EXPECT_EQ(device.engine->outputPeaks()->values[1].load(), plainPeak(want[1], 128));
}

TEST_F(AudioEngineMix, InputIsReadWhereTheUnitLendsIt) {
  feed(128);
  route({{"a", {0, 1}, {0, 1}, 0.5f}, {"b", {2}, {1}, 0.25f}});
  const int before = device.hardware.unit->lent;
  expectCycle(128, "lent input");
  EXPECT_EQ(device.hardware.unit->lent - before, kChannels) << "every input channel is lent, none copied";
}

TEST_F(AudioEngineMix, InputLentShorterThanTheCycleIsReadWithinItsSize) {
  // Input 0 is lent 50 frames of a 128-frame cycle: its wire writes those and the
  // rest of its output is silent (or the next chain's), and its meter covers them.
  feed(128);
  device.inputs[0].resize(50);
  const std::vector<RoutingCase> cases{
      {"alone", {{"a", {0}, {0}, 0.5f}}},
      {"first of two", {{"a", {0}, {0}, 0.5f}, {"b", {1}, {0}, 0.25f}}},
      {"second of two", {{"b", {1}, {0}, 0.25f}, {"a", {0}, {0}, 0.5f}}},
      {"beside a whole input", {{"a", {0}, {2}, 0.5f}, {"b", {1}, {3}, 0.25f}}},
  };
  for (const auto& c : cases) {
    route(c.wires);
    expectCycle(128, c.label);
  }
}

TEST_F(AudioEngineMix, InputTheUnitLeavesWithoutDataIsSilent) {
  feed(128);
  route({{"a", {0}, {0}, 0.5f}, {"b", {1}, {0}, 0.25f}, {"c", {2}, {1}, 1.0f}});
  device.hardware.unit->lends = false;
  device.cycle(128);
  for (int c = 0; c < kChannels; ++c)
    for (uint32_t i = 0; i < 128; ++i) ASSERT_EQ(device.outputs[c][i], 0.0f) << "output " << c << " sample " << i;
  EXPECT_EQ(device.engine->inputDropouts(), 0u);
  std::lock_guard g(device.engine->metersLock());
  for (int c = 0; c < kChannels; ++c) {
    EXPECT_EQ(device.engine->inputPeaks()->values[c].load(), 0.0f) << c;
    EXPECT_EQ(device.engine->outputPeaks()->values[c].load(), 0.0f) << c;
  }
}

TEST_F(AudioEngineMix, PluginChainsAndWiresShareOutputsInListOrder) {
  // A plug-in passing its input through, between two wires onto the same output:
  // whichever writes first, the output is the sum and unwritten outputs are silent.
  feed(128);
  std::vector<ResolvedChain> records{wire("w1", "w1", {0}, {0}, 0.5f),
                                     wire("fx", "fx", {1}, {0, 3}, 0.25f, "Test Pass"),
                                     wire("w2", "w2", {2}, {3}, 1.0f)};
  device.engine->updateChains(records, {}, 48000);
  ASSERT_TRUE(device.engine->live().at(1)->hasRenderBlock());
  device.cycle(128);
  for (uint32_t i = 0; i < 128; ++i) {
    const float a = device.inputs[0][i] * 0.5f, b = device.inputs[1][i] * 0.25f;
    if (std::isnan(a) || std::isnan(b)) continue;
    ASSERT_FLOAT_EQ(device.outputs[0][i], a + b) << i;
  }
  for (int c : {1, 2, 4, 5})
    for (uint32_t i = 0; i < 128; ++i) ASSERT_EQ(device.outputs[c][i], 0.0f) << "output " << c << " sample " << i;
  std::lock_guard g(device.engine->metersLock());
  EXPECT_EQ(device.engine->inputPeaks()->values[1].load(), plainPeak(device.inputs[1], 128))
      << "the plug-in's input is metered as it is copied";
  EXPECT_EQ(device.engine->outputPeaks()->values[3].load(), plainPeak(device.outputs[3], 128));
}

}  // namespace
}  // namespace vorlane::testing_engine
