/*
 * Implements a simulated audio unit whose behaviour tests steer through SimUnitOptions. Allocation
 * sizes the scratch buffers and prepares derived processing under renderMutex_. The render block
 * only tries that mutex, then pulls or zeroes the input, maps the caller's or its own output
 * buffers, drains queued MIDI and hands everything to the virtual process. The parameter tree, the
 * classic instance and state save and restore all share the same SimParameter objects, and each of
 * those delays written values as the adoption knob says. MIDI from any thread goes both to a
 * locked log for tests and to a ring that the render thread drains without a lock.
 */
#include "platform/sim/au/au_sim_unit.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <thread>

namespace vorlane::platform::sim {

// ---------------------------------------------------------------------------------
// Parameters.

SimParameter::SimParameter(const SimParameterInfo& info, SimUnitOptions::Adoption adoption, int adoptAfterReads)
    : au::Parameter(info.displayName, info.address, info.minValue, info.maxValue, info.value, info.valueStrings),
      adoption_(adoption),
      adoptAfterReads_(std::max(1, adoptAfterReads)) {}

// Each read advances a pending write: with afterReads and adoptAfterReads 3, reads one and two
// return the old value, and the third moves the pending value in and returns it. A failed
// compare-exchange reloads `left`, so if a racing reader finished the countdown first, the loop
// sees 0 or -1 and ends.
float SimParameter::value() const {
  int left = pendingReads_.load();
  while (left > 0) {
    // Each read brings a late write one step closer to showing.
    if (pendingReads_.compare_exchange_weak(left, left - 1)) {
      if (left - 1 == 0) {
        // The const_cast is needed because value() is const, yet the adopted value must land in
        // the stored value; resetting to -1 makes later reads skip the countdown.
        const_cast<std::atomic<float>&>(value_).store(pending_.load());
        pendingReads_.store(-1);
      }
      break;
    }
  }
  return value_.load(std::memory_order_relaxed);
}

// Every call counts as a write, even when the never knob drops the value.
void SimParameter::setValue(float v) {
  writes_.fetch_add(1);
  switch (adoption_) {
    case SimUnitOptions::Adoption::immediate:
      value_.store(std::clamp(v, minValue_, maxValue_), std::memory_order_relaxed);
      break;
    case SimUnitOptions::Adoption::afterReads:
      // A second write before adoption replaces the pending value and restarts the countdown from
      // adoptAfterReads_, which the constructor keeps at 1 or more.
      pending_.store(std::clamp(v, minValue_, maxValue_));
      pendingReads_.store(adoptAfterReads_);
      break;
    case SimUnitOptions::Adoption::never:
      break;
  }
}

// ---------------------------------------------------------------------------------
// The classic instance: parameter ids are the low 32 bits of addresses that fit.

class SimUnit::Classic final : public au::ClassicInstance {
 public:
  explicit Classic(SimUnit& unit) : unit_(unit) {}
  // Only the global scope and element 0 hold parameters; the 32-bit id widens to an address, so
  // parameters with larger addresses cannot be reached here.
  au::OSStatus setParameter(uint32_t id, uint32_t scope, uint32_t element, float value, uint32_t) override {
    if (scope != au::kScopeGlobal) return au::kErrInvalidScope;
    if (element != 0) return au::kErrInvalidElement;
    auto p = unit_.parameterAt(id);
    if (!p) return au::kErrInvalidParameter;
    p->setValue(value);
    return au::kNoErr;
  }
  au::OSStatus getParameter(uint32_t id, uint32_t scope, uint32_t element, float& value) override {
    if (scope != au::kScopeGlobal) return au::kErrInvalidScope;
    if (element != 0) return au::kErrInvalidElement;
    auto p = unit_.parameterAt(id);
    if (!p) return au::kErrInvalidParameter;
    // This read goes through value(), so under afterReads it advances a pending write like any
    // host read.
    value = p->value();
    return au::kNoErr;
  }

 private:
  SimUnit& unit_;
};

// ---------------------------------------------------------------------------------
// MIDI: producers (any thread) take a mutex among themselves; the render thread reads
// without a lock.

struct SimUnit::MidiRing {
  static constexpr size_t kCapacity = 1024;
  struct Event {
    uint8_t bytes[3];
    uint8_t length;
  };
  std::array<Event, kCapacity> events{};
  std::atomic<size_t> head{0};  // next to write
  std::atomic<size_t> tail{0};  // next to read
  std::mutex producers;

  // head and tail only grow and are taken modulo kCapacity; their unsigned difference stays the
  // fill level even after they wrap. The mutex only orders producers among themselves; the release
  // store of head publishes the event bytes to the render thread's acquire load.
  bool push(const uint8_t* bytes, size_t length) {
    std::lock_guard g(producers);
    const size_t h = head.load(std::memory_order_relaxed);
    if (h - tail.load(std::memory_order_acquire) >= kCapacity) return false;  // full: dropped
    Event& e = events[h % kCapacity];
    // Messages longer than three bytes are cut to their first three.
    e.length = uint8_t(std::min<size_t>(length, 3));
    std::memcpy(e.bytes, bytes, e.length);
    head.store(h + 1, std::memory_order_release);
    return true;
  }
  template <typename F>
  void drain(F&& f) {
    // Only the render thread drains, so tail needs no lock; its release store frees the slots that
    // producers see through their acquire check.
    size_t t = tail.load(std::memory_order_relaxed);
    const size_t h = head.load(std::memory_order_acquire);
    for (; t != h; ++t) f(events[t % kCapacity]);
    tail.store(t, std::memory_order_release);
  }
};

// ---------------------------------------------------------------------------------

namespace {

class SimBus final : public au::Bus {
 public:
  // allocated_ refers to the owning unit's flag; the unit holds its buses, so the flag outlives
  // them.
  SimBus(au::AudioFormat format, bool refuses, uint32_t maxChannels, const std::atomic<bool>& allocated)
      : au::Bus(format), refuses_(refuses), maxChannels_(maxChannels), allocated_(allocated) {}
  void setFormat(const au::AudioFormat& format) override {
    // Allocation is checked before the format, so an allocated unit reports the context error even
    // for a format it would refuse anyway.
    if (allocated_.load()) throw au::AudioUnitError(au::kErrCannotDoInCurrentContext, "render resources are allocated");
    if (refuses_ || format.channelCount() > maxChannels_)
      throw au::AudioUnitError(au::kErrFormatNotSupported, "format not supported");
    format_ = format;
  }

 private:
  bool refuses_;
  uint32_t maxChannels_;
  const std::atomic<bool>& allocated_;
};

}  // namespace

SimUnit::SimUnit(au::ComponentDescription description, SimUnitOptions options,
                 std::vector<SimParameterInfo> ownParameters)
    : description_(description), options_(std::move(options)), midi_(std::make_unique<MidiRing>()) {
  // If the knobs name no standard format, every bus falls back to 44.1 kHz stereo.
  const auto format = au::AudioFormat::standard(options_.initialSampleRate, options_.initialChannels)
                          .value_or(*au::AudioFormat::standard(44100, 2));
  for (uint32_t i = 0; i < options_.inputBusCount; ++i)
    inputs_.add(std::make_unique<SimBus>(format, options_.refusesInputFormats, options_.maxChannels, allocated_));
  for (uint32_t i = 0; i < options_.outputBusCount; ++i)
    outputs_.add(std::make_unique<SimBus>(format, options_.refusesOutputFormats, options_.maxChannels, allocated_));
  // Input buses start disabled: the host enables the one it feeds.
  for (size_t i = 0; i < inputs_.count(); ++i) inputs_[i].setEnabled(false);

  // When the parameters knob is set, it replaces ownParameters entirely rather than adding to
  // them.
  for (const auto& info : options_.parameters ? *options_.parameters : ownParameters)
    parameters_.push_back(std::make_shared<SimParameter>(info, options_.adoption, options_.adoptAfterReads));
  // The tree, the classic instance and the state code share these SimParameter objects, so a write
  // through one shows through all.
  std::vector<std::shared_ptr<au::Parameter>> all(parameters_.begin(), parameters_.end());
  tree_ = std::make_shared<au::ParameterTree>(std::move(all));
  classic_ = std::make_unique<Classic>(*this);
}

SimUnit::~SimUnit() = default;

void SimUnit::setMaximumFramesToRender(uint32_t frames) {
  // The call is ignored while resources are allocated, since the scratch buffers were sized from
  // this count; deallocate first to change it.
  if (!allocated_.load()) maxFrames_.store(frames);
}

void SimUnit::allocateRenderResources() {
  // The configured error is thrown before anything changes, so a failed allocation leaves the unit
  // as it was.
  if (options_.allocateError) throw au::AudioUnitError(options_.allocateError->code, options_.allocateError->text);
  std::lock_guard g(renderMutex_);
  // Sizes come from bus 0 on each side; the rate prefers the output bus, then the input bus, then
  // 44100. A maximum of 0 frames still gets one-frame buffers.
  const uint32_t frames = std::max<uint32_t>(maxFrames_.load(), 1);
  const uint32_t inCh = inputs_.count() ? inputs_[0].format().channelCount() : 0;
  const uint32_t outCh = outputs_.count() ? outputs_[0].format().channelCount() : 0;
  const double rate = outputs_.count() ? outputs_[0].format().sampleRate()
                                       : (inputs_.count() ? inputs_[0].format().sampleRate() : 44100);
  // Each scratch list gets at least one channel, so a side with no channels still has a buffer to
  // point at.
  inputScratch_ = std::make_unique<au::OwnedBufferList>(std::max<uint32_t>(inCh, 1), frames);
  outputScratch_ = std::make_unique<au::OwnedBufferList>(std::max<uint32_t>(outCh, 1), frames);
  inPointers_.assign(inCh, nullptr);
  outPointers_.assign(outCh, nullptr);
  // prepare runs under the render lock and before allocated_ turns true, so no render sees a
  // half-prepared unit. Every call counts, even one on a unit that is already allocated.
  prepare(rate, inCh, outCh, frames);
  allocated_.store(true);
  allocateCount_.fetch_add(1);
}

void SimUnit::deallocateRenderResources() {
  std::lock_guard g(renderMutex_);
  // Only a real change away from allocated counts; the scratch buffers stay until the next
  // allocation replaces them.
  if (!allocated_.exchange(false)) return;
  deallocateCount_.fetch_add(1);
}

au::RenderBlock SimUnit::renderBlock() {
  // The block holds the unit weakly-free: callers keep the unit alive while they render.
  SimUnit* self = this;
  return [self](au::RenderActionFlags& flags, const au::AudioTimeStamp& ts, uint32_t frames, int64_t bus,
                au::AudioBufferList& output, const au::PullInputBlock* pull) {
    return self->render(flags, ts, frames, bus, output, pull);
  };
}

au::OSStatus SimUnit::render(au::RenderActionFlags& flags, const au::AudioTimeStamp& ts, uint32_t frames,
                             int64_t bus, au::AudioBufferList& output, const au::PullInputBlock* pull) {
  // A render never waits: if an allocation change or another render holds the mutex, it reports
  // the context error at once.
  std::unique_lock lock(renderMutex_, std::try_to_lock);
  if (!lock.owns_lock()) return au::kErrCannotDoInCurrentContext;
  if (!allocated_.load(std::memory_order_relaxed)) return au::kErrUninitialized;
  if (bus != 0 || outputs_.count() == 0) return au::kErrInvalidElement;
  // Frames are checked against the maximum that sized the scratch buffers, which cannot change
  // while allocated.
  if (frames > maxFrames_.load(std::memory_order_relaxed)) return au::kErrTooManyFramesToProcess;
  // The count includes renders that the fails and blocks knobs then stop.
  renderCount_.fetch_add(1, std::memory_order_relaxed);

  switch (options_.render) {
    case SimUnitOptions::Render::fails:
      return options_.renderFailure;
    // The blocks knob spins while holding the render mutex, so allocation changes also wait until
    // releaseBlockedRender.
    case SimUnitOptions::Render::blocks:
      while (!blockReleased_.load()) std::this_thread::yield();
      break;
    default:
      break;
  }

  // Input: pulled when the bus is enabled and something is connected, else silence.
  const uint32_t inCh = uint32_t(inPointers_.size());
  inputScratch_->reset(frames);
  bool pulled = false;
  if (inCh > 0 && inputs_[0].isEnabled() && pull && *pull) {
    au::RenderActionFlags pullFlags = 0;
    // A failing pull ends the render with the pull's status, before any output is touched.
    const au::OSStatus status = (*pull)(pullFlags, ts, frames, 0, inputScratch_->list());
    if (status != au::kNoErr) return status;
    pulled = true;
  }
  auto& in = inputScratch_->list();
  for (uint32_t c = 0; c < inCh; ++c) {
    if (!pulled) std::fill_n(inputScratch_->channel(c), frames, 0.0f);
    // A pull may hand back buffers of its own; each input channel uses the list's pointer when it
    // has one, and otherwise its scratch channel.
    inPointers_[c] = (c < in.numberBuffers && in[c].data) ? in[c].data : inputScratch_->channel(c);
  }

  // Output: the caller's buffers, or the unit's own where the caller gave none.
  outputScratch_->reset(frames);
  const uint32_t outCh = uint32_t(outPointers_.size());
  for (uint32_t c = 0; c < outCh; ++c) {
    if (c < output.numberBuffers) {
      // A caller buffer without data is pointed at scratch, so the caller reads the result from
      // there.
      if (!output[c].data) output[c].data = outputScratch_->channel(c);
      output[c].dataByteSize = frames * uint32_t(sizeof(float));
      outPointers_[c] = output[c].data;
    } else {
      // Channels the caller did not supply render into scratch and are discarded; for example, two
      // output channels with one caller buffer put channel 1 into scratch channel 1.
      outPointers_[c] = outputScratch_->channel(c % outputScratch_->channels());
    }
  }

  // MIDI queued before this render is handled before process, so a note-on affects this very
  // block.
  midi_->drain([this](const MidiRing::Event& e) { handleMidi(e.bytes, e.length); });

  const bool silent = process(inPointers_.data(), inCh, outPointers_.data(), outCh, frames);
  // The silent knob marks the block silent even when process wrote samples.
  if (silent || options_.render == SimUnitOptions::Render::silent) flags |= au::kRenderOutputIsSilence;
  return au::kNoErr;
}

// Default pass-through: output channel c copies input channel min(c, inputChannels - 1), so a mono
// input feeds both stereo outputs, and a stereo input into a mono output keeps only the first
// channel. With no input it writes zeros and reports silence.
bool SimUnit::process(const float* const* in, uint32_t inputChannels, float* const* out, uint32_t outputChannels,
                      uint32_t frames) {
  for (uint32_t c = 0; c < outputChannels; ++c) {
    if (inputChannels > 0)
      std::copy_n(in[std::min(c, inputChannels - 1)], frames, out[c]);
    else
      std::fill_n(out[c], frames, 0.0f);
  }
  return inputChannels == 0;
}

std::optional<au::MidiEventBlock> SimUnit::scheduleMidiEventBlock() {
  // Units without the takesMidi knob offer no MIDI block at all.
  if (!options_.takesMidi) return std::nullopt;
  SimUnit* self = this;
  return au::MidiEventBlock([self](int64_t time, uint8_t cable, size_t length, const uint8_t* bytes) {
    self->scheduleMidi(time, cable, length, bytes);
  });
}

void SimUnit::scheduleMidi(int64_t time, uint8_t cable, size_t length, const uint8_t* bytes) {
  // Empty or null messages are neither logged nor queued.
  if (length == 0 || !bytes) return;
  {
    std::lock_guard g(logMutex_);
    // The shipped program plays these units for as long as it runs: keep only the latest.
    if (midiLog_.size() >= kMidiLogLimit) midiLog_.erase(midiLog_.begin(), midiLog_.begin() + kMidiLogLimit / 2);
    midiLog_.push_back({std::vector<uint8_t>(bytes, bytes + std::min<size_t>(length, 3)), time, cable,
                        allocated_.load()});
  }
  // The log keeps the message even when a full ring drops it for rendering.
  midi_->push(bytes, length);
}

std::vector<SimMidiMessage> SimUnit::receivedMidi() const {
  // Returns a copy, so callers read it without holding the lock.
  std::lock_guard g(logMutex_);
  return midiLog_;
}

std::shared_ptr<au::ParameterTree> SimUnit::parameterTree() {
  // With the knob off the unit has no tree, though the classic instance still reaches the same
  // parameters.
  return options_.hasParameterTree ? tree_ : nullptr;
}

au::ClassicInstance* SimUnit::classicInstance() { return options_.hasClassicInstance ? classic_.get() : nullptr; }

// Linear search; with duplicate addresses the first parameter wins.
std::shared_ptr<SimParameter> SimUnit::parameterAt(au::ParameterAddress address) const {
  for (const auto& p : parameters_)
    if (p->address() == address) return p;
  return nullptr;
}

std::shared_ptr<SimParameter> SimUnit::parameterNamed(const std::string& displayName) const {
  for (const auto& p : parameters_)
    if (p->displayName() == displayName) return p;
  return nullptr;
}

// State: the component's identity, the parameter values by address, and opaque bytes.
plist::Dictionary SimUnit::stateDictionary(size_t extraBytes) const {
  plist::Dictionary values;
  // Values come from current(), so saving state does not count as a read and leaves pending writes
  // pending.
  for (const auto& p : parameters_) values[std::to_string(p->address())] = double(p->current());
  plist::Dictionary state;
  state["type"] = int64_t(description_.type);
  state["subtype"] = int64_t(description_.subtype);
  state["manufacturer"] = int64_t(description_.manufacturer);
  state["version"] = int64_t(1);
  state["name"] = "Untitled";
  state["parameters"] = std::move(values);
  // The extra bytes are a fixed filler that only makes the state larger.
  if (extraBytes > 0) state["data"] = plist::Data(extraBytes, uint8_t(0x5A));
  return state;
}

void SimUnit::restoreState(const std::optional<plist::Dictionary>& state) {
  // A missing state, or the adoptsRestoredState knob off, leaves the unit untouched, as does a
  // state without a parameters dictionary.
  if (!state || !options_.adoptsRestoredState) return;
  auto it = state->find("parameters");
  if (it == state->end() || !it->second.is<plist::Dictionary>()) return;
  for (const auto& [key, value] : *it->second.get<plist::Dictionary>()) {
    au::ParameterAddress address = 0;
    try {
      // Keys are the decimal addresses that stateDictionary writes; keys that do not parse are
      // skipped, as are addresses the unit lacks.
      address = std::stoull(key);
    } catch (...) {
      continue;
    }
    auto p = parameterAt(address);
    if (!p) continue;
    // Real and integer values are taken and other kinds ignored; adopt sets the value at once and
    // cancels any pending late write.
    if (auto d = value.get<double>())
      p->adopt(float(*d));
    else if (auto i = value.get<int64_t>())
      p->adopt(float(*i));
  }
}

std::optional<plist::Dictionary> SimUnit::fullState() const { return stateDictionary(options_.fullStateExtraBytes); }

// Full state and document state restore through the same path.
void SimUnit::setFullState(const std::optional<plist::Dictionary>& state) { restoreState(state); }

std::optional<plist::Dictionary> SimUnit::fullStateForDocument() const {
  // Without documentStateExtraBytes the unit offers no document state.
  if (!options_.documentStateExtraBytes) return std::nullopt;
  return stateDictionary(*options_.documentStateExtraBytes);
}

void SimUnit::setFullStateForDocument(const std::optional<plist::Dictionary>& state) { restoreState(state); }

void SimUnit::requestViewController(au::EditorViewCompletion completion) {
  if (!completion) return;
  // Units without an editor still call the completion, with null.
  if (!options_.offersEditor) return completion(nullptr);
  // A generic editor of every parameter: one row of 36 points each, within 12-point margins.
  std::vector<std::shared_ptr<au::Parameter>> shown;
  if (auto tree = parameterTree()) shown = tree->allParameters();
  // The height is 24 points of margin plus 36 per row, with at least one row: three parameters
  // give 480 by 132, and none gives 480 by 60. The frame and preferred-size knobs override this.
  const au::ViewSize rows{480, 24 + 36.0 * double(std::max<size_t>(shown.size(), 1))};
  completion(std::make_shared<au::EditorView>(std::move(shown), options_.editorFrame.value_or(rows),
                                              options_.editorPreferredSize.value_or(rows)));
}

}  // namespace vorlane::platform::sim
