// The render cycle (real-time): no allocation, no freeing, no logging, no waiting;
// the render lock is held only to copy the live-list pointer.

#include <algorithm>
#include <cstring>
#include <utility>

#include "audio/engine/audio_engine.h"
#include "platform/render_lock.h"

namespace vorlane {

namespace pa = platform::audio;
namespace au = platform::au;

namespace {

// Raises a peak to `magnitude` unless a larger one is already there. Out of line: a
// peak rises rarely, and the loops that test for it stay short.
[[gnu::noinline]] void raisePeakTo(std::atomic<float>& peak, float magnitude, float seen) {
  while (!peak.compare_exchange_weak(seen, magnitude, std::memory_order_relaxed) && magnitude > seen) {
  }
}

// A magnitude is never below zero nor NaN, so an unchanged peak costs one load.
inline void raisePeak(std::atomic<float>& peak, float magnitude) {
  const float seen = peak.load(std::memory_order_relaxed);
  if (magnitude > seen) [[unlikely]]
    raisePeakTo(peak, magnitude, seen);
}

// Raises each of `count` published peaks that `peaks` exceeds, a block at a time: a
// block where none rose (the usual case) costs one compare of its loaded values.
void publishPeaks(const mix::Kernels& kernels, std::atomic<float>* published, const float* peaks, uint32_t count) {
  constexpr uint32_t kBlock = 64;
  for (uint32_t base = 0; base < count; base += kBlock) {
    const uint32_t m = std::min(kBlock, count - base);
    if (!kernels.anyRisen(published + base, peaks + base, m)) [[likely]]
      continue;
    for (uint32_t j = 0; j < m; ++j) raisePeak(published[base + j], peaks[base + j]);
  }
}

// Frames of buffer `b` that may be touched in a cycle of `frames` frames.
inline uint32_t usableFrames(const pa::AudioBuffer& b, uint32_t frames) {
  return b.data ? std::min<uint32_t>(frames, b.byteSize / sizeof(float)) : 0;
}

inline bool valid(int index, uint32_t count) { return index >= 0 && uint32_t(index) < count; }

// Zeroes buffer `b` from frame `from` to the end of a cycle of `frames` frames (or of
// the buffer, when it is shorter).
inline void zeroFrom(const pa::AudioBuffer& b, uint32_t from, uint32_t frames) {
  if (!b.data) return;
  const size_t end = std::min<size_t>(size_t(frames) * sizeof(float), b.byteSize);
  const size_t begin = size_t(from) * sizeof(float);
  if (begin < end) std::memset(static_cast<char*>(b.data) + begin, 0, end - begin);
}

}  // namespace

AudioEngine::OSStatus AudioEngine::renderCallback(void* context, pa::RenderFlags* flags, const pa::TimeStamp* time,
                                                  uint32_t bus, uint32_t frames, pa::BufferList* io) {
  if (!io) return pa::kNoErr;
  const pa::TimeStamp now = time ? *time : pa::TimeStamp{};
  return static_cast<AudioEngine*>(context)->render(flags, now, frames, *io);
}

AudioEngine::OSStatus AudioEngine::render(pa::RenderFlags* flags, const pa::TimeStamp& time, uint32_t frames,
                                          pa::BufferList& out) {
  // Outputs the slices keep marks for are stored by their first writer or zeroed at
  // the end of each slice; any further buffer of the list is zeroed here.
  for (uint32_t i = uint32_t(outputMarks_.size()); i < out.size(); ++i) zeroFrom(out[i], 0, frames);

  const LiveList* list;
  {
    std::lock_guard g(*renderLock_);
    list = renderList_;
    // Stored under the lock: an update that swaps the list after this point sees it.
    renderGeneration_.store(list->generation, std::memory_order_relaxed);
  }

  const bool inputWanted = inputEnabled_ && inputABL_;
  const bool sliced = frames > kMaxFrames;
  const pa::BufferList* in = nullptr;
  if (inputWanted && !sliced) {
    in = pullDeviceInput(flags, time, frames);
  } else if (inputWanted && !syntheticInput_ && unit_) {
    // The device input of a cycle longer than the input buffers cannot be taken:
    // the cycle runs without input, counted as a dropout.
    lastRenderError_.store(au::kErrTooManyFramesToProcess, std::memory_order_relaxed);
    inputDropouts_.fetch_add(1, std::memory_order_relaxed);
  }

  for (uint32_t offset = 0; offset < frames; offset += kMaxFrames) {
    const uint32_t n = std::min(kMaxFrames, frames - offset);
    if (!sliced) {
      renderSlice(*list, time, 0, n, in, out);
      break;
    }
    if (inputWanted && syntheticInput_) {
      inputABL_->setFrames(n);
      syntheticInput_(inputABL_->list(), n);
      in = &inputABL_->list();
    }
    // A view of the device output from `offset` on.
    const uint32_t count = std::min<uint32_t>(out.size(), uint32_t(sliceBuffers_.size()));
    for (uint32_t i = 0; i < count; ++i) {
      const pa::AudioBuffer& whole = out[i];
      const size_t skip = size_t(offset) * sizeof(float);
      pa::AudioBuffer& slice = sliceBuffers_[i];
      slice.channels = whole.channels;
      slice.data = whole.data && whole.byteSize > skip ? static_cast<char*>(whole.data) + skip : nullptr;
      slice.byteSize = slice.data ? uint32_t(std::min<size_t>(whole.byteSize - skip, size_t(n) * sizeof(float))) : 0;
    }
    pa::BufferList view{sliceBuffers_.data(), count};
    renderSlice(*list, time, offset, n, in, view);
  }

  // Only the render cycle counts (a stop resets the count once nothing renders): no
  // read-modify-write is needed.
  renderCount_.store(renderCount_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
  // Release: everything this cycle read of the list happens before an update that
  // sees the engine idle frees it.
  renderGeneration_.store(kIdle, std::memory_order_release);
  return pa::kNoErr;
}

const pa::BufferList* AudioEngine::pullDeviceInput(pa::RenderFlags* flags, const pa::TimeStamp& time,
                                                   uint32_t frames) {
  if (syntheticInput_) {
    inputABL_->setFrames(frames);
    syntheticInput_(inputABL_->list(), frames);
    return &inputABL_->list();
  }
  if (!unit_) return nullptr;
  // Buffers without data: the unit lends its own, so the input is read where the
  // device left it. One it leaves without data reads as silent.
  for (pa::AudioBuffer& b : pulledBuffers_) b = pa::AudioBuffer{1, 0, nullptr};
  pa::RenderFlags none = 0;
  const OSStatus status = unit_->render(flags ? flags : &none, time, 1, frames, pulled_);
  if (status == pa::kNoErr) return &pulled_;
  lastRenderError_.store(status, std::memory_order_relaxed);
  inputDropouts_.fetch_add(1, std::memory_order_relaxed);
  return nullptr;
}

[[gnu::always_inline]] inline void AudioEngine::noteInputRead(int32_t channel, uint32_t read, uint32_t usable, float peak) {
  // Only a pass over the whole channel knows its peak.
  if (read != usable || uint32_t(channel) >= inputMarks_.size()) return;
  inputsRead_ += inputMarks_[uint32_t(channel)].slice != slice_;
  inputMarks_.set(uint32_t(channel), {slice_, peak});
}

[[gnu::always_inline]] inline AudioEngine::OutputWrite AudioEngine::writeOutput(const float* source, uint32_t count, float gain, int32_t to,
                                                  uint32_t n, pa::BufferList& out) {
  if (!valid(to, out.size())) return {};
  const pa::AudioBuffer& b = out[uint32_t(to)];
  const uint32_t usable = usableFrames(b, n);
  count = std::min(count, usable);
  float* into = b.samples();
  if (uint32_t(to) >= trackedOutputs_) {
    // Zeroed at the start of the cycle, metered apart.
    return {count, kernels_->scaleAdd(source, gain, into, count).read};
  }
  if (outputMarks_[uint32_t(to)].slice != slice_) {
    const mix::Peaks p = kernels_->scaleInto(source, gain, into, count);
    zeroFrom(b, count, n);
    outputMarks_.set(uint32_t(to), {slice_, p.written});
    ++outputsWritten_;
    return {count, p.read};
  }
  const mix::Peaks p = kernels_->scaleAdd(source, gain, into, count);
  // An add over part of the channel leaves samples it did not see.
  const bool whole = count == usable;
  outputMarks_.set(uint32_t(to), {slice_, whole ? p.written : kRescan});
  partialAdds_ += !whole;
  return {count, p.read};
}

void AudioEngine::beginSlice(const pa::BufferList& out) {
  ++slice_;
  trackedOutputs_ = std::min<uint32_t>(out.size(), uint32_t(outputMarks_.size()));
  inputsRead_ = outputsWritten_ = partialAdds_ = 0;
}

void AudioEngine::mixWire(const RenderPlan::Route& route, float gain, const pa::BufferList& in, uint32_t n,
                          pa::BufferList& out) {
  if (!valid(route.from, in.size())) return;
  const pa::AudioBuffer& from = in[uint32_t(route.from)];
  const uint32_t usable = usableFrames(from, n);
  const OutputWrite written = writeOutput(from.samples(), usable, gain, route.to, n, out);
  noteInputRead(route.from, written.frames, usable, written.readPeak);
}

void AudioEngine::mixWires(const RenderPlan::Route* route, const RenderPlan::Route* end, const pa::BufferList& in,
                           uint32_t n, pa::BufferList& out, bool whole) {
  if (whole) {
    // The kernel walks the run in one call; a route over a short or missing buffer
    // is handed back, mixed here with its checks, and the walk goes on after it.
    mix::RouteMix mix{in.buffers, out.buffers, inputMarks_.view(), outputMarks_.view(), slice_, n};
    const auto mixRoutes = kernels_->mixRoutes;
    while (route != end) {
      route += mixRoutes(route, uint32_t(end - route), mix);
      if (route == end) break;
      // Counted before the route: it counts its own first touches.
      inputsRead_ += std::exchange(mix.firstReads, 0);
      outputsWritten_ += std::exchange(mix.firstWrites, 0);
      mixWire(*route, route->gain->load(std::memory_order_relaxed), in, n, out);
      ++route;
    }
    inputsRead_ += mix.firstReads;
    outputsWritten_ += mix.firstWrites;
    return;
  }
  // Each chain's gain is loaded once per cycle; a chain's routes are adjacent.
  const std::atomic<float>* gainOf = nullptr;
  float gain = 0;
  for (; route != end; ++route) {
    if (route->gain != gainOf) {
      gainOf = route->gain;
      gain = gainOf->load(std::memory_order_relaxed);
    }
    mixWire(*route, gain, in, n, out);
  }
}

void AudioEngine::renderSlice(const LiveList& list, const pa::TimeStamp& time, uint32_t offset, uint32_t n,
                              const pa::BufferList* in, pa::BufferList& out) {
  const uint32_t inCount = in ? in->size() : 0;
  au::AudioTimeStamp stamp;
  stamp.sampleTime = time.sampleTime + offset;
  stamp.hostTime = time.hostTime;
  stamp.flags = au::AudioTimeStamp::kSampleTimeValid | (time.hostTime ? au::AudioTimeStamp::kHostTimeValid : 0);

  const RenderPlan& plan = list.plan;
  beginSlice(out);
  const bool wholeWires =
      plan.wireInputs <= std::min<size_t>(inCount, inputMarks_.size()) && plan.wireOutputs <= trackedOutputs_;

  for (const RenderPlan::Step& step : plan.steps) {
    const RenderPlan::Route* route = plan.routes.data() + step.firstRoute;
    const RenderPlan::Route* const end = route + step.routeCount;

    if (!step.plugin) {
      if (in) mixWires(route, end, *in, n, out, wholeWires);
      continue;
    }

    LiveChain& chain = *step.plugin;
    if (step.inputCount) {
      au::OwnedBufferList& scratch = *chain.inputScratch_;
      scratch.reset(n);
      const int32_t* inputs = plan.inputs.data() + step.firstInput;
      for (uint32_t j = 0; j < step.inputCount; ++j) {
        float* into = scratch.channel(j);
        const int32_t index = inputs[j];
        if (in && valid(index, inCount) && usableFrames((*in)[uint32_t(index)], n) == n)
          noteInputRead(index, n, n, kernels_->copy((*in)[uint32_t(index)].samples(), into, n));
        else
          std::memset(into, 0, size_t(n) * sizeof(float));
      }
    }
    au::OwnedBufferList& scratch = *chain.outputScratch_;
    scratch.reset(n);
    for (uint32_t i = 0; i < scratch.channels(); ++i) std::memset(scratch.channel(i), 0, size_t(n) * sizeof(float));

    au::RenderActionFlags flags = 0;
    const au::PullInputBlock* pull = step.pulls ? &*chain.pullBlock_ : nullptr;
    const OSStatus status = (*chain.renderBlock_)(flags, stamp, n, 0, scratch.list(), pull);
    if (status != au::kNoErr || (flags & au::kRenderOutputIsSilence)) continue;

    const float gain = chain.gain.load(std::memory_order_relaxed);
    const au::AudioBufferList& rendered = scratch.list();
    for (; route != end; ++route) {
      if (uint32_t(route->from) >= rendered.numberBuffers) continue;
      const au::AudioBuffer& source = rendered[uint32_t(route->from)];
      if (!source.data) continue;
      writeOutput(source.data, std::min<uint32_t>(n, source.dataByteSize / sizeof(float)), gain, route->to, n, out);
    }
  }

  finishSlice(in, n, out);
}

void AudioEngine::finishSlice(const pa::BufferList* in, uint32_t n, pa::BufferList& out) {
  // Locals: the atomics below would otherwise make every member be read again.
  const mix::Kernels& kernels = *kernels_;
  const uint32_t tracked = trackedOutputs_;
  const uint64_t slice = slice_;
  std::atomic<float>* const peaks = outputPeaks_ ? outputPeaks_->values.get() : nullptr;
  const uint32_t metered = peaks ? uint32_t(std::min<size_t>(tracked, outputPeaks_->count)) : 0;
  if (outputsWritten_ == tracked && partialAdds_ == 0) {
    // Every output was written and its peak taken as it was.
    publishPeaks(kernels, peaks, outputMarks_.peaks(), metered);
  } else {
    for (uint32_t i = 0; i < tracked; ++i) {
      const ChannelMark mark = outputMarks_[i];
      // Outputs no chain wrote this slice are silent (and a silent slice raises no peak).
      if (mark.slice != slice) {
        zeroFrom(out[i], 0, n);
        continue;
      }
      if (i >= metered) continue;
      raisePeak(peaks[i], mark.peak != kRescan ? mark.peak
                                               : kernels.largestMagnitude(out[i].samples(), usableFrames(out[i], n)));
    }
  }

  if (in && inputPeaks_) {
    std::atomic<float>* const inputPeaks = inputPeaks_->values.get();
    const uint32_t count = uint32_t(std::min<size_t>(in->size(), inputPeaks_->count));
    uint32_t marked = std::min<uint32_t>(count, uint32_t(inputMarks_.size()));
    if (inputsRead_ == inputMarks_.size()) {
      // Every input with a mark was read whole, its peak taken as it was.
      publishPeaks(kernels, inputPeaks, inputMarks_.peaks(), marked);
    } else {
      marked = 0;
    }
    for (uint32_t i = marked; i < count; ++i) {
      const bool seen = i < inputMarks_.size() && inputMarks_[i].slice == slice;
      const pa::AudioBuffer& b = (*in)[i];
      raisePeak(inputPeaks[i], seen ? inputMarks_[i].peak : kernels.largestMagnitude(b.samples(), usableFrames(b, n)));
    }
  }
}

AudioEngine::OSStatus AudioEngine::pullInput(au::OwnedBufferList* source, uint32_t frames, au::AudioBufferList& into) {
  if (!source) return au::kErrNoConnection;
  au::AudioBufferList& from = source->list();
  const uint32_t count = std::min(from.numberBuffers, into.numberBuffers);
  for (uint32_t i = 0; i < count; ++i) {
    if (!from[i].data || !into[i].data) continue;
    std::memcpy(into[i].data, from[i].data, std::min<size_t>(from[i].dataByteSize, size_t(frames) * sizeof(float)));
    into[i].dataByteSize = frames * uint32_t(sizeof(float));
  }
  return au::kNoErr;
}

}  // namespace vorlane
