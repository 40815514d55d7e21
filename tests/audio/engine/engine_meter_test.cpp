// The peak meters on a device wider than one publication block: each meter holds the
// largest magnitude since it was last drained, rises only, and reads the same
// whether every channel was touched in a cycle or some were left unwritten or unread.

#include <algorithm>
#include <cmath>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "bare_device.h"
#include "engine_fixture.h"

namespace vorlane::testing_engine {
namespace {

constexpr int kMeterChannels = 70;
constexpr uint32_t kMeterFrames = 128;

struct MeterCase {
  const char* label;
  std::vector<std::pair<int, int>> wires;  // input → output, 0-based
};

std::vector<std::pair<int, int>> straight(std::initializer_list<int> skipped) {
  std::vector<std::pair<int, int>> wires;
  for (int c = 0; c < kMeterChannels; ++c)
    if (std::find(skipped.begin(), skipped.end(), c) == skipped.end()) wires.push_back({c, c});
  return wires;
}

class AudioEngineMeters : public EngineFixture {
 protected:
  // Input c: its own level, loudest at its own frame, times `loudness`.
  void feed(float loudness) {
    for (int c = 0; c < kMeterChannels; ++c) {
      auto& x = device.inputs[size_t(c)];
      x.assign(kMeterFrames, 0.0f);
      for (uint32_t i = 0; i < kMeterFrames; ++i) x[i] = loudness * 0.004f * float(c + 1) * ((i % 3) ? 0.5f : -0.25f);
      x[(uint32_t(c) * 7) % kMeterFrames] = -loudness * 0.005f * float(c + 1);
    }
  }

  static float peakOf(const std::vector<float>& x) {
    float m = 0;
    for (float v : x) m = std::max(m, std::fabs(v));
    return m;
  }

  // The meters a cycle of `wires` must raise: every input's peak, each written
  // output's peak (its wires summed in order), zero for the others.
  std::pair<std::vector<float>, std::vector<float>> expected(const std::vector<std::pair<int, int>>& wires) const {
    std::vector<std::vector<float>> out(kMeterChannels, std::vector<float>(kMeterFrames, 0.0f));
    for (const auto& [from, to] : wires)
      for (uint32_t i = 0; i < kMeterFrames; ++i) out[size_t(to)][i] += device.inputs[size_t(from)][i] * kGain;
    std::vector<float> inputs, outputs;
    for (int c = 0; c < kMeterChannels; ++c) {
      inputs.push_back(peakOf(device.inputs[size_t(c)]));
      outputs.push_back(peakOf(out[size_t(c)]));
    }
    return {inputs, outputs};
  }

  std::vector<float> read(AudioEngine::PeakArray* peaks, bool drain) {
    std::lock_guard g(device.engine->metersLock());
    std::vector<float> values;
    for (int c = 0; c < kMeterChannels; ++c)
      values.push_back(drain ? peaks->values[c].exchange(0) : peaks->values[c].load());
    return values;
  }

  void expectMeters(const std::pair<std::vector<float>, std::vector<float>>& want, const std::string& what) {
    EXPECT_EQ(read(device.engine->inputPeaks(), false), want.first) << what << ": input meters";
    EXPECT_EQ(read(device.engine->outputPeaks(), false), want.second) << what << ": output meters";
  }

  static constexpr float kGain = 0.5f;
  BareDevice device{kMeterChannels, environment(), {chain("Start", "bare", {1}, {1})}};
};

TEST_F(AudioEngineMeters, MetersHoldTheLargestPeakSinceTheyWereDrained) {
  const std::vector<MeterCase> cases{
      {"every channel wired straight", straight({})},
      {"one channel past the first block left out", straight({66})},
      {"one channel in the first block left out", straight({3})},
      {"two inputs onto the last output", [] {
         auto w = straight({});
         w.push_back({68, 69});
         return w;
       }()},
  };
  for (const auto& c : cases) {
    std::vector<ResolvedChain> records;
    for (const auto& [from, to] : c.wires)
      records.push_back(wire(std::to_string(from) + ">" + std::to_string(to), "w", {from}, {to}, kGain));
    device.engine->updateChains(records, {}, 48000);
    read(device.engine->inputPeaks(), true);
    read(device.engine->outputPeaks(), true);

    feed(1.0f);
    const auto loud = expected(c.wires);
    device.cycle(kMeterFrames);
    expectMeters(loud, std::string(c.label) + ", loud");

    // A quieter cycle leaves the meters where they were until they are drained.
    feed(0.25f);
    const auto quiet = expected(c.wires);
    device.cycle(kMeterFrames);
    expectMeters(loud, std::string(c.label) + ", quieter, not drained");
    read(device.engine->inputPeaks(), true);
    read(device.engine->outputPeaks(), true);
    device.cycle(kMeterFrames);
    expectMeters(quiet, std::string(c.label) + ", quieter, drained");
  }
}

}  // namespace
}  // namespace vorlane::testing_engine
