/*
 * Implements a simulated device at run time: a physical device owns one generator and one capture
 * per channel, while an aggregate's channel lists are rebuilt from its sub-devices' by
 * bindChannelsLocked on construction, relayout and rebind. Cycle storage is made by
 * ensureBuffersLocked and rebuilt only after a layout change clears buffersReady_. A cycle calls
 * beginCycleLocked, then runClientsLocked, then endCycleLocked. In beginCycleLocked a physical
 * device generates input and clears its mix, while an aggregate collects pointers into its
 * sub-devices' buffers. runClientsLocked runs procs over interleaved copies and output units
 * straight into the mix, and endCycleLocked writes a physical device's mix to its captures and
 * advances every device's sample time. Two thread-locals record which device's cycle and which
 * cycle locks the current thread has, which output units consult.
 */
#include "platform/sim/audio/device_runtime.h"

#include <algorithm>
#include <cstring>

#include "platform/sim/audio/machine_output_unit.h"

namespace vorlane::platform::sim {
namespace {
// The device whose cycle the current thread is running, if any.
thread_local const SimDevice* currentCycle = nullptr;
// The devices whose cycle locks the current thread holds.
thread_local std::span<const std::shared_ptr<SimDevice>> heldLocks;

// Sets currentCycle for its lifetime and restores the value it found, so an early return clears
// the marker and an inner scope hands back the outer device.
struct CycleScope {
  explicit CycleScope(const SimDevice* d) : previous(currentCycle) { currentCycle = d; }
  ~CycleScope() { currentCycle = previous; }
  const SimDevice* previous;
};

// Runs in the initializer list while `subs` still holds the sub-devices, before subs_ takes them.
std::vector<std::string> uidsOf(const std::vector<std::shared_ptr<SimDevice>>& subs) {
  std::vector<std::string> uids;
  for (const auto& d : subs) uids.push_back(d->setup.uid);
  return uids;
}
}  // namespace

// Members initialise in declaration order, so isAggregate and subUIDs read `subs` before it is
// moved, and rate_ and the stream lists read `setup` after it is moved in; frames_ is clamped to
// [1, kMaxCycleFrames], e.g. 0 becomes 1 and 8192 becomes 4096.
SimDevice::SimDevice(audio::ObjectID deviceID, DeviceSetup s, std::vector<std::shared_ptr<SimDevice>> subs)
    : id(deviceID),
      isAggregate(!subs.empty()),
      subUIDs(uidsOf(subs)),
      setup(std::move(s)),
      subs_(std::move(subs)),
      rate_(setup.sampleRate),
      frames_(std::min(std::max<uint32_t>(setup.bufferFrames, 1), kMaxCycleFrames)),
      inStreams_(setup.inputStreams),
      outStreams_(setup.outputStreams) {
  alive = setup.alive;
  if (isAggregate) {
    // An aggregate owns no generators or captures: it holds its sub-devices' shared ones, so a
    // signal set on a sub-device's channel also feeds the aggregate.
    bindChannelsLocked();
  } else {
    inputs_.resize(setup.inputChannels());
    for (auto& in : inputs_) in = std::make_shared<SignalSource>();
    outputs_.resize(setup.outputChannels());
    for (auto& out : outputs_) out = std::make_shared<OutputCapture>(setup.captureFrames);
  }
}

// For an aggregate, recurses into each sub-device while holding this device's channelsMutex_.
bool SimDevice::isAlive() const {
  if (!present || !alive) return false;
  if (!isAggregate) return true;
  std::lock_guard g(channelsMutex_);
  return std::all_of(subs_.begin(), subs_.end(), [](const auto& d) { return d->isAlive(); });
}

// A stalled sub-device makes the aggregate skip its clients in runClientsLocked.
bool SimDevice::isStalled() const {
  if (faults.stalled) return true;
  if (!isAggregate) return false;
  std::lock_guard g(channelsMutex_);
  return std::any_of(subs_.begin(), subs_.end(), [](const auto& d) { return d->isStalled(); });
}

// Compares by object, so a sub-device with the same UID that is not the bound object does not
// count.
bool SimDevice::contains(const SimDevice& device) const {
  std::lock_guard g(channelsMutex_);
  return std::any_of(subs_.begin(), subs_.end(), [&](const auto& d) { return d.get() == &device; });
}

// Returns a copy made under the lock, so the caller may iterate while rebindLocked swaps a slot.
std::vector<std::shared_ptr<SimDevice>> SimDevice::subs() const {
  std::lock_guard g(channelsMutex_);
  return subs_;
}

std::shared_ptr<SignalSource> SimDevice::input(uint32_t channel) const {
  std::lock_guard g(channelsMutex_);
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

// Gathers the sub-devices' channels in sub-device order before taking this device's lock, since
// input() and output() take each sub-device's own lock; e.g. sub-devices with 2 and 32 inputs give
// channels 0–1 and 2–33.
void SimDevice::bindChannelsLocked() {
  std::vector<std::shared_ptr<SignalSource>> ins;
  std::vector<std::shared_ptr<OutputCapture>> outs;
  for (const auto& d : subs_) {
    for (uint32_t c = 0, n = d->inputChannels(); c < n; ++c) ins.push_back(d->input(c));
    for (uint32_t c = 0, n = d->outputChannels(); c < n; ++c) outs.push_back(d->output(c));
  }
  std::lock_guard g(channelsMutex_);
  // The swap publishes both lists at once; the old pointers are released when ins and outs die
  // after the guard.
  inputs_.swap(ins);
  outputs_.swap(outs);
}

// rate_ alone needs no new storage, since beginCycleLocked reads it each cycle.
void SimDevice::relayoutLocked(const DeviceSetup& s) {
  rate_ = s.sampleRate;
  if (isAggregate) {
    inStreams_ = s.inputStreams;
    outStreams_ = s.outputStreams;
    bindChannelsLocked();
    buffersReady_ = false;
    return;
  }
  // A physical device with unchanged streams keeps its generators, captures and storage.
  if (s.inputStreams == inStreams_ && s.outputStreams == outStreams_) return;
  inStreams_ = s.inputStreams;
  outStreams_ = s.outputStreams;
  std::lock_guard g(channelsMutex_);
  // Resizing keeps the sources and captures of surviving channels and fills only new slots, e.g.
  // {2} to {2, 2} keeps channels 0–1 and adds 2–3.
  inputs_.resize(s.inputChannels());
  for (auto& in : inputs_)
    if (!in) in = std::make_shared<SignalSource>();
  outputs_.resize(s.outputChannels());
  for (auto& out : outputs_)
    if (!out) out = std::make_shared<OutputCapture>(s.captureFrames);
  buffersReady_ = false;
}

// An out-of-range slot is ignored; bindChannelsLocked runs after the guard is released because it
// takes channelsMutex_ itself.
void SimDevice::rebindLocked(size_t slot, std::shared_ptr<SimDevice> sub) {
  {
    std::lock_guard g(channelsMutex_);
    if (slot >= subs_.size()) return;
    subs_[slot] = std::move(sub);
  }
  bindChannelsLocked();
  buffersReady_ = false;
}

// An output unit sits in `units` only between its start and stop, so any listed unit counts; a
// proc counts only when started.
bool SimDevice::hasStartedClientLocked() const {
  return !units.empty() || std::any_of(procs.begin(), procs.end(), [](const Proc& p) { return p.started; });
}

bool SimDevice::inCycle() const { return currentCycle == this; }

// The span set by HeldLocks does not own the devices, so the caller's list must outlive its
// HeldLocks.
bool SimDevice::lockedByThisThread() const {
  return std::any_of(heldLocks.begin(), heldLocks.end(), [&](const auto& d) { return d.get() == this; });
}

SimDevice::HeldLocks::HeldLocks(std::span<const std::shared_ptr<SimDevice>> devices) : previous_(heldLocks) {
  heldLocks = devices;
}
SimDevice::HeldLocks::~HeldLocks() { heldLocks = previous_; }

// Out-of-range channels, and an aggregate's channels whose sub-device is not in step, give
// nullptr.
const float* SimDevice::cycleInput(uint32_t channel) const {
  return channel < inPtr_.size() ? inPtr_[channel] : nullptr;
}

void SimDevice::ensureBuffersLocked() {
  if (buffersReady_) return;
  // The vectors change only under the cycle lock, which the caller holds.
  const uint32_t ins = uint32_t(inputs_.size()), outs = uint32_t(outputs_.size());
  // Storage is sized for kMaxCycleFrames, so any cycle up to that length runs without allocating.
  interleavedIn_ = audio::BufferListStorage(inStreams_, kMaxCycleFrames);
  interleavedOut_ = audio::BufferListStorage(outStreams_, kMaxCycleFrames);
  inPtr_.clear();
  outPtr_.clear();
  inPtr_.reserve(ins);
  outPtr_.reserve(outs);
  // An aggregate gets only interleaved storage; its inPtr_ and outPtr_ are refilled each cycle by
  // beginCycleLocked.
  if (!isAggregate) {
    perChannelIn_ = audio::BufferListStorage(ins, 1, kMaxCycleFrames);
    // One contiguous block with kMaxCycleFrames per channel, e.g. with 2 outputs channel 1 starts
    // at sample 4096.
    mix_.assign(size_t(outs) * kMaxCycleFrames, 0.0f);
    for (uint32_t c = 0; c < ins; ++c) inPtr_.push_back(perChannelIn_.list()[c].samples());
    for (uint32_t c = 0; c < outs; ++c) outPtr_.push_back(&mix_[size_t(c) * kMaxCycleFrames]);
  }
  buffersReady_ = true;
}

// `frames` must not exceed kMaxCycleFrames, the size of the storage.
void SimDevice::beginCycleLocked(uint32_t frames, std::span<const std::shared_ptr<SimDevice>> group) {
  ensureBuffersLocked();
  cycleFrames_ = frames;
  if (!isAggregate) {
    const double rate = rate_.load();
    for (uint32_t c = 0; c < inputs_.size(); ++c) inputs_[c]->generate(perChannelIn_.list()[c].samples(), frames, 1, rate);
    // Clients add into the mix, so its first `frames` samples start silent.
    for (float* out : outPtr_) std::fill_n(out, frames, 0.0f);
    return;
  }
  // An aggregate reads and plays the channels of its sub-devices in this very cycle;
  // a sub-device that does not run with it (gone, not yet grouped) lends nothing.
  inPtr_.clear();
  outPtr_.clear();
  allBound_ = true;
  for (const auto& sub : subs_) {
    // A sub-device counts only when present and the very same object is among the devices whose
    // locks are held.
    const bool inStep = sub->present && std::any_of(group.begin(), group.end(), [&](const auto& m) { return m == sub; });
    // One sub-device out of step makes runClientsLocked skip all of the aggregate's clients this
    // cycle.
    allBound_ = allBound_ && inStep;
    // These are the sub-device's own generated buffers, so its begin step must come first in the
    // cycle.
    for (uint32_t c = 0, n = sub->inputChannels(); c < n; ++c) inPtr_.push_back(inStep ? sub->cycleInput(c) : nullptr);
    for (uint32_t c = 0, n = sub->outputChannels(); c < n; ++c)
      outPtr_.push_back(inStep && c < sub->outPtr_.size() ? sub->outPtr_[c] : nullptr);
  }
}

void SimDevice::runClientsLocked(const audio::TimeStamp& stamp) {
  // A skipped device still reaches endCycleLocked, so a physical device then plays the silent mix.
  if (!present || isStalled() || !isAlive() || (isAggregate && !allBound_)) return;
  const uint32_t frames = cycleFrames_;
  // The device's own sample time, paired with the caller's host time.
  const audio::TimeStamp now{sampleTime_, stamp.hostTime};
  CycleScope scope(this);
  if (std::any_of(procs.begin(), procs.end(), [](const Proc& p) { return p.started; })) {
    // Interleave the inputs per stream; zero the outputs.
    uint32_t ch = 0;
    // Channels run on across streams, e.g. with streams {2, 2} stream 1 holds channels 2 and 3;
    // frame f of channel k sits at f × channels + k, and a missing input reads as zero.
    for (auto& buf : interleavedIn_.list()) {
      for (uint32_t k = 0; k < buf.channels; ++k, ++ch) {
        const float* in = cycleInput(ch);
        for (uint32_t f = 0; f < frames; ++f) buf.samples()[f * buf.channels + k] = in ? in[f] : 0.0f;
      }
    }
    interleavedIn_.setFrames(frames);
    interleavedOut_.setFrames(frames);
    // Zeroed so a proc that writes nothing adds nothing to the mix.
    for (auto& buf : interleavedOut_.list()) std::memset(buf.data, 0, buf.byteSize);
    for (auto& p : procs)
      if (p.started) p.proc(now, interleavedIn_.list(), now, interleavedOut_.list(), now);
    ch = 0;
    // Channels without a mix pointer are dropped.
    for (auto& buf : interleavedOut_.list()) {
      for (uint32_t k = 0; k < buf.channels; ++k, ++ch) {
        float* mix = ch < outPtr_.size() ? outPtr_[ch] : nullptr;
        if (!mix) continue;
        for (uint32_t f = 0; f < frames; ++f) mix[f] += buf.samples()[f * buf.channels + k];
      }
    }
  }
  // Units render after the procs and add into the same mix; the pointer array may hold nullptr
  // entries.
  for (SimOutputUnit* unit : units) unit->renderCycle(now, frames, outPtr_.data(), uint32_t(outPtr_.size()));
}

void SimDevice::endCycleLocked() {
  // An aggregate's output already went into its sub-devices' mixes, which they write in their own
  // end step.
  if (!isAggregate)
    for (uint32_t c = 0; c < outputs_.size() && c < outPtr_.size(); ++c) outputs_[c]->write(outPtr_[c], cycleFrames_, 1);
  // Advances even when clients were skipped, so the device's sample time stays continuous.
  sampleTime_ += cycleFrames_;
  cycles.fetch_add(1);
}

// Each call uses up one blocked cycle: with blockCycles 2, two calls return blockNanos and the
// third returns 0.
int64_t SimDevice::takeHoldLocked() {
  if (faults.blockCycles.load() <= 0) return 0;
  faults.blockCycles.fetch_sub(1);
  return faults.blockNanos.load();
}

}  // namespace vorlane::platform::sim
