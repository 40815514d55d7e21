/*
 * Turns a command-line source into a Curves AQ learning request and starts the analyser on it. It
 * then polls the job every half second for up to 85 seconds, printing each changed progress line.
 * When the job is done or failed, or the time runs out, it prints any error and the suggested
 * targets. For a full-size target curve it also prints a table sampled every fourth grid point.
 * Only device sources ask for microphone permission first.
 */
#include "cli/curves_tool.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <filesystem>

#include "cli/bench_probe.h"
#include "curves/analyser/curves_analyser.h"
#include "platform/format.h"
#include "platform/url_text.h"

namespace vorlane::Diagnostics {
namespace {

using platform::format;

constexpr double kFollowSeconds = 85;
constexpr double kPollSeconds = 0.5;
constexpr double kSettleSeconds = 0.2;
// The band over which the delta column averages to zero, as grid points: 150 Hz … 8 kHz.
constexpr int kMeanFirst = 48, kMeanLast = 116;
// The table's rows: one every tenth of a decade, 50 Hz … 25 kHz.
constexpr int kRowFirst = 28, kRowLast = 136, kRowStep = 4;

// An optional "+" or "-" and decimal digits, nothing else, within 64 bits.
std::optional<int64_t> decimalInteger(std::string_view text) {
  const bool plus = !text.empty() && text.front() == '+';
  if (plus) text.remove_prefix(1);  // from_chars takes a "-" only
  // The sign is stepped over only to check that the rest is digits, and from_chars still parses a
  // "-": "-5" gives −5, while "+-5" has digits "-5" and is rejected.
  const std::string_view digits = !plus && !text.empty() && text.front() == '-' ? text.substr(1) : text;
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 10);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::string progressLine(const CurvesJob& job) {
  const std::string level = job.levelDbfs ? format("%.0f dBFS", *job.levelDbfs) : std::string();
  return format("  %@  %.1f s heard  %@", std::string(text(job.phase)), job.heardSeconds, level);
}

}  // namespace

std::optional<CurvesRequest::Source> curvesSource(const std::string& source) {
  std::error_code ec;
  // An existing path wins even when it holds a colon, and the error_code overload keeps a failing
  // check from throwing.
  if (!source.empty() && std::filesystem::exists(source, ec)) return CurvesRequest::File{source};
  // Splitting at the last colon lets device names hold colons: "A:B:31" is device "A:B", channel
  // 31.
  const size_t colon = source.rfind(':');
  if (colon == std::string::npos) return std::nullopt;
  const auto channel = decimalInteger(std::string_view(source).substr(colon + 1));
  if (!channel) return std::nullopt;
  return CurvesRequest::Device{"", source.substr(0, colon), *channel};
}

void printCurvesTable(const Environment& env, const CurvesState& result) {
  const auto& input = result.input;
  const auto& target = result.target;
  // A curve shorter than the format allows ends the mean and the table early.
  const size_t points = std::min(input.size(), target.size());
  double sum = 0;
  int count = 0;
  // Averages target minus input over points 48…116, stopping early on a short curve; with no
  // points in range the mean is 0.
  for (int i = kMeanFirst; i <= kMeanLast && size_t(i) < points; ++i, ++count) sum += target[i] - input[i];
  const double mean = count ? sum / count : 0;
  env.print("\n      Hz   input  target   delta");
  // Rows fall at points 28, 32, … 136, which is 28 rows when both curves reach 136.
  for (int i = kRowFirst; i <= kRowLast && size_t(i) < points; i += kRowStep)
    env.print(format("  %6.0f  %6.1f  %6.1f  %6.1f", CurvesState::gridFrequency(i), input[i], target[i],
                     target[i] - input[i] - mean));
}

void learnCurves(const Environment& env, const std::string& sourceText, const std::string& className) {
  const auto analyser = CurvesAnalyser::create(env.curves());
  const auto source = curvesSource(sourceText);
  if (!source) {
    env.print("Give a file, or a device and its 1-based channel: \"Waves SoundGrid:31\".");
    return;
  }
  // A refused permission ends the command before the analyser is asked to learn.
  if (std::holds_alternative<CurvesRequest::Device>(*source) && !ensureMicrophoneAccess(env)) return;

  const CurvesRequest request{*source, className, CurvesMode::instrument};
  // An error text here means the request was refused and there is no job to follow.
  if (const auto error = analyser->learn(request)) {
    env.print(*error);
    return;
  }
  env.print("Learning from " + request.summary() + " as " + platform::url::shownArgument(className) + "…");

  platform::Clock& clock = env.mainQueue->clock();
  const platform::Instant began = clock.now();
  const platform::Duration limit = durationOfSeconds(kFollowSeconds);
  std::optional<std::string> last;
  while (clock.now() - began < limit) {
    env.wait(kPollSeconds);
    const CurvesJob job = analyser->job();
    const std::string line = progressLine(job);
    // Because last starts empty, the first line always prints; after that only a changed line
    // does.
    if (line != last) env.print(line);
    last = line;
    if (job.phase == CurvesPhase::done || job.phase == CurvesPhase::failed) break;
  }

  const CurvesJob job = analyser->job();
  if (job.error) env.print("Failed: " + *job.error);
  if (!job.result) return;
  env.print("\nTargets:");
  for (const auto& s : job.result->suggestions)
    env.print("  " + std::to_string(s.index) + "  " + (s.fullMix ? "mix " : "inst") + " " + s.className + " — " +
              s.name);
  // The suggestions have already printed, so a missing or short target still shows them, while the
  // table needs the full grid.
  if (job.result->target.size() != size_t(CurvesState::kGridPoints)) {
    env.print("No target curve.");
    return;
  }
  printCurvesTable(env, *job.result);
  analyser->cancel();
  env.wait(kSettleSeconds);
}

}  // namespace vorlane::Diagnostics
