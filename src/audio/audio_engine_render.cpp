// The render cycle (real-time): no allocation, no freeing, no logging, no waiting;
// the render lock is held only to copy the live-list pointer.

#include <algorithm>
#include <cmath>
#include <cstring>
#if defined(__SSE2__)
#include <immintrin.h>
#endif

#include "audio/audio_engine.h"
#include "audio/audio_engine_render_lock.h"

namespace vorlane {

namespace pa = platform::audio;
namespace au = platform::au;

namespace {

// out += in × gain over n samples.
inline void scaledAdd(const float* in, float gain, float* out, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i) out[i] += in[i] * gain;
}

// Largest |x| over n samples, kept in sixteen running maxima instead of one chain
// of dependent compares. The result is the same bits as the plain loop: max is
// exact, and a NaN sample never replaces a maximum either way (maxps returns its
// second operand when one is NaN).
inline float largestMagnitude(const float* x, uint32_t n) {
  uint32_t i = 0;
  float m = 0;
#if defined(__SSE2__)
  if (n >= 16) {
    const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
    __m128 a = _mm_setzero_ps(), b = a, c = a, d = a;
    for (; i + 16 <= n; i += 16) {
      a = _mm_max_ps(_mm_and_ps(_mm_loadu_ps(x + i), magnitude), a);
      b = _mm_max_ps(_mm_and_ps(_mm_loadu_ps(x + i + 4), magnitude), b);
      c = _mm_max_ps(_mm_and_ps(_mm_loadu_ps(x + i + 8), magnitude), c);
      d = _mm_max_ps(_mm_and_ps(_mm_loadu_ps(x + i + 12), magnitude), d);
    }
    alignas(16) float lanes[4];
    _mm_store_ps(lanes, _mm_max_ps(_mm_max_ps(a, b), _mm_max_ps(c, d)));
    for (float lane : lanes) m = std::max(m, lane);
  }
#endif
  for (; i < n; ++i) m = std::max(m, std::fabs(x[i]));
  return m;
}

// Raises a peak only when the new magnitude is larger, so a value a reader drained
// meanwhile is not put back.
inline void raisePeak(std::atomic<float>& peak, float magnitude) {
  float seen = peak.load(std::memory_order_relaxed);
  while (magnitude > seen && !peak.compare_exchange_weak(seen, magnitude, std::memory_order_relaxed)) {
  }
}

// Frames of buffer `b` that may be touched in a cycle of `frames` frames.
inline uint32_t usableFrames(const pa::AudioBuffer& b, uint32_t frames) {
  return b.data ? std::min<uint32_t>(frames, b.byteSize / sizeof(float)) : 0;
}

inline bool valid(int index, uint32_t count) { return index >= 0 && uint32_t(index) < count; }

}  // namespace

AudioEngine::OSStatus AudioEngine::renderCallback(void* context, pa::RenderFlags* flags, const pa::TimeStamp* time,
                                                  uint32_t bus, uint32_t frames, pa::BufferList* io) {
  if (!io) return pa::kNoErr;
  const pa::TimeStamp now = time ? *time : pa::TimeStamp{};
  return static_cast<AudioEngine*>(context)->render(flags, now, frames, *io);
}

AudioEngine::OSStatus AudioEngine::render(pa::RenderFlags* flags, const pa::TimeStamp& time, uint32_t frames,
                                          pa::BufferList& out) {
  for (pa::AudioBuffer& b : out)
    if (b.data) std::memset(b.data, 0, std::min<size_t>(size_t(frames) * sizeof(float), b.byteSize));

  const LiveList* list;
  {
    std::lock_guard g(*renderLock_);
    list = renderList_;
    // Stored under the lock: an update that swaps the list after this point sees it.
    renderGeneration_.store(list->generation, std::memory_order_relaxed);
  }

  const bool inputWanted = inputEnabled_ && inputABL_;
  const bool sliced = frames > kMaxFrames;
  bool hasInput = false;
  if (inputWanted && !sliced) {
    hasInput = pullDeviceInput(flags, time, frames);
  } else if (inputWanted && !syntheticInput_ && unit_) {
    // The device input of a cycle longer than the input buffers cannot be taken:
    // the cycle runs without input, counted as a dropout.
    lastRenderError_.store(au::kErrTooManyFramesToProcess, std::memory_order_relaxed);
    inputDropouts_.fetch_add(1, std::memory_order_relaxed);
  }

  for (uint32_t offset = 0; offset < frames; offset += kMaxFrames) {
    const uint32_t n = std::min(kMaxFrames, frames - offset);
    if (!sliced) {
      renderSlice(*list, time, 0, n, hasInput, out);
      break;
    }
    if (inputWanted && syntheticInput_) {
      inputABL_->setFrames(n);
      syntheticInput_(inputABL_->list(), n);
      hasInput = true;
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
    renderSlice(*list, time, offset, n, hasInput, view);
  }

  renderCount_.fetch_add(1, std::memory_order_relaxed);
  // Release: everything this cycle read of the list happens before an update that
  // sees the engine idle frees it.
  renderGeneration_.store(kIdle, std::memory_order_release);
  return pa::kNoErr;
}

bool AudioEngine::pullDeviceInput(pa::RenderFlags* flags, const pa::TimeStamp& time, uint32_t frames) {
  inputABL_->setFrames(frames);
  if (syntheticInput_) {
    syntheticInput_(inputABL_->list(), frames);
    return true;
  }
  if (!unit_) return false;
  pa::RenderFlags none = 0;
  const OSStatus status = unit_->render(flags ? flags : &none, time, 1, frames, inputABL_->list());
  if (status == pa::kNoErr) return true;
  lastRenderError_.store(status, std::memory_order_relaxed);
  inputDropouts_.fetch_add(1, std::memory_order_relaxed);
  return false;
}

void AudioEngine::renderSlice(const LiveList& list, const pa::TimeStamp& time, uint32_t offset, uint32_t n,
                              bool hasInput, pa::BufferList& out) {
  const pa::BufferList* in = inputABL_ ? &inputABL_->list() : nullptr;
  const uint32_t inCount = in ? in->size() : 0;
  au::AudioTimeStamp stamp;
  stamp.sampleTime = time.sampleTime + offset;
  stamp.hostTime = time.hostTime;
  stamp.flags = au::AudioTimeStamp::kSampleTimeValid | (time.hostTime ? au::AudioTimeStamp::kHostTimeValid : 0);

  for (const auto& held : list.chains) {
    LiveChain& chain = *held;
    const ResolvedChain& r = chain.resolved();

    if (chain.renderBlock_ && chain.outputScratch_) {
      if (!r.isMIDI && chain.inputScratch_) {
        au::OwnedBufferList& scratch = *chain.inputScratch_;
        scratch.reset(n);
        for (uint32_t j = 0; j < scratch.channels(); ++j) {
          float* into = scratch.channel(j);
          const int index = j < r.inputIndices.size() ? r.inputIndices[j] : -1;
          if (hasInput && valid(index, inCount) && usableFrames((*in)[index], n) == n)
            std::memcpy(into, (*in)[index].samples(), size_t(n) * sizeof(float));
          else
            std::memset(into, 0, size_t(n) * sizeof(float));
        }
      }
      au::OwnedBufferList& scratch = *chain.outputScratch_;
      scratch.reset(n);
      for (uint32_t i = 0; i < scratch.channels(); ++i) std::memset(scratch.channel(i), 0, size_t(n) * sizeof(float));

      au::RenderActionFlags flags = 0;
      const au::PullInputBlock* pull = (!r.isMIDI && chain.pullBlock_) ? &*chain.pullBlock_ : nullptr;
      const OSStatus status = (*chain.renderBlock_)(flags, stamp, n, 0, scratch.list(), pull);
      if (status != au::kNoErr || (flags & au::kRenderOutputIsSilence)) continue;

      const float gain = chain.gain.load(std::memory_order_relaxed);
      const au::AudioBufferList& rendered = scratch.list();
      const size_t outputs = std::min<size_t>(r.outputIndices.size(), rendered.numberBuffers);
      for (size_t i = 0; i < outputs; ++i) {
        const int index = r.outputIndices[i];
        if (!valid(index, out.size()) || !rendered[uint32_t(i)].data) continue;
        const uint32_t count = std::min(usableFrames(out[index], n),
                                        uint32_t(rendered[uint32_t(i)].dataByteSize / sizeof(float)));
        scaledAdd(rendered[uint32_t(i)].data, gain, out[index].samples(), count);
      }
    } else if (!chain.host_ && hasInput) {
      const float gain = chain.gain.load(std::memory_order_relaxed);
      const size_t pairs = std::min(r.inputIndices.size(), r.outputIndices.size());
      for (size_t j = 0; j < pairs; ++j) {
        const int from = r.inputIndices[j], to = r.outputIndices[j];
        if (!valid(from, inCount) || !valid(to, out.size())) continue;
        const uint32_t count = std::min(usableFrames((*in)[from], n), usableFrames(out[to], n));
        scaledAdd((*in)[from].samples(), gain, out[to].samples(), count);
      }
    }
    // A plug-in chain without a render callable (its load failed) stays silent.
  }

  if (hasInput && inputPeaks_) {
    const size_t count = std::min<size_t>(inCount, inputPeaks_->count);
    for (size_t i = 0; i < count; ++i)
      raisePeak(inputPeaks_->values[i], largestMagnitude((*in)[i].samples(), usableFrames((*in)[i], n)));
  }
  if (outputPeaks_) {
    const size_t count = std::min<size_t>(out.size(), outputPeaks_->count);
    for (size_t i = 0; i < count; ++i)
      raisePeak(outputPeaks_->values[i], largestMagnitude(out[i].samples(), usableFrames(out[i], n)));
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
