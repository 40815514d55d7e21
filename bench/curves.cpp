// The Curves analyser's tick at its heaviest: 64 blocks of 512 frames drained from
// the sample ring, metered and rendered through the simulated learner while it
// measures, against the tick's 20 ms budget ("budget" is the share of it one
// heavy tick takes).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "curves/analyser/level_meter.h"
#include "curves/analyser/offline_graph.h"
#include "curves/feed/sample_ring.h"
#include "platform/sim/au/au_curves_learner.h"

namespace {

using namespace vorlane;
namespace au = platform::au;
namespace sim = platform::sim;

constexpr int kBlocks = 64;
constexpr uint32_t kBlock = 512;
constexpr double kBudgetSeconds = 0.020;

std::vector<float> noise(size_t n) {
  std::vector<float> out(n);
  uint32_t state = 1;
  for (auto& s : out) {
    state = state * 1664525u + 1013904223u;
    s = (float(state) / 4294967296.0f * 2 - 1) * 0.2f;
  }
  return out;
}

void BM_CurvesTickThroughLearner(benchmark::State& state) {
  sim::SimCurvesLearnerOptions options;
  options.fault = sim::SimCurvesLearnerOptions::Fault::neverLearns;  // it keeps measuring
  auto unit = std::make_shared<sim::SimCurvesLearner>(
      au::ComponentDescription{au::kTypeMusicEffect, sim::kCurvesLearnerSubtype, sim::kCurvesLearnerManufacturer, 0, 0},
      options);
  unit->parameterNamed("Learn Enable AI")->setValue(1);
  auto ring = std::make_shared<SampleRing>();
  LevelMeter meter;
  OfflineGraph graph(unit, *au::AudioFormat::standard(48000, 1), [&](float* out, uint32_t frames) {
    const size_t got = ring->read(out, frames);
    std::fill(out + got, out + frames, 0.0f);
    meter.add(out, frames);
  });
  graph.start();
  const auto feed = noise(kBlocks * kBlock);

  double total = 0;
  for (auto _ : state) {
    ring->write(feed.data(), 1, feed.size());  // what the feeder or the tap put there
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kBlocks; ++i) {
      if (graph.render(kBlock) != au::kNoErr) state.SkipWithError("render failed");
    }
    benchmark::DoNotOptimize(meter.sum);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(seconds);
    total += seconds;
  }
  graph.stop();
  state.counters["budget"] = total / double(std::max<int64_t>(state.iterations(), 1)) / kBudgetSeconds;
  state.SetItemsProcessed(state.iterations() * kBlocks * kBlock);
}
BENCHMARK(BM_CurvesTickThroughLearner)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
