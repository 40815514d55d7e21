// The pitch corrector's render cost at 48 kHz.
// - render: one instance, 512-frame blocks, mono and stereo. "rt_ratio" is the render
//   time over the block's duration (10.67 ms): well below 1 means well under real time.
// - device_cycle: eight mono instances on one device with 128-frame cycles, as eight
//   vocal chains would run. Each iteration renders one second of cycles; the counters
//   give the cycle's cost as a share of its period (2.67 ms): "mean", "p99" and
//   "worst" over every cycle run, in wall time. A cycle above 1 would drop out on a
//   real device. "worst_cpu" is the worst in the thread's own CPU time: on a busy
//   machine the wall-time worst also holds the moments the thread was preempted,
//   which a real-time audio thread is not.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <cmath>
#include <memory>
#include <numbers>
#include <vector>

#include "platform/sim/au/au_pitch_corrector.h"
#include "platform/sim/au/au_sim_components.h"

namespace {

using namespace vorlane::platform;
constexpr double kRate = 48000;

// A voice-like tone a little off F#4, so the shifter works all the time.
std::vector<float> voice() {
  std::vector<float> tone(static_cast<size_t>(kRate));
  for (size_t i = 0; i < tone.size(); ++i) {
    double s = 0;
    for (int k = 1; k <= 8; ++k) s += std::sin(2 * std::numbers::pi * 372.0 * k * double(i) / kRate) / k;
    tone[i] = float(0.25 * s);
  }
  return tone;
}

std::unique_ptr<sim::SimPitchCorrector> makeCorrector(uint32_t channels) {
  auto unit = std::make_unique<sim::SimPitchCorrector>(
      au::ComponentDescription{au::kTypeEffect, sim::kSimTuneMonoSubtype, sim::kSimManufacturer, 0, 0}, channels);
  unit->inputBusses()[0].setFormat(*au::AudioFormat::standard(kRate, channels));
  unit->inputBusses()[0].setEnabled(true);
  unit->outputBusses()[0].setFormat(*au::AudioFormat::standard(kRate, channels));
  unit->setMaximumFramesToRender(4096);
  unit->allocateRenderResources();
  unit->parameterTree()->allParameters()[0]->setValue(0);  // C major: the voice is moved
  return unit;
}

void render(benchmark::State& state) {
  constexpr uint32_t kFrames = 512;
  const uint32_t channels = uint32_t(state.range(0));
  auto unit = makeCorrector(channels);
  const auto tone = voice();
  size_t position = 0;
  au::PullInputBlock pull = [&](au::RenderActionFlags&, const au::AudioTimeStamp&, uint32_t frames, int64_t,
                                au::AudioBufferList& list) {
    for (uint32_t c = 0; c < list.numberBuffers; ++c) std::copy_n(tone.data() + position, frames, list[c].data);
    return au::OSStatus(0);
  };
  au::OwnedBufferList out(channels, kFrames);
  const auto block = unit->renderBlock();
  double seconds = 0;
  for (auto _ : state) {
    out.reset(kFrames);
    au::RenderActionFlags flags = 0;
    const auto start = std::chrono::steady_clock::now();
    block(flags, au::AudioTimeStamp{}, kFrames, 0, out.list(), &pull);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    position = (position + kFrames) % (tone.size() - kFrames);
  }
  state.counters["rt_ratio"] = seconds / double(state.iterations()) / (kFrames / kRate);
}
BENCHMARK(render)->Arg(1)->Arg(2)->ArgName("channels")->Unit(benchmark::kMicrosecond);

double threadSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

void device_cycle(benchmark::State& state) {
  constexpr uint32_t kFrames = 128;
  const int instances = int(state.range(0));
  std::vector<std::unique_ptr<sim::SimPitchCorrector>> units;
  std::vector<au::RenderBlock> blocks;
  for (int i = 0; i < instances; ++i) {
    units.push_back(makeCorrector(1));
    blocks.push_back(units.back()->renderBlock());
  }
  const auto tone = voice();
  size_t position = 0;
  au::PullInputBlock pull = [&](au::RenderActionFlags&, const au::AudioTimeStamp&, uint32_t frames, int64_t,
                                au::AudioBufferList& list) {
    for (uint32_t c = 0; c < list.numberBuffers; ++c) std::copy_n(tone.data() + position, frames, list[c].data);
    return au::OSStatus(0);
  };
  au::OwnedBufferList out(1, kFrames);
  const double period = kFrames / kRate;
  const size_t cyclesPerIteration = size_t(kRate / kFrames);
  std::vector<double> shares;
  double worstCPU = 0;
  for (auto _ : state) {
    for (size_t cycle = 0; cycle < cyclesPerIteration; ++cycle) {
      const double cpuStart = threadSeconds();
      const auto start = std::chrono::steady_clock::now();
      for (auto& block : blocks) {
        out.reset(kFrames);
        au::RenderActionFlags flags = 0;
        block(flags, au::AudioTimeStamp{}, kFrames, 0, out.list(), &pull);
      }
      const auto end = std::chrono::steady_clock::now();
      const double cpuEnd = threadSeconds();
      shares.push_back(std::chrono::duration<double>(end - start).count() / period);
      worstCPU = std::max(worstCPU, (cpuEnd - cpuStart) / period);
      position = (position + kFrames) % (tone.size() - kFrames);
    }
  }
  std::sort(shares.begin(), shares.end());
  double total = 0;
  for (double s : shares) total += s;
  state.counters["mean"] = total / double(shares.size());
  state.counters["p99"] = shares[std::min(shares.size() - 1, size_t(0.99 * double(shares.size())))];
  state.counters["worst"] = shares.back();
  state.counters["worst_cpu"] = worstCPU;
}
BENCHMARK(device_cycle)->Arg(8)->ArgName("correctors")->Unit(benchmark::kMillisecond);

}  // namespace
