// Loading Curves AQ, feeding it through the offline graph on the main queue, polling
// its state, and unloading.

#include <algorithm>
#include <cmath>
#include <limits>

#include "curves/analyser/curves_analyser.h"
#include "curves/analyser/offline_graph.h"
#include "curves/feed/device_tap.h"
#include "curves/feed/file_feeder.h"
#include "curves/feed/sample_ring.h"
#include "platform/format.h"
#include "platform/log.h"
#include "platform/text.h"
#include "platform/url_text.h"

namespace vorlane {

namespace au = platform::au;

namespace {
double seconds(platform::Duration d) { return std::chrono::duration<double>(d).count(); }
}  // namespace

void CurvesAnalyser::load(Request request, uint64_t sequence) {
  {
    std::lock_guard g(lock_);
    // Drops a load queued for a request that cancel or a newer learn has superseded; otherwise it
    // would tear down the newer job's machinery.
    if (sequence_ != sequence) return;  // cancelled, or replaced by a newer learn
  }
  // Bumping the generation before teardown voids every pending afterDelay and completion from the
  // previous load, since each checks isCurrent against the value it captured.
  const uint64_t generation = ++generation_;
  teardown();
  activeSequence_ = sequence;
  // The completion may come on any thread; it only queues the rest on the main queue.
  std::weak_ptr<platform::DispatchQueue> queue = env_.mainQueue;
  env_.registry->instantiate(componentDescription(), [weak = weak_from_this(), queue, generation, request](
                                                         std::shared_ptr<au::AudioUnit> unit,
                                                         std::optional<au::Error> error) {
    auto main = queue.lock();
    if (!main) return;
    main->async([weak, generation, unit = std::move(unit), error = std::move(error), request] {
      if (auto self = weak.lock()) self->unitLoaded(generation, unit, error, request);
    });
  });
}

void CurvesAnalyser::unitLoaded(uint64_t generation, std::shared_ptr<au::AudioUnit> unit,
                                std::optional<au::Error> error, Request request) {
  if (!isCurrent(generation)) return;
  if (!unit) {
    fail("Curves AQ didn’t load: " + (error ? error->text : std::string("no unit")));
    return;
  }
  // Listening starts kStartDelay (2 s) later through afterDelay, so a cancel or new learn during
  // the wait keeps beginListening from running.
  afterDelay(kStartDelay, generation, [unit = std::move(unit), request](CurvesAnalyser& self) {
    self.beginListening(unit, request);
  });
}

void CurvesAnalyser::beginListening(std::shared_ptr<au::AudioUnit> unit, const Request& request) {
  auto ring = std::make_shared<SampleRing>();
  if (const auto* file = std::get_if<Request::File>(&request.source)) {
    auto feeder = FileFeeder::make(file->path, ring, clock_);
    if (!feeder) return fail("couldn’t read " + request.summary());
    sampleRate_ = FileFeeder::kSampleRate;
    file_ = std::move(feeder);
  } else {
    const auto& wanted = std::get<Request::Device>(request.source);
    const auto info = matchInputDevice(wanted);
    if (!info) return fail(platform::url::shownArgument(wanted.name) + " went away");
    // A device reporting no positive rate is taken as 48 kHz; a rate outside kSupportedRates, such
    // as 32000, fails the job.
    const double rate = info->sampleRate > 0 ? info->sampleRate : 48000;
    if (std::find(kSupportedRates.begin(), kSupportedRates.end(), rate) == kSupportedRates.end())
      return fail(info->name + " runs at " + platform::format("%.0f", std::trunc(rate)) +
                  " Hz; Curves AQ needs 44.1–96 kHz");
    sampleRate_ = rate;
    // A channel beyond the device's inputs reaches no buffer, so nothing is fed.
    const uint32_t channel =
        uint32_t(std::clamp<int64_t>(wanted.channel - 1, 0, std::numeric_limits<uint32_t>::max()));
    // Request channels are 1-based: channel 3 becomes index 2, and 0 or a negative number clamps
    // to index 0.
    auto tap = std::make_unique<DeviceTap>(*env_.hardware, info->id, channel, ring);
    if (auto e = tap->start()) return fail("couldn’t open " + info->name + ": " + *e);
    tap_ = std::move(tap);
  }
  ring_ = ring;
  const auto format = au::AudioFormat::standard(sampleRate_, 1);
  if (!format) return fail(platform::format("no format at %.1f Hz", sampleRate_));

  meter_.reset();
  // The pull calls renderSource through a raw this capture, so the graph must not outlive the
  // analyser; teardown stops and releases it.
  auto engine = std::make_unique<OfflineGraph>(unit, *format,
                                               [this](float* out, uint32_t frames) { renderSource(out, frames); });
  try {
    engine->start();
  } catch (const std::exception& e) {
    return fail(std::string("Curves AQ wouldn’t start: ") + e.what());
  }
  unit_ = std::move(unit);
  engine_ = std::move(engine);
  // renderClock_ and framesRendered_ pace rendering: each tick renders what wall time since this
  // instant calls for, minus what is already rendered.
  const platform::Instant now = clock_.now();
  renderClock_ = now;
  framesRendered_ = 0;
  lastActivity_ = now;

  // The mode toggle is written first, and the class is looked up in that mode's menu: Instrument
  // Menu for instrument, Mix Menu otherwise.
  const bool instrument = request.mode == Mode::instrument;
  setParameter("Instrument - Mix Toggle", instrument ? 1 : 0);
  const std::string menu = instrument ? "Instrument Menu" : "Mix Menu";
  const auto index = valueIndex(menu, request.className);
  if (!index) return fail("Curves AQ has no “" + request.className + "”");
  setParameter(menu, float(*index));
  // Learning is enabled 500 ms after mode and class are written; a cancel meanwhile voids it with
  // the generation.
  afterDelay(kLearnEnableDelay, generation_, [](CurvesAnalyser& self) { self.setParameter("Learn Enable AI", 1); });

  updateJob(activeSequence_, [](Job& job) { job.phase = Phase::listening; });
  timer_ = env_.mainQueue->scheduleTimer(kTickInterval, kTickInterval, platform::Duration::zero(),
                                         [weak = weak_from_this()] {
                                           if (auto self = weak.lock()) self->tick();
                                         });
}

void CurvesAnalyser::tick() {
  if (!engine_ || !renderClock_) return;
  const platform::Instant now = clock_.now();
  if (file_) file_->pump(now);

  const double elapsed = seconds(now - *renderClock_);
  // At 48 kHz after 0.5 s, 24000 frames are due; with 20480 rendered, 3520 are owed, so
  // floor(3520/512) = 6 blocks run, at most 64.
  const double due = elapsed * sampleRate_ - framesRendered_;
  if (due >= kBlockFrames) {
    const int blocks = int(std::min<double>(std::floor(due / kBlockFrames), kMaxBlocksPerTick));
    for (int i = 0; i < blocks; ++i) {
      au::OSStatus status = au::kNoErr;
      try {
        status = engine_->render(kBlockFrames);
      } catch (const std::exception&) {
        // A throwing or failing block ends this tick uncounted; the next tick retries with the
        // larger backlog.
        break;
      }
      if (status != au::kNoErr) break;
      framesRendered_ += kBlockFrames;
    }
    // A stalled main thread never leads to a long burst: the backlog is dropped.
    if (due > kSkipAheadFrames) framesRendered_ = elapsed * sampleRate_;
  }

  const Job copy = job();
  if (copy.sequence == activeSequence_ && copy.phase == Phase::listening) {
    std::optional<double> level;
    if (meter_.n >= 1) {
      // RMS since the last tick, floored at 1e-7 so silence gives a finite -140 dBFS; an RMS of
      // 0.1 reads -20 dBFS.
      const double rms = std::sqrt(meter_.sum / double(meter_.n));
      level = 20 * std::log10(std::max(rms, 0.0000001));
      meter_.reset();
    }
    const double heard = framesRendered_ / sampleRate_;
    updateJob(activeSequence_, [&](Job& job) {
      job.heardSeconds = heard;
      if (level && std::isfinite(*level)) job.levelDbfs = level;
    });
    // The unit's full state is read at most once per kPollInterval (1 s).
    if (!lastPoll_ || now - *lastPoll_ >= kPollInterval) {
      lastPoll_ = now;
      poll();
    }
  } else if (now - lastActivity_ > kIdleUnload) {
    Log::engine().notice("curves: idle, unloading");
    teardown();
    updateJob(activeSequence_, [](Job& job) {
      if (job.phase != Phase::failed) job.phase = Phase::idle;
      job.result.reset();
      job.pick.reset();
    });
  }
}

void CurvesAnalyser::poll() {
  const Job copy = job();
  if (copy.sequence != activeSequence_ || !copy.startedMonotonic) return;
  const auto text = readState();
  // The substring is a cheap gate; text that has it but fails to parse counts as not yet learned
  // and falls through to the give-up check.
  if (text && text->find("TagName=\"Learn Result") != std::string::npos) {
    if (auto state = CurvesState::parse(*text)) {
      // Only the source stops; the unit stays loaded until idle unload, whose countdown restarts
      // here.
      stopTap();
      file_.reset();
      lastActivity_ = clock_.now();
      const long targets = long(state->suggestions.size());
      const double now = clock_.unixTime();
      updateJob(activeSequence_, [&](Job& job) { job.finish(std::move(*state), now); });
      Log::engine().notice("curves: learned, %ld targets", targets);
      return;
    }
  }
  // The 75 s give-up counts from acceptance, loading and start delay included; no level, or one
  // below -60 dBFS, is reported as silence.
  if (clock_.now() - *copy.startedMonotonic > kGiveUp) {
    if (!copy.levelDbfs || *copy.levelDbfs < kSilentBelowDbfs)
      fail("nothing to learn from: the channel was silent");
    else
      fail("Curves AQ didn’t finish learning");
  }
}

void CurvesAnalyser::stopTap() {
  if (tap_) tap_->stop();
  tap_.reset();
}

bool CurvesAnalyser::isTapping() const { return tap_ && tap_->isRunning(); }

void CurvesAnalyser::teardown() {
  // The timer goes first so no later tick runs on cleared state, and the graph deallocates render
  // resources while the unit is still held.
  if (timer_) timer_->cancel();
  timer_.reset();
  stopTap();
  file_.reset();
  if (engine_) engine_->stop();
  engine_.reset();
  unit_.reset();
  ring_.reset();
  renderClock_.reset();
}

void CurvesAnalyser::renderSource(float* out, uint32_t frames) {
  // Whatever the ring cannot supply is zero-filled, and the meter counts those zeros, so a starved
  // or silent channel reads low.
  const size_t got = ring_ ? ring_->read(out, frames) : 0;
  std::fill(out + got, out + frames, 0.0f);
  meter_.add(out, frames);
}

std::optional<std::string> CurvesAnalyser::readState() const {
  if (!unit_) return std::nullopt;
  const auto state = unit_->fullStateForDocument();
  if (!state) return std::nullopt;
  const auto it = state->find("Waves_XPst");
  if (it == state->end()) return std::nullopt;
  const auto* bytes = it->second.get<platform::plist::Data>();
  if (!bytes) return std::nullopt;
  return decodeStateText(*bytes);
}

std::shared_ptr<au::Parameter> CurvesAnalyser::parameter(const std::string& displayName) const {
  if (!unit_) return nullptr;
  const auto tree = unit_->parameterTree();
  if (!tree) return nullptr;
  for (const auto& p : tree->allParameters())
    if (p && p->displayName() == displayName) return p;
  return nullptr;
}

void CurvesAnalyser::setParameter(const std::string& displayName, float value) {
  const auto p = parameter(displayName);
  if (!p) {
    Log::engine().error("curves: no parameter %{public}s", displayName);
    return;
  }
  // The classic call takes a 32-bit id; a wider address is written through the tree.
  auto* classic = unit_->classicInstance();
  // A unit without a classic instance, or an address above 32 bits, is written through the tree
  // instead.
  if (classic && p->address() <= std::numeric_limits<uint32_t>::max())
    classic->setParameter(uint32_t(p->address()), au::kScopeGlobal, 0, value, 0);
  else
    p->setValue(value);
}

std::optional<int> CurvesAnalyser::valueIndex(const std::string& displayName, const std::string& text) const {
  const auto p = parameter(displayName);
  // Only menus are searched: a max that is negative, NaN, or 200 and above gives none; each index
  // up to the floored max is compared as text, ignoring case.
  if (!p || !(p->maxValue() >= 0) || p->maxValue() >= 200) return std::nullopt;
  const int last = int(std::floor(p->maxValue()));
  for (int i = 0; i <= last; ++i)
    if (platform::text::equalLowercased(p->stringFromValue(float(i)), text)) return i;
  return std::nullopt;
}

}  // namespace vorlane
