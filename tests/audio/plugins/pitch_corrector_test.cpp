#include "platform/sim/au/au_pitch_corrector.h"

#include <gtest/gtest.h>

#include "plugin_fixture.h"
#include "support/pitch_measure.h"

namespace vorlane::testing_plugins {
namespace {
using namespace vorlane::testing;

constexpr double kRate = 48000;
constexpr uint32_t kBlock = 512;
constexpr double kFSharp4 = 369.99;
constexpr double kF4 = 349.23;

class PitchCorrector : public PluginFixture {
 protected:
  void SetUp() override { sim::registerDefaultSimComponents(registry); }

  // Renders `input` (every channel the same) through the host in 512-frame blocks and
  // answers each output channel.
  std::vector<std::vector<float>> run(PluginHost& host, const std::vector<float>& input, uint32_t channels) {
    au::OwnedBufferList in(channels, kBlock), out(channels, kBlock);
    std::vector<std::vector<float>> result(channels);
    size_t position = 0;
    au::PullInputBlock pull = [&](au::RenderActionFlags&, const au::AudioTimeStamp&, uint32_t frames, int64_t,
                                  au::AudioBufferList& list) {
      for (uint32_t c = 0; c < list.numberBuffers; ++c) {
        std::copy_n(input.data() + position, frames, list[c].data);
        list[c].dataByteSize = frames * 4;
      }
      return au::OSStatus(0);
    };
    for (; position + kBlock <= input.size(); position += kBlock) {
      out.reset(kBlock);
      au::RenderActionFlags flags = 0;
      au::AudioTimeStamp ts;
      ts.sampleTime = double(position);
      EXPECT_EQ((*host.renderBlock())(flags, ts, kBlock, 0, out.list(), &pull), 0);
      for (uint32_t c = 0; c < channels; ++c)
        result[c].insert(result[c].end(), out.channel(c), out.channel(c) + kBlock);
    }
    return result;
  }

  // The last half second, where correction has settled.
  static std::vector<float> tail(const std::vector<float>& x) {
    return std::vector<float>(x.end() - long(kRate / 2), x.end());
  }
};

struct KeyCase {
  const char* label;
  const char* key;
  const char* scale;  // none: the key's own
  bool correction;
  double expectedHz;
};

TEST_F(PitchCorrector, MovesAHarmonicFSharpToTheNearestNoteOfTheKey) {
  const auto input = harmonicTone(kFSharp4, kRate, size_t(2 * kRate));
  const std::vector<KeyCase> cases{
      {"C major", "C", nullptr, true, kF4},
      {"D major", "D", nullptr, true, kFSharp4},
      {"chromatic", "C", "Chromatic", true, kFSharp4},
      {"correction off", "C", nullptr, false, kFSharp4},
  };
  for (const auto& c : cases) {
    for (const char* form : {"Sim Tune (m)", "Sim Tune (s)"}) {
      const uint32_t channels = std::string(form).ends_with("(s)") ? 2 : 1;
      auto host = makeHost();
      host->load(form, channels, channels, 4096, kRate);
      ASSERT_TRUE(host->setKey(c.key)) << c.label;
      if (c.scale) {
        ASSERT_TRUE(host->setScale(c.scale)) << c.label;
      }
      ASSERT_TRUE(host->writeParameter(host->correctionParameter(), c.correction ? 1 : 0, 1.5, false));

      const auto output = run(*host, input, channels);
      for (uint32_t ch = 0; ch < channels; ++ch) {
        const auto settled = tail(output[ch]);
        const double hz = measurePitch(settled, kRate, 250, 500);
        EXPECT_LT(std::abs(cents(hz, c.expectedHz)), 25) << c.label << " " << form << " ch " << ch << ": " << hz;
        // The voice itself is moved, harmonics and all: the second harmonic keeps its
        // level relative to the fundamental (1/2 in the input).
        const double ratio = levelAt(settled, 2 * hz, kRate) / levelAt(settled, hz, kRate);
        EXPECT_NEAR(ratio, 0.5, 0.1) << c.label << " " << form;
      }
    }
  }
}

TEST_F(PitchCorrector, PassesTheInputUnchangedWithCorrectionOff) {
  const auto input = harmonicTone(kFSharp4 * 1.02, kRate, 8 * kBlock);
  auto host = makeHost();
  host->load("Sim Tune (m)", 1, 1, 4096, kRate);
  host->writeParameter(host->correctionParameter(), 0, 1.5, false);
  const auto output = run(*host, input, 1);
  EXPECT_EQ(output[0], input);
}

TEST_F(PitchCorrector, SilenceStaysSilent) {
  auto host = makeHost();
  host->load("Sim Tune (s)", 2, 2, 4096, kRate);
  const auto output = run(*host, std::vector<float>(20 * kBlock, 0.0f), 2);
  for (const auto& ch : output)
    EXPECT_TRUE(std::all_of(ch.begin(), ch.end(), [](float v) { return v == 0.0f; }));
}

TEST_F(PitchCorrector, FullStateCarriesTheKey) {
  auto first = makeHost();
  first->load("Sim Tune (m)", 1, 1, 4096, kRate);
  first->setKey("Ebm");
  const auto state = first->audioUnit()->fullState();
  ASSERT_TRUE(state);

  auto second = makeHost();
  second->load("Sim Tune (m)", 1, 1, 4096, kRate);
  EXPECT_EQ(second->displayedKey(), "C Major");
  second->audioUnit()->setFullState(state);
  EXPECT_EQ(second->displayedKey(), "D# Minor");
}

// A sound saved from the stand-ins the program drives by default, recalled into a
// fresh instance of the same plug-in, is heard in the key it was saved in; and the
// knob that makes the corrector ignore its key really stops the correction.
TEST_F(PitchCorrector, RecalledStateIsHeardInItsKey) {
  const auto input = harmonicTone(kFSharp4, kRate, size_t(2 * kRate));
  for (const char* form : {"Waves Tune Real-Time (m)", "Waves Tune Real-Time (s)"}) {
    SCOPED_TRACE(form);
    const uint32_t channels = std::string(form).ends_with("(s)") ? 2 : 1;
    auto saved = makeHost();
    saved->load(form, channels, channels, 4096, kRate);
    ASSERT_TRUE(saved->setKey("C"));
    const auto state = saved->audioUnit()->fullState();
    ASSERT_TRUE(state);

    auto recalled = makeHost();
    recalled->load(form, channels, channels, 4096, kRate);
    ASSERT_TRUE(recalled->setKey("D"));  // F#4 is in D major: it would pass unchanged
    recalled->audioUnit()->setFullState(state);
    EXPECT_EQ(recalled->displayedKey(), "C Major");
    const auto output = run(*recalled, input, channels);
    for (uint32_t ch = 0; ch < channels; ++ch)
      EXPECT_LT(std::abs(cents(measurePitch(tail(output[ch]), kRate, 250, 500), kF4)), 25) << "ch " << ch;
  }

  au::ComponentRegistry ignoring;
  sim::registerDefaultSimComponents(ignoring, {.tuneIgnoresKey = true});
  PluginHost::Environment env = environment();
  env.registry = &ignoring;
  auto deaf = std::make_shared<PluginHost>(env);
  deaf->load("Waves Tune Real-Time (m)", 1, 1, 4096, kRate);
  ASSERT_TRUE(deaf->setKey("C"));
  const auto output = run(*deaf, input, 1);
  EXPECT_LT(std::abs(cents(measurePitch(tail(output[0]), kRate, 250, 500), kFSharp4)), 25);
}

struct TargetCase {
  double midi;
  int root;
  size_t scale;
  std::optional<int> held;
  int expected;
};

class PitchCorrectorTarget : public ::testing::TestWithParam<TargetCase> {};

TEST_P(PitchCorrectorTarget, PicksTheNearestNoteOfTheScale) {
  const auto& c = GetParam();
  EXPECT_EQ(sim::SimPitchCorrector::targetNote(c.midi, c.root, sim::SimPitchCorrector::scaleMask(c.scale), c.held),
            c.expected);
}

// Scale types: 0 Major, 1 Minor, 2 Chromatic, 6 Major Pentatonic.
INSTANTIATE_TEST_SUITE_P(
    Cases, PitchCorrectorTarget,
    ::testing::Values(TargetCase{66.0, 0, 0, std::nullopt, 65},  // F# in C major: a tie, the lower note
                      TargetCase{66.0, 0, 0, 67, 67},            // … unless the upper one is held
                      TargetCase{66.04, 0, 0, std::nullopt, 65}, // near enough to half-way still ties
                      TargetCase{66.3, 0, 0, std::nullopt, 67},
                      TargetCase{66.0, 2, 0, std::nullopt, 66},  // D major holds F#
                      TargetCase{66.4, 0, 2, std::nullopt, 66}, // chromatic: nearest semitone
                      TargetCase{66.6, 0, 2, std::nullopt, 67},
                      TargetCase{61.2, 9, 1, std::nullopt, 62},  // A minor: C# goes to D
                      TargetCase{63.0, 0, 6, std::nullopt, 62},  // pentatonic: D# to D or E, tie → D
                      TargetCase{-3.2, 0, 0, std::nullopt, -3}));

}  // namespace
}  // namespace vorlane::testing_plugins
