#pragma once

// A simulated unit: buses, formats, render resources, parameters, classic instance,
// state, MIDI and editor view, with knobs for the faults real units show. On its own it
// is a pass-through effect (or a silent instrument); the simulated plug-ins derive from
// it and put their sound processing in `process`.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/au/audio_unit.h"

namespace vorlane::platform::sim {

namespace au = platform::au;

struct SimParameterInfo {
  std::string displayName;
  au::ParameterAddress address = 0;
  float minValue = 0;
  float maxValue = 1;
  float value = 0;
  std::optional<std::vector<std::string>> valueStrings;
};

struct SimUnitOptions {
  // Buses; either count may be 0. Every bus starts with this rate and channel count.
  uint32_t inputBusCount = 1;
  uint32_t outputBusCount = 1;
  double initialSampleRate = 44100;
  uint32_t initialChannels = 2;
  // Formats the unit refuses (setFormat throws kErrFormatNotSupported).
  bool refusesInputFormats = false;
  bool refusesOutputFormats = false;
  uint32_t maxChannels = 8;
  // Render resources cannot be allocated.
  std::optional<au::Error> allocateError;

  enum class Render { normal, fails, silent, blocks };
  Render render = Render::normal;
  au::OSStatus renderFailure = au::kErrCannotDoInCurrentContext;

  // How a written parameter value shows: at once, after some reads, or never.
  enum class Adoption { immediate, afterReads, never };
  Adoption adoption = Adoption::immediate;
  int adoptAfterReads = 3;

  bool hasParameterTree = true;
  bool hasClassicInstance = true;
  bool takesMidi = false;
  bool offersEditor = true;
  // The editor's own frame and preferred size; none: as its parameter rows need.
  std::optional<au::ViewSize> editorFrame;
  std::optional<au::ViewSize> editorPreferredSize;

  // Extra bytes in the full state; the state for a document (none: the unit offers none).
  size_t fullStateExtraBytes = 0;
  std::optional<size_t> documentStateExtraBytes;
  // Whether a restored state changes the unit.
  bool adoptsRestoredState = true;

  // Replaces the unit's own parameters when set.
  std::optional<std::vector<SimParameterInfo>> parameters;
};

// A parameter whose written value shows as the unit's adoption knob says.
class SimParameter final : public au::Parameter {
 public:
  SimParameter(const SimParameterInfo& info, SimUnitOptions::Adoption adoption, int adoptAfterReads);
  float value() const override;
  void setValue(float v) override;
  // The value the unit works with (read by rendering; does not count as a read).
  float current() const { return value_.load(std::memory_order_relaxed); }
  // Sets the value the unit works with directly (a restored state).
  void adopt(float v) { value_.store(v, std::memory_order_relaxed); pendingReads_.store(-1); }
  // How many times a host wrote it.
  int writes() const { return writes_.load(); }

 private:
  SimUnitOptions::Adoption adoption_;
  int adoptAfterReads_;
  std::atomic<float> pending_{0};
  mutable std::atomic<int> pendingReads_{-1};  // -1: nothing pending
  std::atomic<int> writes_{0};
};

// One MIDI message as the unit received it (kept for tests to read, off the render path).
struct SimMidiMessage {
  std::vector<uint8_t> bytes;
  int64_t eventSampleTime = 0;
  uint8_t cable = 0;
  bool renderResourcesAllocated = false;  // at the moment it was scheduled
};

class SimUnit : public au::AudioUnit, public std::enable_shared_from_this<SimUnit> {
 public:
  SimUnit(au::ComponentDescription description, SimUnitOptions options,
          std::vector<SimParameterInfo> ownParameters = {});
  ~SimUnit() override;

  const au::ComponentDescription& componentDescription() const override { return description_; }
  au::BusArray& inputBusses() override { return inputs_; }
  au::BusArray& outputBusses() override { return outputs_; }
  uint32_t maximumFramesToRender() const override { return maxFrames_.load(); }
  void setMaximumFramesToRender(uint32_t frames) override;
  void allocateRenderResources() override;
  void deallocateRenderResources() override;
  bool renderResourcesAllocated() const override { return allocated_.load(); }
  au::RenderBlock renderBlock() override;
  std::optional<au::MidiEventBlock> scheduleMidiEventBlock() override;
  std::shared_ptr<au::ParameterTree> parameterTree() override;
  au::ClassicInstance* classicInstance() override;
  std::optional<plist::Dictionary> fullState() const override;
  void setFullState(const std::optional<plist::Dictionary>& state) override;
  std::optional<plist::Dictionary> fullStateForDocument() const override;
  void setFullStateForDocument(const std::optional<plist::Dictionary>& state) override;
  void requestViewController(au::EditorViewCompletion completion) override;

  // --- for tests and diagnostics ---
  const SimUnitOptions& options() const { return options_; }
  // The most recent MIDI messages received (at most `kMidiLogLimit`), oldest first.
  std::vector<SimMidiMessage> receivedMidi() const;
  static constexpr size_t kMidiLogLimit = 4096;
  std::shared_ptr<SimParameter> parameterNamed(const std::string& displayName) const;
  int allocateCount() const { return allocateCount_.load(); }
  int deallocateCount() const { return deallocateCount_.load(); }
  // Lets a render that the `blocks` knob holds go on.
  void releaseBlockedRender() { blockReleased_.store(true); }
  // Render calls that reached the unit.
  uint64_t renderCount() const { return renderCount_.load(std::memory_order_relaxed); }

 protected:
  // Prepares processing for the given rate and channel counts (off the render thread).
  virtual void prepare(double sampleRate, uint32_t inputChannels, uint32_t outputChannels, uint32_t maxFrames) {}
  // One MIDI message, on the render thread, before `process`.
  virtual void handleMidi(const uint8_t* bytes, size_t length) {}
  // Real-time processing of `frames` frames; `in` has `inputChannels` channels (zeros
  // when nothing is connected). Returns whether the output is silent.
  virtual bool process(const float* const* in, uint32_t inputChannels, float* const* out, uint32_t outputChannels,
                       uint32_t frames);

  // Parameter storage for derived units.
  const std::vector<std::shared_ptr<SimParameter>>& parameters() const { return parameters_; }
  std::shared_ptr<SimParameter> parameterAt(au::ParameterAddress address) const;

 private:
  class Classic;
  struct MidiRing;
  au::OSStatus render(au::RenderActionFlags& flags, const au::AudioTimeStamp& timestamp, uint32_t frames,
                      int64_t bus, au::AudioBufferList& output, const au::PullInputBlock* pull);
  void scheduleMidi(int64_t time, uint8_t cable, size_t length, const uint8_t* bytes);
  plist::Dictionary stateDictionary(size_t extraBytes) const;
  void restoreState(const std::optional<plist::Dictionary>& state);

  au::ComponentDescription description_;
  SimUnitOptions options_;
  au::BusArray inputs_;
  au::BusArray outputs_;
  std::vector<std::shared_ptr<SimParameter>> parameters_;
  std::shared_ptr<au::ParameterTree> tree_;
  std::unique_ptr<Classic> classic_;
  std::unique_ptr<MidiRing> midi_;

  std::atomic<uint32_t> maxFrames_{1156};
  std::atomic<bool> allocated_{false};
  std::mutex renderMutex_;  // held by a render and by allocation changes; render only tries it
  std::unique_ptr<au::OwnedBufferList> inputScratch_;
  std::unique_ptr<au::OwnedBufferList> outputScratch_;
  std::vector<const float*> inPointers_;
  std::vector<float*> outPointers_;
  std::atomic<bool> blockReleased_{false};
  std::atomic<uint64_t> renderCount_{0};
  std::atomic<int> allocateCount_{0};
  std::atomic<int> deallocateCount_{0};

  mutable std::mutex logMutex_;
  std::vector<SimMidiMessage> midiLog_;
};

}  // namespace vorlane::platform::sim
