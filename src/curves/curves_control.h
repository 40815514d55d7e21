#pragma once

// What the control server asks of the Curves analyser. The analyser implements it;
// the server holds it weakly and calls it from its own queue.

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "curves/curves_request.h"

namespace vorlane {

class CurvesControl {
 public:
  virtual ~CurvesControl() = default;

  // The analyser's status object, answered unchanged.
  virtual nlohmann::json status() = 0;
  // Starts a learning job; an error text means nothing was started.
  virtual std::optional<std::string> learn(const CurvesRequest& request) = 0;
  // Applies a learned suggestion by class, pick, or both; an error text means nothing was applied.
  virtual std::optional<std::string> apply(const std::optional<std::string>& className,
                                           std::optional<int64_t> pick) = 0;
  // Stops any job and unloads the plug-in.
  virtual void cancel() = 0;
};

}  // namespace vorlane
