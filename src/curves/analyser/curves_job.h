#pragma once

// The progress of a learning job, and its JSON for the control protocol.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "curves/curves_request.h"
#include "curves/state/curves_state.h"
#include "platform/clock.h"

namespace vorlane {

enum class CurvesPhase { idle, loading, listening, updating, done, failed };
std::string_view text(CurvesPhase phase);
std::optional<CurvesPhase> parseCurvesPhase(std::string_view text);

struct CurvesJob {
  CurvesPhase phase = CurvesPhase::idle;
  std::optional<CurvesRequest> request;
  // Unix seconds, as the companion reads them.
  std::optional<double> startedAt;
  std::optional<double> finishedAt;
  double heardSeconds = 0;
  std::optional<double> levelDbfs;
  std::optional<int64_t> pick;
  std::optional<std::string> className;
  std::optional<std::string> error;
  std::optional<CurvesState> result;

  // When the request was accepted, on the monotonic clock: the give-up counts from here.
  std::optional<platform::Instant> startedMonotonic;
  // Which accepted request this job belongs to; work for an older one leaves it alone.
  uint64_t sequence = 0;

  bool operator==(const CurvesJob&) const = default;

  // Accepting a request: loading, that request and its class, everything else cleared.
  void begin(const CurvesRequest& request, double unixNow, platform::Instant monotonicNow, uint64_t sequence);
  // Learning succeeded: the result, pick 1, and the class of the first suggestion
  // that is not the full mix, when there is one.
  void finish(CurvesState state, double unixNow);

  nlohmann::json json() const;
};

// Kept to one decimal, halves away from zero.
double roundedToTenth(double value);

}  // namespace vorlane
