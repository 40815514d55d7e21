/*
 * Holds the out-of-line parts of the unit layer: four-character code text, the owned buffer list,
 * the standard format check, parameter value text, lookup by address and the editor view's removal
 * hook. OwnedBufferList keeps one contiguous block of floats, and each mono buffer points at its
 * own slice of it.
 */
#include "platform/au/audio_unit.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace vorlane::platform::au {

std::string fourCCText(FourCC code) {
  std::string s(4, ' ');
  // Bytes are taken from most to least significant, so fourCCText(fourCC("aufx")) gives back
  // "aufx".
  for (int i = 0; i < 4; ++i) s[i] = char((code >> (24 - 8 * i)) & 0xFF);
  return s;
}

OwnedBufferList::OwnedBufferList(uint32_t channels, uint32_t capacityFrames)
    : capacityFrames_(capacityFrames), storage_(size_t(channels) * capacityFrames, 0.0f), buffers_(channels) {
  list_.numberBuffers = channels;
  list_.buffers = buffers_.data();
  reset(capacityFrames);
}

void OwnedBufferList::reset(uint32_t frames) {
  for (uint32_t i = 0; i < list_.numberBuffers; ++i) {
    buffers_[i].numberChannels = 1;
    buffers_[i].data = channel(i);
    // Frames above capacity are clamped, so a buffer never claims more than its slice: with
    // capacity 512, reset(1024) sets 2048 bytes.
    buffers_[i].dataByteSize = uint32_t(sizeof(float)) * std::min(frames, capacityFrames_);
  }
}

// Clears the samples but leaves buffer pointers and sizes unchanged.
void OwnedBufferList::zero() { std::fill(storage_.begin(), storage_.end(), 0.0f); }

std::optional<AudioFormat> AudioFormat::standard(double sampleRate, uint32_t channels) {
  if (channels == 0 || channels > kMaxChannels) return std::nullopt;
  if (!std::isfinite(sampleRate) || sampleRate <= 0) return std::nullopt;
  return AudioFormat(sampleRate, channels);
}

Parameter::Parameter(std::string displayName, ParameterAddress address, float minValue, float maxValue, float value,
                     std::optional<std::vector<std::string>> valueStrings)
    : displayName_(std::move(displayName)),
      address_(address),
      minValue_(minValue),
      maxValue_(maxValue),
      valueStrings_(std::move(valueStrings)),
      value_(value) {}

std::string Parameter::stringFromValue(std::optional<float> v) const {
  const float x = v ? *v : value();
  if (valueStrings_ && std::isfinite(x)) {
    // Rounds to the nearest index, so 1.6 shows entry 2; an out-of-range or non-finite value falls
    // back to the number with two decimals.
    const long i = std::lround(x);
    if (i >= 0 && size_t(i) < valueStrings_->size()) return (*valueStrings_)[size_t(i)];
  }
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", double(x));
  return text;
}

std::shared_ptr<Parameter> ParameterTree::parameterWithAddress(ParameterAddress address) const {
  // Linear search; the first parameter with the address wins.
  for (const auto& p : all_)
    if (p->address() == address) return p;
  return nullptr;
}

void EditorView::removeFromSuperview() {
  // The hook is copied under the lock so that a concurrent setRemovalHook cannot replace it while
  // it runs.
  std::function<void()> hook;
  {
    std::lock_guard g(hookMutex_);
    hook = removalHook_;
  }
  if (hook) hook();  // outside the lock: the hook may set a new one
}

void EditorView::setRemovalHook(std::function<void()> hook) {
  std::lock_guard g(hookMutex_);
  removalHook_ = std::move(hook);
}

}  // namespace vorlane::platform::au
