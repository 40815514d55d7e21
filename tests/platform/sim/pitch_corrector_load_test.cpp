// The simulated pitch corrector's load on a render cycle: its detector finds the
// pitch of a voice, and several instances on one device do not all run their
// analysis in the same cycle.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <numbers>
#include <vector>

#include "platform/sim/au/au_pitch_corrector.h"
#include "platform/sim/au/au_pitch_detector.h"
#include "platform/sim/au/au_sim_components.h"

namespace vorlane::platform::sim {
namespace {

constexpr double kRate = 48000;

// Eight harmonics, the k-th at amplitude 1/k, scaled by 0.25. At 372 Hz that puts energy at 372,
// 744 … 2976 Hz, and the detector must report the fundamental.
std::vector<float> harmonic(double hz, size_t n) {
  std::vector<float> x(n);
  for (size_t i = 0; i < n; ++i) {
    double s = 0;
    for (int k = 1; k <= 8; ++k) s += std::sin(2 * std::numbers::pi * hz * k * double(i) / kRate) / k;
    x[i] = float(0.25 * s);
  }
  return x;
}

struct DetectCase {
  double lowHz, highHz, toneHz;
};

// Windows of 762, 600 and 200 samples: the partial sums and their remainder.
TEST(SimPitchDetector, FindsTheFundamentalAcrossRanges) {
  PitchDetector detector;
  detector.prepare(kRate, 55.0);
  for (const DetectCase c : {DetectCase{63, 350, 82.41}, DetectCase{80, 900, 372.0}, DetectCase{80, 900, 123.47},
                             DetectCase{240, 1170, 987.77}}) {
    // Each range brackets its tone; 82.41 Hz sits near the low end of 63–350.
    detector.setRange(c.lowHz, c.highHz);
    const auto x = harmonic(c.toneHz, 4096);
    const auto hz = detector.detect(x.data(), x.size());
    ASSERT_TRUE(hz) << c.toneHz;
    // The tolerance is 0.2% of the tone, about ±0.74 Hz at 372 Hz.
    EXPECT_NEAR(*hz, c.toneHz, c.toneHz * 0.002) << c.lowHz << "–" << c.highHz;
  }
  detector.setRange(80, 900);
  const std::vector<float> quiet(4096, 0.0f);
  // Silence gives no pitch at all rather than a guess.
  EXPECT_FALSE(detector.detect(quiet.data(), quiet.size()));
}

// Eight correctors on one 128-frame device: before, every fourth cycle carried all
// eight analyses.
TEST(SimPitchCorrectorLoad, InstancesAnalyseInDifferentCycles) {
  constexpr uint32_t kFrames = 128;
  constexpr int kInstances = 8, kCycles = 200;
  std::vector<std::unique_ptr<SimPitchCorrector>> units;
  for (int i = 0; i < kInstances; ++i) {
    // Each unit gets mono 48 kHz input and output and allocates for up to 4096 frames before it
    // renders.
    auto unit = std::make_unique<SimPitchCorrector>(
        au::ComponentDescription{au::kTypeEffect, kSimTuneMonoSubtype, kSimManufacturer, 0, 0}, 1);
    unit->inputBusses()[0].setFormat(*au::AudioFormat::standard(kRate, 1));
    unit->inputBusses()[0].setEnabled(true);
    unit->outputBusses()[0].setFormat(*au::AudioFormat::standard(kRate, 1));
    unit->setMaximumFramesToRender(4096);
    unit->allocateRenderResources();
    units.push_back(std::move(unit));
  }
  // All eight units read the same frames in a cycle, because position moves on only after every
  // unit has rendered.
  const auto tone = harmonic(372.0, size_t(kFrames) * kCycles);
  size_t position = 0;
  au::PullInputBlock pull = [&](au::RenderActionFlags&, const au::AudioTimeStamp&, uint32_t frames, int64_t,
                                au::AudioBufferList& list) {
    for (uint32_t c = 0; c < list.numberBuffers; ++c) std::copy_n(tone.data() + position, frames, list[c].data);
    return au::OSStatus(0);
  };
  au::OwnedBufferList out(1, kFrames);
  std::vector<uint64_t> before(kInstances, 0);
  int busiest = 0;
  for (int cycle = 0; cycle < kCycles; ++cycle, position += kFrames) {
    int analysing = 0;
    for (int i = 0; i < kInstances; ++i) {
      // The same output list is reused, so it is reset to kFrames before each render.
      out.reset(kFrames);
      au::RenderActionFlags flags = 0;
      ASSERT_EQ(units[i]->renderBlock()(flags, au::AudioTimeStamp{}, kFrames, 0, out.list(), &pull), 0);
      // A unit counts as analysing in this cycle if its analysis count rose while it rendered.
      analysing += units[i]->analyses() > before[i];
      before[i] = units[i]->analyses();
    }
    busiest = std::max(busiest, analysing);
  }
  EXPECT_LE(busiest, 3) << "analyses pile up in one cycle";
  for (int i = 0; i < kInstances; ++i)
    EXPECT_NEAR(double(units[i]->analyses()), kCycles * kFrames / (kRate / 94), 2) << "one analysis per hop";
}

}  // namespace
}  // namespace vorlane::platform::sim
