// Offline rendering from a generator, the peak meters and the instance operations.

#include <cmath>
#include <limits>
#include <numbers>

#include "audio/sounds/plugin_state_files.h"
#include "audio/sounds/preset_store.h"
#include "engine_fixture.h"

namespace vorlane::testing_engine {
namespace {

// Each test gets its own engine from makeEngine, because gtest builds a new fixture for every
// test; no test here stops it first except NoAnswerWithoutDeviceOrOutputChannel.
class AudioEngineOffline : public EngineFixture {
 protected:
  std::shared_ptr<AudioEngine> engine = makeEngine();

  // A described device: no hardware behind it.
  static DeviceInfo described(int inputs = 2, int outputs = 2) {
    // The chains in these tests name the device "offline", which is the uid set here, and
    // startOffline passes the same name. The defaults of 2 in and 2 out are why every peak array
    // drained below has two entries.
    DeviceInfo d;
    d.id = 999;
    d.uid = "offline";
    d.name = "Offline";
    d.inputChannels = inputs;
    d.outputChannels = outputs;
    d.sampleRate = 48000;
    return d;
  }
  void startOffline(std::vector<Chain> chains) { engine->startOffline(described(), "offline", config(std::move(chains))); }
};

// The generator maps an absolute frame index to a sample, and frames is the length of each cycle,
// so one case defines both the signal and how it is cut into cycles.
struct GeneratorCase {
  const char* label;
  std::function<float(uint64_t)> generator;
  uint32_t frames;
};

TEST_F(AudioEngineOffline, RendersTheGeneratorTimesTheGainCycleAfterCycle) {
  startOffline({chain("Wire", "offline", {1}, {1}, std::nullopt, toDb(0.5f))});
  const float gain = engine->live().at(0)->gain.load();
  const std::vector<GeneratorCase> cases{
      {"ramp", [](uint64_t i) { return float(i) / 8192.0f; }, 512},
      {"220 Hz sine", [](uint64_t i) { return float(std::sin(2 * std::numbers::pi * 220 * double(i) / 48000)); }, 512},
      // Longer than any buffer: rendered in slices, continuing across them.
      {"ramp in cycles of 5000", [](uint64_t i) { return float(i % 10007) / 16384.0f; }, 5000},
  };
  for (const auto& c : cases) {
    // Arguments are cycles, frames per cycle, output channel and generator. The result
    // concatenates every cycle, so samples[i] must equal generator(i): with 512 frames, the first
    // sample of the third cycle is generator(1024), which proves the index keeps running across
    // cycles.
    const auto samples = engine->renderOffline(10, c.frames, 0, c.generator);
    ASSERT_EQ(samples.size(), 10 * size_t(c.frames)) << c.label;
    // Exact equality holds because a bare wire is a single multiply by the stored gain, with
    // nothing summed in.
    for (size_t i = 0; i < samples.size(); ++i) ASSERT_EQ(samples[i], c.generator(i) * gain) << c.label << " " << i;
  }
  EXPECT_NEAR(gain, 0.5f, 1e-6f);
}

TEST_F(AudioEngineOffline, NoAnswerWithoutDeviceOrOutputChannel) {
  const auto one = [](uint64_t) { return 1.0f; };
  EXPECT_TRUE(engine->renderOffline(2, 512, 0, one).empty()) << "never started";

  startOffline({chain("Wire", "offline", {1}, {1})});
  // Output channel 5 does not exist on the two-output described device, so the result is empty,
  // yet all 10 cycles still render.
  EXPECT_TRUE(engine->renderOffline(10, 512, 5, one).empty());
  EXPECT_EQ(engine->renderCount(), 10u) << "the cycles still ran";

  engine->stop();
  EXPECT_TRUE(engine->renderOffline(2, 512, 0, one).empty()) << "stopped";
}

TEST_F(AudioEngineOffline, EngineOnADeviceDoesNotRenderOffline) {
  const auto dev = addDevice("rig", 2, 2);
  engine->start(info(dev), "rig", config({chain("Wire", "rig", {1}, {1})}));
  // On a device started with start(), renderOffline returns nothing and runs no cycle, so
  // renderCount stays 0.
  EXPECT_TRUE(engine->renderOffline(2, 512, 0, [](uint64_t) { return 1.0f; }).empty());
  EXPECT_EQ(engine->renderCount(), 0u);
}

TEST_F(AudioEngineOffline, PeaksReadAsDbfsAndDrain) {
  startOffline({chain("Wire", "offline", {1}, {1})});
  // The samples alternate between 0.25 and -0.5, so the peak magnitude is 0.5, which drains as
  // 20·log10(0.5) ≈ -6.02 dBFS. Output 1 has no chain and reads the -120 silence value.
  engine->renderOffline(3, 512, 0, [](uint64_t i) { return i % 2 ? -0.5f : 0.25f; });
  std::lock_guard g(engine->metersLock());
  const auto first = AudioEngine::drainPeaks(engine->outputPeaks());
  ASSERT_EQ(first.size(), 2u);
  EXPECT_NEAR(first[0], -6.02f, 0.005f);
  EXPECT_EQ(first[1], -120.0f);
  // Draining resets both entries, so a second drain with no render in between reads -120 on both
  // outputs.
  EXPECT_EQ(AudioEngine::drainPeaks(engine->outputPeaks()), (std::vector<float>{-120.0f, -120.0f}));
  const auto inputs = AudioEngine::drainPeaks(engine->inputPeaks());
  ASSERT_EQ(inputs.size(), 2u);
  EXPECT_NEAR(inputs[0], -6.02f, 0.005f) << "every input gets the generator";
}

TEST_F(AudioEngineOffline, PeakIsTheLargestMagnitudeWhereverItFalls) {
  startOffline({chain("Wire", "offline", {1}, {1})});
  // 100 frames: whole runs of samples and a tail; a NaN sample never counts.
  struct Case {
    const char* label;
    uint64_t at;
    float value;
  };
  const std::vector<Case> cases{{"first sample", 0, -0.75f}, {"inside a run", 37, 0.6f}, {"end of the last run", 95, -0.9f},
                                {"in the tail", 98, 0.3f},    {"last sample", 99, -0.55f}};
  for (const auto& c : cases) {
    engine->renderOffline(1, 100, 0, [&](uint64_t i) {
      if (i == c.at) return c.value;
      return i == 10 ? std::numeric_limits<float>::quiet_NaN() : 0.01f;
    });
    std::lock_guard g(engine->metersLock());
    // For example, -0.9 gives 20·log10(0.9) ≈ -0.915 dB. Every other sample is 0.01 or NaN, so a
    // meter that counted the NaN, or missed the placed sample, would not land on this value.
    const float expected = 20 * std::log10(std::fabs(c.value));
    // Each case drains both meters, so the next case starts from an empty peak and does not
    // inherit this case's value.
    EXPECT_NEAR(AudioEngine::drainPeaks(engine->outputPeaks()).at(0), expected, 1e-4f) << c.label;
    EXPECT_NEAR(AudioEngine::drainPeaks(engine->inputPeaks()).at(0), expected, 1e-4f) << c.label;
  }
}

TEST_F(AudioEngineOffline, DrainConvertsWithoutALowerClamp) {
  // A peak of 1e-7 converts to -140 dB, below the -120 that a zero peak reads, so -120 stands for
  // exact silence and is not a floor applied to small values.
  const std::vector<std::pair<float, float>> cases{{1.0f, 0.0f}, {0.5f, -6.0206f}, {1e-7f, -140.0f}, {0.0f, -120.0f}};
  AudioEngine::PeakArray peaks(cases.size());
  for (size_t i = 0; i < cases.size(); ++i) peaks.values[i].store(cases[i].first);
  const auto levels = AudioEngine::drainPeaks(&peaks);
  for (size_t i = 0; i < cases.size(); ++i) EXPECT_NEAR(levels[i], cases[i].second, 1e-3f) << cases[i].first;
  EXPECT_TRUE(AudioEngine::drainPeaks(nullptr).empty());
}

TEST_F(AudioEngineOffline, CorrectionReachesOnlyInstancesWithTheParameter) {
  startOffline({chain("Lead", "offline", {1}, {1}, "Sim Tune (m)"), chain("Wire", "offline", {2}, {2})});
  const auto& tune = *engine->live().at(0);
  // setCorrection returns the names of the chains it reached. "Wire" has no plug-in and so is
  // absent; turning correction off drives the parameter to 0, and turning it on drives it back to
  // 1.
  EXPECT_EQ(engine->setCorrection(false), std::vector<std::string>{"Lead"});
  EXPECT_FALSE(tune.host()->correctionEnabled());
  EXPECT_EQ(tune.host()->correctionParameter()->value(), 0.0f);
  EXPECT_EQ(engine->setCorrection(true), std::vector<std::string>{"Lead"});
  EXPECT_EQ(tune.host()->correctionParameter()->value(), 1.0f);
}

TEST_F(AudioEngineOffline, KeyAndScaleReachPitchCorrectors) {
  startOffline({chain("Lead", "offline", {1}, {1}, "Sim Tune (m)"), chain("FX", "offline", {2}, {2}, "Sim Gain")});
  const auto keyed = engine->setKey("D");
  ASSERT_EQ(keyed.size(), 1u);
  // rfind with position 0 is a prefix test: the reply for Lead must begin with "Lead: D". The Sim
  // Gain chain is not a pitch corrector and gets no line.
  EXPECT_EQ(keyed[0].rfind("Lead: D", 0), 0u) << keyed[0];
  EXPECT_TRUE(engine->setKey("not a key at all").empty());
  EXPECT_TRUE(engine->setScale("No Such Scale").empty());
}

TEST_F(AudioEngineOffline, PresetIsRecalledIntoEveryInstanceAndRemembered) {
  startOffline({chain("A", "offline", {1}, {1}, "Sim Gain"), chain("B", "offline", {2}, {2}, "Sim Gain")});
  const auto unitA = unitOf(*engine->live().at(0)), unitB = unitOf(*engine->live().at(1));
  const auto& params = unitA->parameterTree()->allParameters();
  ASSERT_FALSE(params.empty());
  const float original = params[0]->value();
  // The saved value is whichever end of the range differs from the current value, so recalling it
  // is observable: if the parameter sits at its maximum the test saves the minimum, otherwise the
  // maximum.
  const float saved = original == params[0]->maxValue() ? params[0]->minValue() : params[0]->maxValue();

  // Save a sound from A's state, then move A away from it.
  params[0]->setValue(saved);
  auto files = PluginStateFiles::create("Sim Gain", mainQueue);
  files->setUnit(unitA);
  files->savePadPatch(PresetStore::url("Sim Gain", "Bright"), true, 0);
  files->setUnit(nullptr);
  // A is moved back to its original value after saving, so only a real recall can bring it to the
  // saved value again.
  params[0]->setValue(original);

  EXPECT_EQ(engine->applyPreset("Bright", "Sim Gain"), (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(unitA->parameterTree()->allParameters()[0]->value(), saved);
  EXPECT_EQ(unitB->parameterTree()->allParameters()[0]->value(), saved);
  EXPECT_EQ(engine->pluginPresets().at("Sim Gain"), "Bright");

  EXPECT_TRUE(engine->applyPreset("Warm", "Sim Pad").empty()) << "no instance of it";
  EXPECT_EQ(engine->pluginPresets().at("Sim Pad"), "Warm") << "still remembered";
  EXPECT_TRUE(engine->applyPreset("Missing", "Sim Gain").empty()) << "no such file";
}

TEST_F(AudioEngineOffline, RememberedSoundIsRestoredWhenAChainIsBuilt) {
  startOffline({chain("A", "offline", {1}, {1}, "Sim Gain")});
  const auto& param = unitOf(*engine->live().at(0))->parameterTree()->allParameters()[0];
  const float saved = param->value() == param->maxValue() ? param->minValue() : param->maxValue();
  param->setValue(saved);
  auto files = PluginStateFiles::create("Sim Gain", mainQueue);
  files->setUnit(unitOf(*engine->live().at(0)));
  files->savePadPatch(PresetStore::url("Sim Gain", "Bright"), true, 0);
  files->setUnit(nullptr);

  Config c = config({chain("A", "offline", {1}, {1}, "Sim Gain")});
  c.pluginPresets["Sim Gain"] = "Bright";
  // A second start is made from a config that carries the remembered preset. The unit is fetched
  // again from live() on the next line rather than reusing the earlier reference.
  engine->startOffline(described(), "offline", c);
  EXPECT_EQ(unitOf(*engine->live().at(0))->parameterTree()->allParameters()[0]->value(), saved);
}

}  // namespace
}  // namespace vorlane::testing_engine
