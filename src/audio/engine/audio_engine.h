#pragma once

// The audio engine of one device key: opens the HAL output unit on a device (or runs
// without one, offline), renders every live chain of that device in the device's
// real-time render callback, keeps per-channel peak meters and error counters, and
// changes its chains while it runs.
//
// Threads: start, stop, updateChains and the instance operations run on one thread
// at a time (the supervisor's queue, or the main thread in the diagnostics). The
// render cycle runs on the device's real-time thread (offline: on the caller's). The
// render cycle never allocates, frees, logs or waits; the only lock it takes is the
// render lock, for the copy of the live-list pointer. Every value it shares with
// other threads is an atomic.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "audio/devices/audio_devices.h"
#include "audio/engine/mix_kernels.h"
#include "audio/plugins/plugin_host.h"
#include "audio/sounds/plugin_state_files.h"
#include "model/config.h"
#include "model/resolved_chain.h"
#include "platform/au/audio_unit.h"
#include "platform/audio/buffer_list_storage.h"
#include "platform/audio/hardware.h"
#include "platform/clock.h"
#include "platform/dispatch.h"

namespace vorlane {

namespace platform {
class RenderLock;
}

// Made with std::make_shared: the overload listener holds the engine weakly.
class AudioEngine : public std::enable_shared_from_this<AudioEngine> {
 public:
  using OSStatus = platform::audio::OSStatus;

  // Failed (with a text), stopped or running. The engine itself sets only stopped
  // and running; readers test for running.
  class State {
   public:
    enum class Kind { failed, stopped, running };
    static State failed(std::string text) { return State(Kind::failed, std::move(text)); }
    static State stopped() { return State(Kind::stopped, {}); }
    static State running() { return State(Kind::running, {}); }
    Kind kind() const { return kind_; }
    bool isRunning() const { return kind_ == Kind::running; }
    // The failure text; empty for the other cases.
    const std::string& text() const { return text_; }
    bool operator==(const State&) const = default;

   private:
    State(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
    Kind kind_;
    std::string text_;
  };

  // Why a start failed; the text becomes the device's failed health.
  class EngineError : public std::runtime_error {
   public:
    enum class Kind { coreAudio, notFullDuplex, noHALComponent };
    static EngineError coreAudio(const std::string& label, OSStatus status);
    static EngineError notFullDuplex(const std::string& deviceName, bool needsInput);
    static EngineError noHALComponent();
    Kind kind() const { return kind_; }
    OSStatus status() const { return status_; }

   private:
    EngineError(Kind kind, const std::string& text, OSStatus status = 0)
        : std::runtime_error(text), kind_(kind), status_(status) {}
    Kind kind_;
    OSStatus status_;
  };

  // One device channel's largest magnitude since the last read; raised by the render
  // cycle with a compare-and-swap, drained by readers with one exchange.
  struct PeakArray {
    explicit PeakArray(size_t n) : count(n), values(new std::atomic<float>[n]) {
      for (size_t i = 0; i < n; ++i) values[i].store(0, std::memory_order_relaxed);
    }
    size_t count;
    std::unique_ptr<std::atomic<float>[]> values;
  };

  // Levels in dBFS since the previous read, one per device input and output channel.
  struct Meters {
    std::vector<float> input;
    std::vector<float> output;
    bool operator==(const Meters&) const = default;
  };

  // The running form of one resolved chain. A wire has no host; a plug-in chain
  // owns a loaded host with its scratch buffers, or keeps the empty host and its
  // load failure and renders silence.
  class LiveChain {
   public:
    // The chain as resolved against the engine's device. Read on the engine's
    // control thread; the record is replaced (never changed) by an update.
    const ResolvedChain& resolved() const { return *record_.load(std::memory_order_acquire); }
    const std::shared_ptr<PluginHost>& host() const { return host_; }
    const std::optional<std::string>& loadFailure() const { return loadFailure_; }
    // The output channel count the plug-in was loaded with; 0 for a wire.
    int channels() const { return channels_; }
    // Linear gain; the supervisor changes it in place, the render cycle loads it once per cycle.
    std::atomic<float> gain{1};

    bool isWire() const { return !host_; }
    bool hasRenderBlock() const { return renderBlock_.has_value(); }

   private:
    friend class AudioEngine;
    // Published with release, loaded with acquire: the render cycle dereferences it.
    std::atomic<const ResolvedChain*> record_{nullptr};
    std::unique_ptr<const ResolvedChain> ownedRecord_;
    std::shared_ptr<PluginHost> host_;
    std::shared_ptr<PluginStateFiles> stateFiles_;
    std::optional<std::string> loadFailure_;
    int channels_ = 0;
    std::optional<platform::au::RenderBlock> renderBlock_;
    std::unique_ptr<platform::au::OwnedBufferList> outputScratch_;
    std::unique_ptr<platform::au::OwnedBufferList> inputScratch_;
    std::optional<platform::au::PullInputBlock> pullBlock_;
  };
  using LiveChains = std::vector<std::shared_ptr<LiveChain>>;

  // Where the engine finds its hardware, device list, time and plug-ins.
  struct Environment {
    platform::audio::AudioHardware* hardware = &platform::audio::AudioHardware::system();
    AudioDevices* devices = nullptr;  // none: AudioDevices::shared()
    platform::Clock* clock = &platform::Clock::system();
    PluginHost::Environment plugins{};
    // Where restored sounds are checked for adoption.
    std::shared_ptr<platform::DispatchQueue> stateCheckQueue = platform::DispatchQueue::main();
  };

  // The largest render cycle: every plug-in's maximum, the output unit's maximum
  // frames per slice and the capacity of every scratch and input buffer. Longer
  // cycles are rendered in slices of this size.
  static constexpr uint32_t kMaxFrames = 4096;
  static constexpr platform::Duration kRetireDeadline = std::chrono::milliseconds(250);
  static constexpr platform::Duration kRetirePoll = std::chrono::milliseconds(2);

  AudioEngine() : AudioEngine(Environment{}) {}
  explicit AudioEngine(Environment environment);
  ~AudioEngine();
  AudioEngine(const AudioEngine&) = delete;
  AudioEngine& operator=(const AudioEngine&) = delete;

  // "'!dev'" for a status whose four bytes are printable, else the decimal number.
  static std::string osStatusText(OSStatus status);

  // --- bring-up and teardown ---
  // Opens the output unit on `device` and renders the chains of `key`; always stops
  // first. With `probe` no chain runs and the device input is metered only.
  void start(const DeviceInfo& device, const std::string& key, const Config& config, int inputOffset = 0,
             int outputOffset = 0, std::optional<int> inputCount = std::nullopt,
             std::optional<int> outputCount = std::nullopt, bool probe = false);
  // Whether these chains need the device's input pulled: some audio chain takes an
  // input channel. A start decides this once; an update never changes it.
  static bool needsInput(const std::vector<ResolvedChain>& chains);
  // The first of `chains` that takes audio in, if any.
  static const ResolvedChain* chainNeedingInput(const std::vector<ResolvedChain>& chains);
  // Stops and releases everything; safe on a stopped engine.
  void stop();
  void installOverloadListener(platform::audio::ObjectID device);
  void removeOverloadListener();
  void allocateBuffers(int inputChannels, int outputChannels);
  void releaseBuffers();
  // The callback registered on the output unit, with the engine as context.
  static OSStatus renderCallback(void* context, platform::audio::RenderFlags* flags,
                                 const platform::audio::TimeStamp* time, uint32_t bus, uint32_t frames,
                                 platform::audio::BufferList* io);

  // --- live chains ---
  LiveChains buildLiveChains(const std::vector<ResolvedChain>& chains, double sampleRate);
  // One render cycle into the device's output list (one mono buffer per channel).
  OSStatus render(platform::audio::RenderFlags* flags, const platform::audio::TimeStamp& time, uint32_t frames,
                  platform::audio::BufferList& output);
  // Keeps, builds and retires chains of a running engine to match a new resolution.
  void updateChains(const std::vector<ResolvedChain>& chains, const std::map<std::string, std::string>& problems,
                    double sampleRate);
  void teardownLiveChains();

  // --- offline rendering and meters ---
  void startOffline(const DeviceInfo& device, const std::string& key, const Config& config);
  // The samples of one output channel over `cycles` cycles of `frames` frames, the
  // inputs fed from `generator` (absolute sample index → sample).
  std::vector<float> renderOffline(int cycles, uint32_t frames, int outputChannel,
                                   const std::function<float(uint64_t)>& generator);
  // dBFS of each peak (−120 for 0), resetting them; empty without peaks. Call with
  // `metersLock()` held.
  static std::vector<float> drainPeaks(PeakArray* peaks);

  // --- instance operations (every live plug-in instance) ---
  std::vector<std::string> setKey(const std::string& key);
  std::vector<std::string> setScale(const std::string& scale);
  std::vector<std::string> setCorrection(bool on);
  // The names of the chains the sound reached; their ids are appended to `reachedIds` when given.
  std::vector<std::string> applyPreset(const std::string& sound, const std::string& plugin,
                                       std::vector<std::string>* reachedIds = nullptr);

  // --- read by others ---
  const State& state() const { return state_; }
  const std::optional<DeviceInfo>& device() const { return device_; }
  // The live chains; the list is valid until the next start, update or stop.
  const LiveChains& live() const;
  const std::map<std::string, std::string>& configErrors() const { return configErrors_; }
  uint64_t renderCount() const { return renderCount_.load(std::memory_order_relaxed); }
  uint64_t inputDropouts() const { return inputDropouts_.load(std::memory_order_relaxed); }
  int32_t lastRenderError() const { return lastRenderError_.load(std::memory_order_relaxed); }
  uint64_t overloads() const { return overloads_.load(std::memory_order_relaxed); }
  // The supervisor's clear-warnings edit.
  void clearWarnings();
  uint32_t grantedBufferFrames() const { return grantedBufferFrames_; }
  int inputOffset() const { return inputOffset_; }
  int outputOffset() const { return outputOffset_; }
  bool inputEnabled() const { return inputEnabled_; }
  const std::map<std::string, std::string>& pluginPresets() const { return pluginPresets_; }
  // Guards the peak storage; hold it while draining the peaks below.
  std::mutex& metersLock() const { return metersLock_; }
  PeakArray* inputPeaks() const { return inputPeaks_.get(); }
  PeakArray* outputPeaks() const { return outputPeaks_.get(); }
  // The storage of offline input (none until allocated or when input is off); a
  // device's input is lent by its output unit each cycle.
  const platform::audio::BufferListStorage* inputBuffers() const { return inputABL_.get(); }
  // Retired chains whose teardown waits for the render thread to leave their list.
  size_t pendingRetirements() const { return retirements_.size(); }

 private:
  // Applies `apply` to every live plug-in that has the key parameters; one line per chain it reached.
  std::vector<std::string> onKeyCapableChains(const std::function<std::optional<std::string>(PluginHost&)>& apply);
  // The render cycle's flat form of a live list: which device input goes, times which
  // gain, to which device output, in list order. Made with the list, off the render
  // thread, so a cycle follows no chain's record.
  struct RenderPlan {
    // `from`: a device input (wires) or the plug-in's output scratch channel; `to`: a
    // device output.
    using Route = mix::Route;
    // A run of wire routes, or one loaded plug-in chain: its scratch inputs fed from
    // `inputs` (a device input per scratch channel, −1 for none) and its routes out.
    struct Step {
      LiveChain* plugin = nullptr;
      bool pulls = false;
      uint32_t firstRoute = 0, routeCount = 0;
      uint32_t firstInput = 0, inputCount = 0;
    };
    std::vector<Route> routes;
    std::vector<int32_t> inputs;
    std::vector<Step> steps;
    // One past the highest device input and output a wire route names: a slice whose
    // lists and marks cover them hands whole runs of wires to the mix kernel.
    uint32_t wireInputs = 0, wireOutputs = 0;
  };
  struct LiveList {
    LiveChains chains;
    RenderPlan plan;
    uint64_t generation = 0;
  };
  // What a render slice has done to one device channel so far (see mix::Marks; the
  // count has 64 bits: it never comes round). An output whose peak is `kRescan` was
  // added to over part of its samples only: its peak is measured at the slice's end.
  struct ChannelMark {
    uint64_t slice = 0;
    float peak = 0;
  };
  static constexpr float kRescan = -1;
  // The marks of a list of device channels, stored as mix::Marks reads them.
  class ChannelMarks {
   public:
    void assign(size_t count, ChannelMark mark) {
      slices_.assign(count, mark.slice);
      peaks_.assign(count, mark.peak);
    }
    void clear() {
      slices_.clear();
      peaks_.clear();
    }
    size_t size() const { return slices_.size(); }
    void set(uint32_t i, ChannelMark mark) {
      slices_[i] = mark.slice;
      peaks_[i] = mark.peak;
    }
    ChannelMark operator[](uint32_t i) const { return {slices_[i], peaks_[i]}; }
    mix::Marks view() { return {slices_.data(), peaks_.data()}; }
    const float* peaks() const { return peaks_.data(); }

   private:
    std::vector<uint64_t> slices_;
    std::vector<float> peaks_;
  };
  // What an update replaced: freed once no render cycle can still reach it.
  struct Retirement {
    uint64_t generation;  // the first list generation that no longer reaches it
    std::shared_ptr<const LiveList> list;
    LiveChains chains;
    std::vector<std::unique_ptr<const ResolvedChain>> records;
  };
  static constexpr uint64_t kIdle = ~uint64_t(0);

  std::shared_ptr<LiveChain> buildLiveChain(const ResolvedChain& chain, double sampleRate);
  static RenderPlan planFor(const LiveChains& chains);
  static void teardownChain(LiveChain& chain);
  void installLive(LiveChains chains);
  bool renderLeft(uint64_t generation) const;
  void freeRetirements(bool all);
  AudioDevices& devices();
  void logChains() const;
  [[noreturn]] void failCoreAudio(const std::string& label, OSStatus status);

  // The render cycle's steps (real-time). `in`: this cycle's device input, none
  // when it has none.
  const platform::audio::BufferList* pullDeviceInput(platform::audio::RenderFlags* flags,
                                                     const platform::audio::TimeStamp& time, uint32_t frames);
  void renderSlice(const LiveList& list, const platform::audio::TimeStamp& time, uint32_t offset, uint32_t frames,
                   const platform::audio::BufferList* in, platform::audio::BufferList& out);
  // Starts a slice: every mark reads as untouched.
  void beginSlice(const platform::audio::BufferList& out);
  // A run of wire routes; `whole`: the lists and marks cover every channel they name.
  void mixWires(const RenderPlan::Route* route, const RenderPlan::Route* end, const platform::audio::BufferList& in,
                uint32_t frames, platform::audio::BufferList& out, bool whole);
  // One wire route, checked against the lists and the buffers' lengths.
  void mixWire(const RenderPlan::Route& route, float gain, const platform::audio::BufferList& in, uint32_t frames,
               platform::audio::BufferList& out);
  static OSStatus pullInput(platform::au::OwnedBufferList* source, uint32_t frames,
                            platform::au::AudioBufferList& into);
  // The largest |input| read of a route out of a device channel.
  void noteInputRead(int32_t channel, uint32_t read, uint32_t usable, float peak);
  // Writes `source` × `gain` into device output `to`: the slice's first writer of a
  // channel stores (and zeroes what it does not cover), later writers add.
  struct OutputWrite {
    uint32_t frames = 0;  // read from the source
    float readPeak = 0;   // their largest magnitude
  };
  OutputWrite writeOutput(const float* source, uint32_t count, float gain, int32_t to, uint32_t frames,
                          platform::audio::BufferList& out);
  void finishSlice(const platform::audio::BufferList* in, uint32_t frames, platform::audio::BufferList& out);

  // The unit, the buffers, the peak storage, `inputEnabled_` and `syntheticInput_`
  // change only while nothing renders (before the unit starts, after it stops, or
  // between offline cycles); the render cycle reads them as constants.
  Environment env_;
  std::unique_ptr<platform::audio::OutputUnit> unit_;
  std::unique_ptr<platform::audio::BufferListStorage> inputABL_;
  std::unique_ptr<PeakArray> inputPeaks_;
  std::unique_ptr<PeakArray> outputPeaks_;
  std::shared_ptr<const LiveList> live_;  // the control thread's reference
  std::atomic<uint64_t> renderCount_{0};
  std::atomic<int32_t> lastRenderError_{0};
  std::atomic<uint64_t> inputDropouts_{0};
  uint32_t grantedBufferFrames_ = 0;
  std::atomic<uint64_t> overloads_{0};
  std::optional<platform::audio::ListenerID> overloadListener_;
  std::optional<platform::audio::ObjectID> overloadDevice_;
  std::shared_ptr<platform::DispatchQueue> overloadQueue_;
  std::unique_ptr<platform::RenderLock> renderLock_;
  State state_ = State::stopped();
  std::optional<DeviceInfo> device_;
  bool inputEnabled_ = false;
  std::map<std::string, std::string> configErrors_;
  int inputOffset_ = 0;
  int outputOffset_ = 0;
  std::map<std::string, std::string> pluginPresets_;
  // Offline rendering's input: fills the input list for a number of frames.
  std::function<void(platform::audio::BufferList&, uint32_t)> syntheticInput_;
  mutable std::mutex metersLock_;

  // Render side of the live list: guarded by the render lock.
  const LiveList* renderList_ = nullptr;
  // The generation of the list the render cycle is using, or kIdle between cycles:
  // the proof that it has left an older list.
  std::atomic<uint64_t> renderGeneration_{kIdle};
  uint64_t nextGeneration_ = 1;
  std::vector<Retirement> retirements_;
  // The list the device input is pulled into: one buffer per device input channel,
  // without data, so the unit lends its own buffers (no copy). Made with the buffers.
  std::vector<platform::audio::AudioBuffer> pulledBuffers_;
  platform::audio::BufferList pulled_;
  // A view of the device output for cycles rendered in slices; one entry per
  // device output channel, made with the buffers.
  std::vector<platform::audio::AudioBuffer> sliceBuffers_;
  // The render thread's own record of a slice, one mark per device channel; made
  // with the buffers. `kernels_` are the mix loops for this processor.
  ChannelMarks inputMarks_;
  ChannelMarks outputMarks_;
  uint32_t trackedOutputs_ = 0;  // outputs of the slice being rendered that have a mark
  uint64_t slice_ = 0;           // the number of the slice being rendered, from 1
  // Of the slice being rendered: inputs read whole and outputs written (each counted
  // once), and adds that left an output's peak to be measured at the slice's end.
  uint32_t inputsRead_ = 0, outputsWritten_ = 0, partialAdds_ = 0;
  const mix::Kernels* kernels_ = &mix::best();
};

}  // namespace vorlane
