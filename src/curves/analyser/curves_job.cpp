/*
 * Turns curves modes and phases into protocol text and back, summarises a request's source for
 * display, and moves a job through its begin and finish steps before json renders it. Phase text
 * is looked up by enum value.
 */
#include "curves/analyser/curves_job.h"

#include <array>
#include <cmath>

#include "platform/url_text.h"

namespace vorlane {
namespace {
// Order must match CurvesPhase's declaration, since both text and parseCurvesPhase index by its
// value.
constexpr std::array<std::string_view, 6> kPhaseTexts{"idle", "loading", "listening", "updating", "done", "failed"};
}  // namespace

std::string_view text(CurvesMode mode) { return mode == CurvesMode::instrument ? "instrument" : "mix"; }

std::optional<CurvesMode> parseCurvesMode(std::string_view t) {
  if (t == "instrument") return CurvesMode::instrument;
  if (t == "mix") return CurvesMode::mix;
  return std::nullopt;
}

std::string_view text(CurvesPhase phase) { return kPhaseTexts[size_t(phase)]; }

std::optional<CurvesPhase> parseCurvesPhase(std::string_view t) {
  for (size_t i = 0; i < kPhaseTexts.size(); ++i)
    if (kPhaseTexts[i] == t) return CurvesPhase(i);
  return std::nullopt;
}

std::string CurvesRequest::summary(const Source& source) {
  if (const auto* file = std::get_if<File>(&source)) {
    std::string last;
    // The last non-empty component is shown: "/a/take.wav" gives "take.wav" and "/a/b/" gives "b";
    // a path with no relative part shows in full.
    for (const auto& part : file->path.relative_path())
      if (!part.empty()) last = part.string();
    return last.empty() ? file->path.string() : last;
  }
  const auto& device = std::get<Device>(source);
  return platform::url::shownArgument(device.name) + " · " + std::to_string(device.channel);
}

// For example 2.25 becomes 22.5, rounds to 23, and gives 2.3.
double roundedToTenth(double value) { return std::round(value * 10) / 10; }

void CurvesJob::begin(const CurvesRequest& r, double unixNow, platform::Instant monotonicNow, uint64_t seq) {
  *this = CurvesJob{};
  phase = CurvesPhase::loading;
  request = r;
  startedAt = unixNow;
  startedMonotonic = monotonicNow;
  className = r.className;
  sequence = seq;
}

void CurvesJob::finish(CurvesState state, double unixNow) {
  phase = CurvesPhase::done;
  pick = 1;
  finishedAt = unixNow;
  // If every suggestion is full mix, the requested class stays.
  for (const auto& s : state.suggestions) {
    if (!s.fullMix) {
      className = s.className;
      break;
    }
  }
  result = std::move(state);
}

nlohmann::json CurvesJob::json() const {
  nlohmann::json j = {{"phase", text(phase)}, {"heardSeconds", finiteOrNull(roundedToTenth(heardSeconds))}};
  // A non-finite heard time is written as 0, replacing whatever the first entry held.
  if (!std::isfinite(heardSeconds)) j["heardSeconds"] = 0.0;
  if (request) {
    j["source"] = request->summary();
    j["mode"] = text(request->mode);
  }
  if (className) j["class"] = *className;
  if (startedAt && std::isfinite(*startedAt)) j["startedAt"] = *startedAt;
  if (finishedAt && std::isfinite(*finishedAt)) j["finishedAt"] = *finishedAt;
  if (levelDbfs && std::isfinite(*levelDbfs)) j["levelDbfs"] = roundedToTenth(*levelDbfs);
  if (pick) j["pick"] = *pick;
  if (error) j["error"] = *error;
  if (result) j["result"] = result->json();
  return j;
}

}  // namespace vorlane
