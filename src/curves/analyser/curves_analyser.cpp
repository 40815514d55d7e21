/*
 * Drives the analysis plug-in from the control side. learn and apply check their input on the
 * caller's thread, record the job under lock_ and post the real work to the main queue. Each learn
 * and cancel takes a new sequence; queued work checks it against the job's sequence or
 * activeSequence_ and drops itself once a newer request has taken over. reset raises generation_,
 * which afterDelay checks before running delayed work. status and apply read the job as a snapshot
 * copied under lock_.
 */
#include "curves/analyser/curves_analyser.h"

#include <unicode/unistr.h>

#include "audio/devices/device_lookup.h"
#include "curves/analyser/offline_graph.h"
#include "curves/feed/device_tap.h"
#include "curves/feed/file_feeder.h"
#include "curves/feed/sample_ring.h"
#include "platform/log.h"
#include "platform/url_text.h"

namespace vorlane {

namespace au = platform::au;

std::shared_ptr<CurvesAnalyser> CurvesAnalyser::create() { return create(Environment{}); }

std::shared_ptr<CurvesAnalyser> CurvesAnalyser::create(Environment environment) {
  // Built through make_shared, so weak_from_this works in the callbacks that learn, cancel and
  // apply post.
  return std::make_shared<CurvesAnalyser>(Token{}, std::move(environment));
}

CurvesAnalyser::CurvesAnalyser(Token, Environment environment)
    : env_(std::move(environment)), clock_(*env_.clock), lastActivity_(clock_.now()) {}

// Teardown runs on destruction as well as on reset and fail.
CurvesAnalyser::~CurvesAnalyser() { teardown(); }

const au::ComponentDescription& CurvesAnalyser::componentDescription() {
  // installed() searches the registry for components matching this description. It is built once.
  static const au::ComponentDescription description{au::kTypeMusicEffect, au::fourCC("IQCM"), au::fourCC("ksWV"), 0,
                                                    0};
  return description;
}

// Reported as "classes" in status.
const std::vector<std::string>& CurvesAnalyser::classNames() {
  static const std::vector<std::string> names{
      "Adaptive",         "Male Vocal",        "Male Dialogue",       "Female Vocal",       "Female Dialogue",
      "Choir",            "Vocal Effects",     "Piano",               "Electric Piano",     "Synth Lead",
      "Synth Pad",        "Marimba",           "Vibraphone",          "Xylophone",          "Acoustic Guitar",
      "Electric Guitar",  "Classical Guitar",  "Overdrive Guitar",    "Bass Guitar",        "Synth Bass",
      "Double Bass",      "Kick",              "Snare",               "Electronic Snare",   "Rimshot",
      "Hi Hat",           "Cymbals",           "Toms",                "Acoustic Drum Set",  "Electronic Drum Set",
      "Tambourine",       "Shaker",            "Clap",                "Cowbell",            "Bell",
      "Percussion",       "Violin",            "Viola",               "Cello",              "Strings (Ensemble)",
      "Trumpet",          "Trombone",          "French Horn",         "Tuba",               "Brass Section",
      "Flute",            "Clarinet",          "Oboe",                "Bassoon",            "Saxophone",
      "Woodwind (Ensemble)"};
  return names;
}

std::string CurvesAnalyser::decodeStateText(const std::vector<uint8_t>& bytes) {
  // Passing the bytes through an ICU string returns UTF-8 text built from the decoded state bytes.
  const auto unicode = icu::UnicodeString::fromUTF8(
      icu::StringPiece(reinterpret_cast<const char*>(bytes.data()), int32_t(bytes.size())));
  std::string out;
  unicode.toUTF8String(out);
  return out;
}

AudioDevices& CurvesAnalyser::devices() const { return env_.devices ? *env_.devices : AudioDevices::shared(); }

bool CurvesAnalyser::installed() const { return !env_.registry->componentsMatching(componentDescription()).empty(); }

std::optional<AudioDevices::Info> CurvesAnalyser::matchInputDevice(const Request::Device& wanted) const {
  const auto hasInputs = [](const AudioDevices::Info& info) { return info.inputChannels >= 1; };
  // A UID match counts only if that device has inputs. Otherwise the name lookup runs, limited to
  // devices with inputs, so a UID naming an output-only device falls through to the name.
  if (auto found = device_lookup::byUID(devices(), wanted.uid); found && hasInputs(*found)) return found;
  return device_lookup::byName(devices(), wanted.name, hasInputs);
}

bool CurvesAnalyser::updateJob(uint64_t sequence, const std::function<void(Job&)>& change) {
  std::lock_guard g(lock_);
  // Changes apply only while the job still carries `sequence`, so late results for a replaced job
  // are dropped; false reports that.
  if (job_.sequence != sequence) return false;
  change(job_);
  return true;
}

void CurvesAnalyser::afterDelay(platform::Duration delay, uint64_t generation,
                                std::function<void(CurvesAnalyser&)> work) {
  // Nothing runs once the analyser is gone, and work scheduled before a reset finds a stale
  // generation and is skipped.
  env_.mainQueue->asyncAfter(delay, [weak = weak_from_this(), generation, work = std::move(work)] {
    auto self = weak.lock();
    if (self && self->isCurrent(generation)) work(*self);
  });
}

CurvesAnalyser::Job CurvesAnalyser::job() const {
  std::lock_guard g(lock_);
  return job_;
}

nlohmann::json CurvesAnalyser::status() {
  return {{"installed", installed()}, {"plugin", kPluginName}, {"classes", classNames()}, {"job", job().json()}};
}

std::optional<std::string> CurvesAnalyser::learn(const Request& request) {
  if (!installed()) return "Curves AQ isn’t installed on this Mac";
  if (const auto* device = std::get_if<Request::Device>(&request.source)) {
    // Example: a device with 2 inputs and channel 3 is refused with "… has 2 inputs, not 3";
    // channel 0 is refused here.
    if (device->channel < 1) return "channel is 1-based";
    const auto info = matchInputDevice(*device);
    if (!info) return "no device “" + platform::url::shownArgument(device->name) + "”";
    if (int64_t(info->inputChannels) < device->channel)
      return info->name + " has " + std::to_string(info->inputChannels) + " inputs, not " +
             std::to_string(device->channel);
  }
  uint64_t sequence = 0;
  {
    std::lock_guard g(lock_);
    // Taking the sequence and beginning the job under one lock means a concurrent cancel or apply
    // sees either the old job or the new one whole.
    sequence = ++sequence_;
    job_.begin(request, clock_.unixTime(), clock_.now(), sequence);
  }
  env_.mainQueue->async([weak = weak_from_this(), request, sequence] {
    if (auto self = weak.lock()) self->load(request, sequence);
  });
  Log::engine().notice("curves: learn %{public}s as %{public}s", request.summary(),
                       platform::url::shownArgument(request.className));
  // None means accepted; the load runs later on the main queue.
  return std::nullopt;
}

void CurvesAnalyser::cancel() {
  uint64_t sequence = 0;
  {
    // A learn accepted after this cancel has a newer sequence: the reset leaves it alone.
    std::lock_guard g(lock_);
    // Only the sequence changes here. The job is cleared later by reset, and only if no learn came
    // in between.
    sequence = ++sequence_;
  }
  env_.mainQueue->async([weak = weak_from_this(), sequence] {
    if (auto self = weak.lock()) self->reset(sequence);
  });
}

void CurvesAnalyser::reset(uint64_t sequence) {
  {
    std::lock_guard g(lock_);
    if (sequence_ != sequence) return;  // a newer learn is on its way; its load replaces everything
  }
  // generation_ is raised before teardown, so button releases and refreshes already scheduled are
  // skipped.
  ++generation_;
  teardown();
  // From here, performApply for any older sequence returns without touching the plug-in.
  activeSequence_ = sequence;
  std::lock_guard g(lock_);
  // The lock was released during teardown, so a learn may have replaced the job meanwhile; its job
  // is kept.
  if (sequence_ != sequence) return;
  job_ = Job{};
  // The empty job keeps the cancel's sequence, so updateJob calls tagged with activeSequence_
  // still match it.
  job_.sequence = sequence;
}

void CurvesAnalyser::fail(const std::string& text) {
  Log::engine().error("curves: %{public}s", text);
  teardown();
  const double now = clock_.unixTime();
  // The failure is recorded only while the job still belongs to activeSequence_.
  updateJob(activeSequence_, [&](Job& job) {
    job.phase = Phase::failed;
    job.error = text;
    job.finishedAt = now;
  });
}

std::optional<std::string> CurvesAnalyser::apply(const std::optional<std::string>& className,
                                                 std::optional<int64_t> pick) {
  const auto learned = [](const Job& job) {
    return job.result && (job.phase == Phase::updating || job.phase == Phase::done);
  };
  // The first check on a snapshot answers quickly. Valid picks are 1 to 5.
  if (!learned(job())) return "nothing learned yet";
  if (pick && (*pick < 1 || *pick > 5)) return "pick is 1–5";
  uint64_t sequence = 0;
  {
    std::lock_guard g(lock_);
    // Checked again under the lock, since the job may have changed after the snapshot.
    if (!learned(job_)) return "nothing learned yet";  // replaced meanwhile
    // Marked updating before posting, so status shows it at once. learned still holds, so another
    // apply is accepted meanwhile.
    job_.phase = Phase::updating;
    sequence = job_.sequence;
  }
  env_.mainQueue->async([weak = weak_from_this(), sequence, className, pick] {
    if (auto self = weak.lock()) self->performApply(sequence, className, pick);
  });
  return std::nullopt;
}

void CurvesAnalyser::performApply(uint64_t sequence, std::optional<std::string> className,
                                  std::optional<int64_t> pick) {
  if (sequence != activeSequence_) return;  // a newer request owns the plug-in now
  if (!unit_) {
    updateJob(sequence, [](Job& job) {
      job.phase = Phase::failed;
      job.error = "Curves AQ was unloaded; learn again";
    });
    return;
  }
  lastActivity_ = clock_.now();
  const auto request = job().request;
  // With no recorded request or in instrument mode the instrument menu is used; otherwise the mix
  // menu.
  const std::string menu =
      !request || request->mode == Mode::instrument ? "Instrument Menu" : "Mix Menu";
  if (className) {
    const auto index = valueIndex(menu, *className);
    // An unknown class ends as done, not failed. The error is set and the earlier result is kept.
    if (!index) {
      updateJob(sequence, [&](Job& job) {
        job.phase = Phase::done;
        job.error = "Curves AQ has no “" + *className + "”";
      });
      return;
    }
    setParameter(menu, float(*index));
  }
  if (pick) {
    // Example: pick 3 presses "Instrument3" with 1 and releases it to 0 after kButtonRelease,
    // unless a reset raises the generation first.
    const std::string button = "Instrument" + std::to_string(*pick);
    setParameter(button, 1);
    afterDelay(kButtonRelease, generation_, [button](CurvesAnalyser& self) { self.setParameter(button, 0); });
  }
  afterDelay(kRefreshAfterApply, generation_, [sequence, className, pick](CurvesAnalyser& self) {
    self.refreshAfterApply(sequence, className, pick);
  });
}

void CurvesAnalyser::refreshAfterApply(uint64_t sequence, std::optional<std::string> className,
                                       std::optional<int64_t> pick) {
  std::optional<CurvesState> state;
  // If the state cannot be read or parsed, the previous result stays in the job.
  if (const auto text = readState()) state = CurvesState::parse(*text);
  updateJob(sequence, [&](Job& job) {
    job.phase = Phase::done;
    job.error.reset();
    if (state) job.result = std::move(state);
    if (className) {
      job.className = className;
      // A new class resets the pick to 1, and a given pick overrides that next: "Piano" alone
      // gives pick 1, and "Piano" with pick 4 gives 4.
      job.pick = 1;
    }
    if (pick) job.pick = pick;
  });
}

}  // namespace vorlane
