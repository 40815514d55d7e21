/*
 * Runs a simulated device's I/O cycles. Each cycle generates per-channel input, interleaves it
 * into stream buffers for the started I/O procedures, and sums their output into a channel-major
 * mix. Output units are handed the mix, and the mix goes to the output captures. A device either
 * runs on its own thread, started and stopped by syncThread from wantRunning_ and present, or,
 * when manual, only when runCyclesLocked is called. cycleMutex guards cycles and client lists,
 * channelsMutex_ guards the channel vectors for readers on other threads, and relayoutLocked marks
 * buffers for rebuilding before the next cycle.
 */
#include "platform/sim/device_runtime.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "platform/sim/machine_output_unit.h"

namespace vorlane::platform::sim {
namespace {
// The device whose cycle the current thread is running, if any.
thread_local const SimDevice* currentCycle = nullptr;

// Restores the previous device rather than null, so a cycle entered inside another restores the
// outer device on exit.
struct CycleScope {
  explicit CycleScope(const SimDevice* d) : previous(currentCycle) { currentCycle = d; }
  ~CycleScope() { currentCycle = previous; }
  const SimDevice* previous;
};

uint64_t steadyNanos() {
  return uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(
                      std::chrono::steady_clock::now().time_since_epoch())
                      .count());
}
}  // namespace

// A device is an aggregate exactly when it is given sub-devices. The cycle size is clamped to
// 1..kMaxCycleFrames, so a setup size of 0 runs 1-frame cycles.
SimDevice::SimDevice(audio::ObjectID deviceID, DeviceSetup s, bool manual,
                     std::vector<std::shared_ptr<SignalSource>> inputs,
                     std::vector<std::shared_ptr<OutputCapture>> outputs, std::vector<std::shared_ptr<SimDevice>> subs)
    : id(deviceID),
      isAggregate(!subs.empty()),
      setup(std::move(s)),
      manual_(manual),
      subs_(std::move(subs)),
      rate_(setup.sampleRate),
      frames_(std::min(std::max<uint32_t>(setup.bufferFrames, 1), kMaxCycleFrames)),
      inStreams_(setup.inputStreams),
      outStreams_(setup.outputStreams),
      inputs_(std::move(inputs)),
      outputs_(std::move(outputs)) {
  alive = setup.alive;
}

SimDevice::~SimDevice() {
  // Clearing both flags makes syncThread stop the thread. The final join catches a thread that was
  // left running because the stop came from its own cycle.
  wantRunning_ = false;
  present = false;
  syncThread();
  std::lock_guard ctl(controlMutex_);
  if (thread_.joinable()) thread_.join();
}

bool SimDevice::isAlive() const {
  if (!present || !alive) return false;
  // Recursive, so nested aggregates need every device at every depth present and alive.
  return std::all_of(subs_.begin(), subs_.end(), [](const auto& d) { return d->isAlive(); });
}

std::shared_ptr<SignalSource> SimDevice::input(uint32_t channel) const {
  std::lock_guard g(channelsMutex_);
  // An out-of-range channel gives null.
  return channel < inputs_.size() ? inputs_[channel] : nullptr;
}
std::shared_ptr<OutputCapture> SimDevice::output(uint32_t channel) const {
  std::lock_guard g(channelsMutex_);
  return channel < outputs_.size() ? outputs_[channel] : nullptr;
}
uint32_t SimDevice::inputChannels() const {
  std::lock_guard g(channelsMutex_);
  return uint32_t(inputs_.size());
}
uint32_t SimDevice::outputChannels() const {
  std::lock_guard g(channelsMutex_);
  return uint32_t(outputs_.size());
}

// The caller holds cycleMutex. The rate is always taken. Channel vectors change only when the
// stream lists differ. Existing sources and captures are kept for channels that remain, so 2 to 3
// inputs keeps the first two and adds one, and extra channels are dropped by resize.
void SimDevice::relayoutLocked(const DeviceSetup& s) {
  rate_ = s.sampleRate;
  if (s.inputStreams == inStreams_ && s.outputStreams == outStreams_) return;
  inStreams_ = s.inputStreams;
  outStreams_ = s.outputStreams;
  std::lock_guard g(channelsMutex_);
  inputs_.resize(s.inputChannels());
  for (auto& in : inputs_)
    if (!in) in = std::make_shared<SignalSource>();
  outputs_.resize(s.outputChannels());
  for (auto& out : outputs_)
    if (!out) out = std::make_shared<OutputCapture>(s.captureFrames);
  // Makes the next runCyclesLocked rebuild its buffers for the new layout.
  buffersReady_ = false;
}

bool SimDevice::hasStartedClientLocked() const {
  // Any attached output unit counts as a started client.
  return !units.empty() || std::any_of(procs.begin(), procs.end(), [](const Proc& p) { return p.started; });
}

bool SimDevice::inCycle() const { return currentCycle == this; }

const float* SimDevice::cycleInput(uint32_t channel) const {
  return channel < perChannelIn_.list().size() ? perChannelIn_.list()[channel].samples() : nullptr;
}

// Buffers are sized for kMaxCycleFrames, so a buffer-size change needs no reallocation. mix_ holds
// channel c at offset c × kMaxCycleFrames.
void SimDevice::ensureBuffersLocked() {
  if (buffersReady_) return;
  const uint32_t ins = uint32_t(inputs_.size()), outs = uint32_t(outputs_.size());
  perChannelIn_ = audio::BufferListStorage(ins, 1, kMaxCycleFrames);
  interleavedIn_ = audio::BufferListStorage(inStreams_, kMaxCycleFrames);
  interleavedOut_ = audio::BufferListStorage(outStreams_, kMaxCycleFrames);
  mix_.assign(size_t(outs) * kMaxCycleFrames, 0.0f);
  buffersReady_ = true;
}

void SimDevice::runCyclesLocked(int n) {
  // An absent device runs nothing, and its sample time does not advance.
  if (!present) return;
  ensureBuffersLocked();
  for (int i = 0; i < n; ++i) runCycleLocked();
}

// One I/O cycle: generate the inputs, call the clients, capture what they played.
// Storage is made beforehand, so a cycle does not allocate.
void SimDevice::runCycleLocked() {
  // Clamped again because frames_ can change after construction.
  const uint32_t frames = std::min(frames_.load(), kMaxCycleFrames);
  const double rate = rate_.load();
  cycleFrames_ = frames;
  const uint32_t ins = uint32_t(inputs_.size()), outs = uint32_t(outputs_.size());

  // Each blocked cycle uses up one count and sleeps blockNanos before doing its work.
  if (blockCycles.load() > 0) {
    blockCycles.fetch_sub(1);
    std::this_thread::sleep_for(std::chrono::nanoseconds(blockNanos.load()));
  }

  // Inputs are generated and the mix cleared every cycle, whether or not clients are called.
  for (uint32_t c = 0; c < ins; ++c) inputs_[c]->generate(perChannelIn_.list()[c].samples(), frames, 1, rate);
  std::fill(mix_.begin(), mix_.end(), 0.0f);

  // A stalled or dead device still writes its cleared mix and advances its sample time.
  const bool callClients = !stalled && isAlive();
  if (callClients) {
    const audio::TimeStamp now{sampleTime_, steadyNanos()};
    if (std::any_of(procs.begin(), procs.end(), [](const Proc& p) { return p.started; })) {
      // Interleave the inputs per stream; zero the outputs.
      uint32_t ch = 0;
      // ch counts channels across streams in order. With streams {2,1}, stream 0 interleaves
      // channels 0 and 1, and stream 1 carries channel 2.
      for (auto& buf : interleavedIn_.list()) {
        for (uint32_t k = 0; k < buf.channels; ++k, ++ch)
          for (uint32_t f = 0; f < frames; ++f) buf.samples()[f * buf.channels + k] = cycleInput(ch)[f];
      }
      interleavedIn_.setFrames(frames);
      interleavedOut_.setFrames(frames);
      for (auto& buf : interleavedOut_.list()) std::memset(buf.data, 0, buf.byteSize);
      CycleScope scope(this);
      for (auto& p : procs)
        if (p.started) p.proc(now, interleavedIn_.list(), now, interleavedOut_.list(), now);
      ch = 0;
      // Output channels beyond the number of captures are not mixed.
      for (auto& buf : interleavedOut_.list()) {
        for (uint32_t k = 0; k < buf.channels; ++k, ++ch)
          for (uint32_t f = 0; f < frames && ch < outs; ++f)
            mix_[size_t(ch) * kMaxCycleFrames + f] += buf.samples()[f * buf.channels + k];
      }
    }
    // Units are called even when no proc is started, each inside its own cycle scope.
    for (SimOutputUnit* unit : units) {
      CycleScope scope(this);
      unit->renderCycle(now, frames, mix_.data(), outs, kMaxCycleFrames);
    }
  }

  for (uint32_t c = 0; c < outs; ++c) outputs_[c]->write(&mix_[size_t(c) * kMaxCycleFrames], frames, 1);
  sampleTime_ += frames;
  cycles.fetch_add(1);
}

// Manual devices never get a thread. A running thread that is not stopping is kept. A stop request
// made from the thread's own cycle is cancelled if the device is wanted again.
void SimDevice::syncThread() {
  if (manual_) return;
  std::lock_guard ctl(controlMutex_);
  const bool want = wantRunning_ && present;
  const bool onThread = thread_.joinable() && thread_.get_id() == std::this_thread::get_id();
  if (want) {
    std::unique_lock t(threadMutex_);
    if (thread_.joinable() && (!stopFlag_ || onThread)) {
      stopFlag_ = false;  // still running (or asked to stop from its own cycle): keep it
      return;
    }
    t.unlock();
    // A thread told to stop is joined before a replacement starts, so at most one thread runs the
    // device.
    if (thread_.joinable()) thread_.join();
    stopFlag_ = false;
    thread_ = std::thread([this] { threadMain(); });
  } else if (thread_.joinable()) {
    {
      std::lock_guard t(threadMutex_);
      stopFlag_ = true;
    }
    threadCv_.notify_all();
    // From its own thread the join is skipped. The loop sees stopFlag_ and ends, and the
    // destructor joins it later.
    if (!onThread) thread_.join();  // from its own cycle it ends after this cycle
  }
}

// Cycles are paced against steady-clock deadlines of frames / rate. For example, 512 frames at
// 48000 Hz is about 10.7 ms, and a zero rate falls back to 48000. threadMutex_ is released during
// a cycle so syncThread can set stopFlag_, and the wait ends early when it is set.
void SimDevice::threadMain() {
  using Clock = std::chrono::steady_clock;
  auto next = Clock::now();
  std::unique_lock t(threadMutex_);
  while (!stopFlag_) {
    t.unlock();
    {
      std::lock_guard c(cycleMutex);
      runCyclesLocked(1);
    }
    const auto period = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(double(std::min(frames_.load(), kMaxCycleFrames)) /
                                      (rate_.load() > 0 ? rate_.load() : 48000.0)));
    next += period;
    const auto now = Clock::now();
    if (next + 4 * period < now) next = now;  // held up far behind: resume, don't burst
    t.lock();
    threadCv_.wait_until(t, next, [this] { return stopFlag_; });
  }
}

}  // namespace vorlane::platform::sim
