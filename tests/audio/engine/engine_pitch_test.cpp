// A chain through the simulated pitch corrector on a simulated device: the device's
// captured output carries the corrected pitch.

#include <cmath>

#include "engine_fixture.h"
#include "support/pitch_measure.h"

namespace vorlane::testing_engine {
namespace {

constexpr double kRate = 48000;
constexpr double kFSharp4 = 369.99;
constexpr double kF4 = 349.23;

double pitchOf(const std::vector<float>& x, double lowHz, double highHz) {
  return vorlane::testing::measurePitch(x, kRate, lowHz, highHz);
}
using vorlane::testing::cents;

class AudioEnginePitch : public EngineFixture {};

struct PitchCase {
  const char* key;
  bool correction;
  double expectedHz;
};

TEST_F(AudioEnginePitch, DeviceOutputCarriesTheCorrectedPitch) {
  const auto dev = addDevice("stage", 2, 2, 256, kRate);
  machine.setInputSignal(dev, 0, sim::HarmonicTone{kFSharp4, 0.5f, 8});
  auto engine = makeEngine();
  engine->start(info(dev), "stage", config({chain("Lead", "stage", {1}, {2}, "Sim Tune (m)")}));

  const std::vector<PitchCase> cases{
      {"C", true, kF4},         // F♯ is not in C major: down to F
      {"D", true, kFSharp4},    // in D major it stays
      {"C", false, kFSharp4},   // correction off passes the voice through
  };
  for (const auto& c : cases) {
    ASSERT_EQ(engine->setKey(c.key).size(), 1u) << c.key;
    ASSERT_EQ(engine->setCorrection(c.correction), std::vector<std::string>{"Lead"});
    machine.runCycles(dev, int(1.5 * kRate / 256));  // let the correction settle
    machine.clearOutput(dev);
    machine.runCycles(dev, int(0.5 * kRate / 256));
    const auto out = machine.output(dev, 1);
    ASSERT_GE(out.size(), size_t(0.4 * kRate));
    EXPECT_NEAR(cents(pitchOf(out, 250, 500), c.expectedHz), 0, 15) << c.key << (c.correction ? " on" : " off");
    EXPECT_EQ(machine.output(dev, 0), std::vector<float>(out.size(), 0.0f)) << "nothing on the other output";
  }
}

}  // namespace
}  // namespace vorlane::testing_engine
