// The audio engine's costs: its render cycle against a plain loop doing the same
// work in the same way and against the memory-bound floor of that work, the mix loop
// of each instruction set against that floor, eight simulated pitch correctors
// against the buffer period, and a gain-only update of 32 chains.
//
// The engine runs on a bare output unit whose input pull lends a prepared signal, one
// buffer per channel as a device has, so the numbers hold the engine's own work and
// nothing of a simulated device.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include "audio/engine/audio_engine.h"
#include "audio/engine/mix_kernels.h"
#include "model/config.h"
#include "platform/au/component_registry.h"
#include "platform/sim/au/au_sim_components.h"
#include "support/chains.h"
#include "support/engine_environment.h"
#include "support/unit_only_hardware.h"

namespace {

using namespace vorlane;
namespace pa = platform::audio;
namespace au = platform::au;

constexpr uint32_t kFrames = 128;
constexpr double kRate = 48000;

// Sound files of the hosted plug-ins go to a scratch home, not the user's.
void useScratchHome() {
  static const bool done = [] {
    char pattern[] = "/tmp/vorlane-bench-XXXXXX";
    const char* home = mkdtemp(pattern);
    if (home) {
      setenv("HOME", home, 1);
      setenv("XDG_DATA_HOME", (std::string(home) + "/.local/share").c_str(), 1);
    }
    return true;
  }();
  (void)done;
}

// The input and output channels of a run, `kFrames` samples each, side by side in one
// block. Each output lies half a page from its input, never a multiple of 4 KiB: a
// loop that stores to one and loads from the other would otherwise stall on false
// dependencies, by an amount that changed with where the allocator put each buffer.
class ChannelBlocks {
 public:
  ChannelBlocks(size_t count, const std::vector<float>& signal)
      : count_(count),
        // The outputs start half a page and a cache line past the page after the inputs.
        outputsAt_((count * kFrames * sizeof(float) + 4095) / 4096 * 4096 / sizeof(float) + (2048 + 64) / sizeof(float)),
        memory_(new(std::align_val_t{4096}) float[outputsAt_ + count * kFrames]) {
    for (size_t c = 0; c < count; ++c) {
      std::copy(signal.begin(), signal.end(), input(c));
      std::fill_n(output(c), kFrames, 0.0f);
    }
  }
  ~ChannelBlocks() { ::operator delete[](memory_, std::align_val_t{4096}); }
  ChannelBlocks(const ChannelBlocks&) = delete;
  ChannelBlocks& operator=(const ChannelBlocks&) = delete;

  size_t size() const { return count_; }
  float* input(size_t c) const { return memory_ + c * kFrames; }
  float* output(size_t c) const { return memory_ + outputsAt_ + c * kFrames; }

 private:
  size_t count_;
  size_t outputsAt_;
  float* memory_;
};

// An output unit that keeps the render callback and answers the input pull with its
// prepared channels (a buffer of its own for each), lent or copied as the caller asks.
class BareUnit final : public vorlane::testing::CallbackUnit {
 public:
  explicit BareUnit(const ChannelBlocks* channels) : channels_(channels) {}
  pa::OSStatus render(pa::RenderFlags*, const pa::TimeStamp&, uint32_t, uint32_t frames, pa::BufferList& io) override {
    // A buffer without data is lent the signal, as a real unit lends its own (the
    // engine always asks so); one with data gets a copy. Locals: the stores below
    // could otherwise alias the channels' own fields, read again on every turn.
    const uint32_t count = std::min<uint32_t>(io.size(), uint32_t(channels_->size()));
    float* const first = channels_->input(0);
    pa::AudioBuffer* const buffers = io.buffers;
    for (uint32_t i = 0; i < count; ++i) {
      pa::AudioBuffer& b = buffers[i];
      float* const channel = first + size_t(i) * kFrames;
      if (!b.data) {
        b.data = channel;
        b.byteSize = frames * uint32_t(sizeof(float));
        continue;
      }
      std::memcpy(b.data, channel, frames * sizeof(float));
    }
    return pa::kNoErr;
  }

 private:
  const ChannelBlocks* channels_;
};

// Hardware with nothing but the output unit.
using BareHardware = vorlane::testing::UnitOnlyHardware<BareUnit>;

// An engine on a bare device with `channels` inputs and outputs, rendering `chains`.
struct Rig {
  ChannelBlocks channels;  // the signal on each device input, and the device outputs
  BareHardware hardware{&channels};
  AudioDevices devices{hardware, platform::Clock::system()};  // the engine never asks: no buffer size is set
  au::ComponentRegistry registry;
  std::shared_ptr<AudioEngine> engine;
  std::vector<pa::AudioBuffer> buffers;
  pa::BufferList list;

  Rig(int count, const std::vector<Chain>& chains, const std::vector<float>& input)
      : channels(size_t(count), input) {
    useScratchHome();
    platform::sim::registerDefaultSimComponents(registry);
    engine = std::make_shared<AudioEngine>(vorlane::testing::engineEnvironment(
        hardware, devices, platform::Clock::system(), registry, platform::DispatchQueue::main()));
    DeviceInfo device{7, "bench", "Bench", count, count, kRate, false};
    Config config;
    config.bufferFrames.reset();
    config.chains = chains;
    engine->start(device, "bench", config);
    for (size_t c = 0; c < channels.size(); ++c) buffers.push_back({1, kFrames * 4, channels.output(c)});
    list = {buffers.data(), uint32_t(buffers.size())};
  }
  void cycle() {
    pa::RenderFlags flags = 0;
    const pa::TimeStamp now{};
    hardware.unit->callback.proc(hardware.unit->callback.context, &flags, &now, 0, kFrames, &list);
  }
};

std::vector<Chain> chains(int count, const std::optional<std::string>& plugin = std::nullopt) {
  std::vector<Chain> all;
  for (int i = 1; i <= count; ++i) {
    Chain c = vorlane::testing::audioChain("Chain " + std::to_string(i), "bench", {i}, {i}, plugin);
    c.gainDb = -6;
    all.push_back(c);
  }
  return all;
}

std::vector<float> tone(double hz) {
  std::vector<float> x(kFrames);
  for (uint32_t i = 0; i < kFrames; ++i) x[i] = float(0.3 * std::sin(2 * std::numbers::pi * hz * i / kRate));
  return x;
}

double seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Calls per reading of the clock: one call over a single channel takes about as long as
// reading the clock, whose cost would otherwise make up much of the smallest counts.
constexpr int kCallsPerReading = 16;

// The time `kCallsPerReading` calls of `work` take.
template <typename Work>
std::chrono::steady_clock::duration timed(Work&& work) {
  const auto t0 = std::chrono::steady_clock::now();
  for (int k = 0; k < kCallsPerReading; ++k) work();
  return std::chrono::steady_clock::now() - t0;
}

// The nanoseconds of one call, from the time of `iterations` readings.
double perCall(std::chrono::steady_clock::duration d, double iterations) {
  return 1e9 * seconds(d) / (iterations * kCallsPerReading);
}

// The same work as an engine cycle over `count` wire chains, written plainly: each
// device input read where the unit lends it, times its gain stored into its output
// (each output's only writer, so it stores as the engine's first writer does), both
// peaks taken in that same pass and raised into the meters. Built for the same
// instruction sets as the engine's loops, so that the two differ only in what the
// engine does around the loop. The loop's maxima may be taken in any order (they are
// exact in any), which the `simd` reduction tells the compiler, so that it takes them
// a vector at a time as the engine's loops do.
__attribute__((target_clones("avx2", "default"))) void plainCycle(const ChannelBlocks& channels, float gain,
                                                                  float* inPeaks, float* outPeaks) {
  for (size_t c = 0; c < channels.size(); ++c) {
    const float* in = channels.input(c);
    float* out = channels.output(c);
    float read = 0, written = 0;
#pragma omp simd reduction(max : read, written)
    for (uint32_t i = 0; i < kFrames; ++i) {
      const float x = in[i], y = x * gain;
      out[i] = y;
      read = std::max(read, std::fabs(x));
      written = std::max(written, std::fabs(y));
    }
    inPeaks[c] = std::max(inPeaks[c], read);
    outPeaks[c] = std::max(outPeaks[c], written);
  }
  benchmark::ClobberMemory();
}

// The floor of the memory traffic: each output written once from its input, no
// meters (reads and writes what an engine cycle must, and nothing more). Built for
// the widest instruction set the processor has, as the engine's own loops are: the
// baseline build of this loop is not a floor (it takes about twice as long, and
// swings widely with what ran before it).
__attribute__((target_clones("avx2", "default"))) void fusedCopyAdd(const ChannelBlocks& channels, float gain) {
  for (size_t c = 0; c < channels.size(); ++c) {
    const float* in = channels.input(c);
    float* out = channels.output(c);
    for (uint32_t i = 0; i < kFrames; ++i) out[i] = in[i] * gain;
  }
  benchmark::ClobberMemory();
}

// An engine cycle, the plain loop of the same work and the fused floor, taken in
// turn in each iteration so that the machine's load weighs on all three alike. All
// three read the device inputs the engine reads (lent by the unit, not copied) and
// write the outputs it writes. `engine_over_plain` is the cycle against the plain
// loop with its meters, `engine_over_fused` against the floor without them.
void renderOverhead(benchmark::State& state) {
  const int count = int(state.range(0));
  Rig rig(count, chains(count), tone(440));
  std::vector<float> inPeaks(static_cast<size_t>(count)), outPeaks(static_cast<size_t>(count));
  const float gain = std::pow(10.0f, -6.0f / 20.0f);
  std::chrono::steady_clock::duration engineTime{}, plainTime{}, fusedTime{};
  for (auto _ : state) {
    engineTime += timed([&] { rig.cycle(); });
    plainTime += timed([&] { plainCycle(rig.channels, gain, inPeaks.data(), outPeaks.data()); });
    fusedTime += timed([&] { fusedCopyAdd(rig.channels, gain); });
  }
  benchmark::DoNotOptimize(inPeaks.data());
  benchmark::DoNotOptimize(outPeaks.data());
  const double n = double(state.iterations());
  state.counters["engine_ns"] = perCall(engineTime, n);
  state.counters["plain_ns"] = perCall(plainTime, n);
  state.counters["fused_ns"] = perCall(fusedTime, n);
  state.counters["engine_over_plain"] = seconds(engineTime) / seconds(plainTime);
  state.counters["engine_over_fused"] = seconds(engineTime) / seconds(fusedTime);
}
BENCHMARK(renderOverhead)->Arg(1)->Arg(16)->Arg(64);

// The mix loop of each instruction set over `count` channels (scaled store with both
// meters), against the fused floor: the same loads and stores, no meters.
void mixPath(benchmark::State& state, mix::Path path) {
  const mix::Kernels* kernels = mix::kernelsFor(path);
  if (!kernels) {
    state.SkipWithError("this processor lacks the path");
    return;
  }
  const int count = int(state.range(0));
  const ChannelBlocks channels(size_t(count), tone(440));
  std::vector<float> peaks(size_t(count) * 2);
  const float gain = std::pow(10.0f, -6.0f / 20.0f);
  std::chrono::steady_clock::duration mixTime{}, fusedTime{};
  for (auto _ : state) {
    mixTime += timed([&] {
      for (size_t c = 0; c < channels.size(); ++c) {
        const mix::Peaks p = kernels->scaleInto(channels.input(c), gain, channels.output(c), kFrames);
        peaks[2 * c] = p.read;
        peaks[2 * c + 1] = p.written;
      }
      benchmark::DoNotOptimize(peaks.data());
      benchmark::ClobberMemory();
    });
    fusedTime += timed([&] { fusedCopyAdd(channels, gain); });
  }
  const double n = double(state.iterations());
  state.counters["mix_ns"] = perCall(mixTime, n);
  state.counters["fused_ns"] = perCall(fusedTime, n);
  state.counters["mix_over_fused"] = seconds(mixTime) / seconds(fusedTime);
}
BENCHMARK_CAPTURE(mixPath, sse2, mix::Path::sse2)->Arg(64);
BENCHMARK_CAPTURE(mixPath, avx2, mix::Path::avx2)->Arg(64);

// Eight pitch correctors at 128 frames: the cycle's share of the 128-frame period.
void pitchCorrectors(benchmark::State& state) {
  Rig rig(8, chains(8, "Sim Tune (m)"), tone(369.99));
  std::chrono::steady_clock::duration engineTime{};
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    rig.cycle();
    engineTime += std::chrono::steady_clock::now() - t0;
  }
  const double period = kFrames / kRate;
  state.counters["fraction_of_period"] = seconds(engineTime) / double(state.iterations()) / period;
}
BENCHMARK(pitchCorrectors);

// A gain-only change across 32 running chains: nothing is built or retired.
void gainOnlyUpdate(benchmark::State& state) {
  Rig rig(32, chains(32), tone(440));
  std::vector<ResolvedChain> records;
  for (const auto& chain : rig.engine->live()) records.push_back(chain->resolved());
  int round = 0;
  for (auto _ : state) {
    const float gain = (++round % 2) ? 0.25f : 0.5f;
    for (auto& r : records) r.gain = gain;
    rig.engine->updateChains(records, {}, kRate);
  }
}
BENCHMARK(gainOnlyUpdate);

}  // namespace
