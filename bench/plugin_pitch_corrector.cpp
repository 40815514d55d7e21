// The pitch corrector's render cost per 512-frame block at 48 kHz, mono and stereo.
// The counter "rt_ratio" is the render time over the block's duration (10.67 ms):
// well below 1 means well under real time.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <numbers>

#include "platform/sim/au_pitch_corrector.h"
#include "platform/sim/au_sim_components.h"

namespace {

using namespace vorlane::platform;
constexpr uint32_t kFrames = 512;
constexpr double kRate = 48000;

void render(benchmark::State& state) {
  const uint32_t channels = uint32_t(state.range(0));
  sim::SimPitchCorrector unit({au::kTypeEffect, sim::kSimTuneMonoSubtype, sim::kSimManufacturer, 0, 0}, channels);
  unit.inputBusses()[0].setFormat(*au::AudioFormat::standard(kRate, channels));
  unit.inputBusses()[0].setEnabled(true);
  unit.outputBusses()[0].setFormat(*au::AudioFormat::standard(kRate, channels));
  unit.setMaximumFramesToRender(4096);
  unit.allocateRenderResources();
  unit.parameterTree()->allParameters()[0]->setValue(0);  // C major: the voice is moved

  // A voice-like tone a little off F#4, so the shifter works all the time.
  std::vector<float> tone(static_cast<size_t>(kRate));
  for (size_t i = 0; i < tone.size(); ++i) {
    double s = 0;
    for (int k = 1; k <= 8; ++k) s += std::sin(2 * std::numbers::pi * 372.0 * k * double(i) / kRate) / k;
    tone[i] = float(0.25 * s);
  }
  size_t position = 0;
  au::PullInputBlock pull = [&](au::RenderActionFlags&, const au::AudioTimeStamp&, uint32_t frames, int64_t,
                                au::AudioBufferList& list) {
    for (uint32_t c = 0; c < list.numberBuffers; ++c) std::copy_n(tone.data() + position, frames, list[c].data);
    return au::OSStatus(0);
  };
  au::OwnedBufferList out(channels, kFrames);
  const auto block = unit.renderBlock();
  double seconds = 0;
  for (auto _ : state) {
    out.reset(kFrames);
    au::RenderActionFlags flags = 0;
    const auto start = std::chrono::steady_clock::now();
    block(flags, au::AudioTimeStamp{}, kFrames, 0, out.list(), &pull);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    position = (position + kFrames) % (tone.size() - kFrames);
  }
  const double blockSeconds = kFrames / kRate;
  state.counters["rt_ratio"] = seconds / double(state.iterations()) / blockSeconds;
}
BENCHMARK(render)->Arg(1)->Arg(2)->ArgName("channels")->Unit(benchmark::kMicrosecond);

}  // namespace
