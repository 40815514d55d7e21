// A chain through the simulated pitch corrector on a simulated device: the device's
// captured output carries the corrected pitch.

#include <cmath>

#include "engine_fixture.h"

namespace vorlane::testing_engine {
namespace {

constexpr double kRate = 48000;
constexpr double kFSharp4 = 369.99;
constexpr double kF4 = 349.23;

// The fundamental of `x` by normalised autocorrelation between `lowHz` and `highHz`,
// refined by a parabola through the best lag.
double pitchOf(const std::vector<float>& x, double lowHz, double highHz) {
  const size_t minLag = size_t(kRate / highHz), maxLag = size_t(kRate / lowHz) + 1;
  const size_t n = x.size() - maxLag - 2;
  std::vector<double> r(maxLag + 2, 0.0);
  for (size_t lag = minLag - 1; lag <= maxLag + 1; ++lag) {
    double xy = 0, xx = 0, yy = 0;
    for (size_t i = 0; i < n; ++i) {
      xy += double(x[i]) * x[i + lag];
      xx += double(x[i]) * x[i];
      yy += double(x[i + lag]) * x[i + lag];
    }
    r[lag] = xy / std::sqrt(xx * yy + 1e-30);
  }
  size_t best = minLag;
  for (size_t lag = minLag; lag <= maxLag; ++lag)
    if (r[lag] > r[best]) best = lag;
  const double a = r[best - 1], b = r[best], c = r[best + 1], d = a - 2 * b + c;
  return kRate / (double(best) + (d < 0 ? 0.5 * (a - c) / d : 0.0));
}

double cents(double hz, double reference) { return 1200 * std::log2(hz / reference); }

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
