#pragma once

// The hosted audio unit as the program sees it: buses and formats, render resources,
// the real-time render block with its pull-input callable, the MIDI event block, the
// parameter tree, the classic 32-bit parameter calls, full and document state, and the
// editor view. Units are shared by reference (std::shared_ptr) across the loading
// thread, the render thread, the MIDI thread and the main thread; every method that may
// be called while the unit renders is safe to call then.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/au/types.h"
#include "platform/plist/value.h"

namespace vorlane::platform::au {

// ---------------------------------------------------------------------------------
// Audio buffers (32-bit float, non-interleaved: one mono buffer per channel).

struct AudioBuffer {
  uint32_t numberChannels = 1;
  uint32_t dataByteSize = 0;  // valid bytes in `data`
  float* data = nullptr;      // none: the unit renders into storage of its own
};

// A list of buffers whose storage belongs to someone else (see OwnedBufferList).
struct AudioBufferList {
  uint32_t numberBuffers = 0;
  AudioBuffer* buffers = nullptr;

  AudioBuffer& operator[](uint32_t i) { return buffers[i]; }
  const AudioBuffer& operator[](uint32_t i) const { return buffers[i]; }
};

// Owns `channels` mono buffers of `capacityFrames` zeroed floats and the list over them.
// Allocation happens here, never in a render call.
class OwnedBufferList {
 public:
  OwnedBufferList(uint32_t channels, uint32_t capacityFrames);
  OwnedBufferList(const OwnedBufferList&) = delete;
  OwnedBufferList& operator=(const OwnedBufferList&) = delete;

  AudioBufferList& list() { return list_; }
  uint32_t channels() const { return list_.numberBuffers; }
  uint32_t capacityFrames() const { return capacityFrames_; }
  float* channel(uint32_t i) { return storage_.data() + size_t(i) * capacityFrames_; }
  // Points every buffer back at its own storage and sets its size to `frames`.
  void reset(uint32_t frames);
  void zero();

 private:
  uint32_t capacityFrames_;
  std::vector<float> storage_;
  std::vector<AudioBuffer> buffers_;
  AudioBufferList list_;
};

struct AudioTimeStamp {
  static constexpr uint32_t kSampleTimeValid = 1;
  static constexpr uint32_t kHostTimeValid = 2;
  double sampleTime = 0;
  uint64_t hostTime = 0;
  uint32_t flags = kSampleTimeValid;
};

// Render action flags, in and out.
using RenderActionFlags = uint32_t;
constexpr RenderActionFlags kRenderOutputIsSilence = 0x10;

// Fills `input` (whose buffers the unit provides) with `frames` frames of the given input bus.
using PullInputBlock = std::function<OSStatus(RenderActionFlags& flags, const AudioTimeStamp& timestamp,
                                              uint32_t frames, int64_t inputBusNumber, AudioBufferList& input)>;

// Renders `frames` frames of an output bus into `output`. Real-time safe: it neither
// allocates, locks (beyond a short render lock), logs nor frees. The pull-input callable
// may be none (an instrument, or nothing connected).
using RenderBlock =
    std::function<OSStatus(RenderActionFlags& flags, const AudioTimeStamp& timestamp, uint32_t frames,
                           int64_t outputBusNumber, AudioBufferList& output, const PullInputBlock* pullInput)>;

// Schedules one MIDI message at a sample time (kEventTimeImmediate: at once) on a cable.
// Safe from any thread, including while the unit renders. `length` is at most 3.
constexpr int64_t kEventTimeImmediate = int64_t(0xFFFFFFFF00000000ull);
using MidiEventBlock = std::function<void(int64_t eventSampleTime, uint8_t cable, size_t length, const uint8_t* bytes)>;

// ---------------------------------------------------------------------------------
// Formats and buses.

class AudioFormat {
 public:
  static constexpr uint32_t kMaxChannels = 64;
  // The standard format: 32-bit float, non-interleaved. None when it cannot be made
  // (no channels, too many, or a rate that is not a positive finite number).
  static std::optional<AudioFormat> standard(double sampleRate, uint32_t channels);

  double sampleRate() const { return sampleRate_; }
  uint32_t channelCount() const { return channels_; }
  bool operator==(const AudioFormat&) const = default;

 private:
  AudioFormat(double rate, uint32_t channels) : sampleRate_(rate), channels_(channels) {}
  double sampleRate_;
  uint32_t channels_;
};

// Thrown by the operations that the platform reports through an error (a refused
// format, render resources that cannot be allocated).
class AudioUnitError : public std::runtime_error {
 public:
  AudioUnitError(OSStatus code, const std::string& text) : std::runtime_error(text), code_(code) {}
  OSStatus code() const { return code_; }

 private:
  OSStatus code_;
};

class Bus {
 public:
  explicit Bus(AudioFormat format) : format_(format) {}
  virtual ~Bus() = default;
  AudioFormat format() const { return format_; }
  // Throws AudioUnitError when the unit refuses the format, or while render resources are allocated.
  virtual void setFormat(const AudioFormat& format) { format_ = format; }
  bool isEnabled() const { return enabled_.load(std::memory_order_relaxed); }
  void setEnabled(bool on) { enabled_.store(on, std::memory_order_relaxed); }

 protected:
  AudioFormat format_;
  std::atomic<bool> enabled_{true};
};

class BusArray {
 public:
  size_t count() const { return buses_.size(); }
  Bus& operator[](size_t i) { return *buses_.at(i); }
  const Bus& operator[](size_t i) const { return *buses_.at(i); }
  void add(std::unique_ptr<Bus> bus) { buses_.push_back(std::move(bus)); }

 private:
  std::vector<std::unique_ptr<Bus>> buses_;
};

// ---------------------------------------------------------------------------------
// Parameters.

using ParameterAddress = uint64_t;

// One entry of a unit's parameter tree. The value is what the unit shows; a unit may
// adopt a written value late or never (subclasses decide). Values are atomics: any
// thread may read or write them while the unit renders.
class Parameter {
 public:
  Parameter(std::string displayName, ParameterAddress address, float minValue, float maxValue, float value,
            std::optional<std::vector<std::string>> valueStrings = std::nullopt);
  virtual ~Parameter() = default;

  const std::string& displayName() const { return displayName_; }
  ParameterAddress address() const { return address_; }
  float minValue() const { return minValue_; }
  float maxValue() const { return maxValue_; }
  // The texts of the values 0, 1, 2, … of an indexed parameter; none otherwise.
  const std::optional<std::vector<std::string>>& valueStrings() const { return valueStrings_; }

  virtual float value() const { return value_.load(std::memory_order_relaxed); }
  // A write from the host (no originator).
  virtual void setValue(float v) { value_.store(v, std::memory_order_relaxed); }

  // The text for a value (the current one when none is given): its value string for
  // an indexed parameter, otherwise the number.
  std::string stringFromValue(std::optional<float> v = std::nullopt) const;

 protected:
  std::string displayName_;
  ParameterAddress address_;
  float minValue_;
  float maxValue_;
  std::optional<std::vector<std::string>> valueStrings_;
  std::atomic<float> value_;
};

// A flat tree: all parameters in tree order.
class ParameterTree {
 public:
  explicit ParameterTree(std::vector<std::shared_ptr<Parameter>> all) : all_(std::move(all)) {}
  const std::vector<std::shared_ptr<Parameter>>& allParameters() const { return all_; }
  std::shared_ptr<Parameter> parameterWithAddress(ParameterAddress address) const;

 private:
  std::vector<std::shared_ptr<Parameter>> all_;
};

// The classic component instance: parameters by 32-bit id, scope and element. Lives as
// long as the unit that offers it.
class ClassicInstance {
 public:
  virtual ~ClassicInstance() = default;
  virtual OSStatus setParameter(uint32_t id, uint32_t scope, uint32_t element, float value,
                                uint32_t bufferOffsetFrames) = 0;
  virtual OSStatus getParameter(uint32_t id, uint32_t scope, uint32_t element, float& value) = 0;
};

// ---------------------------------------------------------------------------------
// The editor view a unit may offer. On this platform a unit's editor is described, not
// drawn: the window layer builds controls bound to the parameters it names (a slider
// for a continuous parameter, a menu for one with value strings). The window layer
// adopts it; the host only keeps it and takes it out of its window when the unit goes.

// A size in points.
struct ViewSize {
  double width = 0;
  double height = 0;
  bool operator==(const ViewSize&) const = default;
};

class EditorView {
 public:
  EditorView() = default;
  // An editor of `parameters` (in this order) whose view starts at `frameSize` (below
  // one point: the window layer sizes it) and that would like `preferredContentSize`.
  EditorView(std::vector<std::shared_ptr<Parameter>> parameters, ViewSize frameSize, ViewSize preferredContentSize)
      : parameters_(std::move(parameters)), frameSize_(frameSize), preferredContentSize_(preferredContentSize) {}
  virtual ~EditorView() = default;
  EditorView(const EditorView&) = delete;
  EditorView& operator=(const EditorView&) = delete;

  const std::vector<std::shared_ptr<Parameter>>& parameters() const { return parameters_; }
  ViewSize frameSize() const { return frameSize_; }
  ViewSize preferredContentSize() const { return preferredContentSize_; }

  // Takes the view out of the window it is in. Any thread: the host calls it where it
  // unloads, and the window layer's removal hook brings the work to the window's thread.
  virtual void removeFromSuperview();
  // Set by the window layer while the view is in a window; none once it is out.
  void setRemovalHook(std::function<void()> hook);

 private:
  std::vector<std::shared_ptr<Parameter>> parameters_;
  ViewSize frameSize_;
  ViewSize preferredContentSize_;
  std::mutex hookMutex_;
  std::function<void()> removalHook_;
};
using EditorViewCompletion = std::function<void(std::shared_ptr<EditorView>)>;

// ---------------------------------------------------------------------------------
// The hosted unit.

class AudioUnit {
 public:
  virtual ~AudioUnit() = default;

  virtual const ComponentDescription& componentDescription() const = 0;

  virtual BusArray& inputBusses() = 0;
  virtual BusArray& outputBusses() = 0;

  virtual uint32_t maximumFramesToRender() const = 0;
  virtual void setMaximumFramesToRender(uint32_t frames) = 0;

  // Prepares rendering with the buses' current formats. Throws AudioUnitError.
  virtual void allocateRenderResources() = 0;
  virtual void deallocateRenderResources() = 0;
  virtual bool renderResourcesAllocated() const = 0;

  // Valid while the unit lives; renders only while resources are allocated.
  virtual RenderBlock renderBlock() = 0;
  // None when the unit takes no MIDI.
  virtual std::optional<MidiEventBlock> scheduleMidiEventBlock() = 0;
  // None when the unit has no parameter tree.
  virtual std::shared_ptr<ParameterTree> parameterTree() = 0;
  // None when the unit has no classic instance.
  virtual ClassicInstance* classicInstance() = 0;

  // Full state, and the state for a document; none when the unit offers none.
  virtual std::optional<plist::Dictionary> fullState() const = 0;
  virtual void setFullState(const std::optional<plist::Dictionary>& state) = 0;
  virtual std::optional<plist::Dictionary> fullStateForDocument() const = 0;
  virtual void setFullStateForDocument(const std::optional<plist::Dictionary>& state) = 0;

  // Asks for the unit's editor view; the completion may get none, on any thread.
  virtual void requestViewController(EditorViewCompletion completion) = 0;
};

}  // namespace vorlane::platform::au
