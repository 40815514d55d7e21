#pragma once

// One Curves AQ learning job from the command line: from an audio file or one input
// channel of a device, following its progress and printing the suggested targets and
// a table of the learned curves.

#include <optional>
#include <string>

#include "cli/diagnostics_environment.h"
#include "curves/curves_request.h"
#include "curves/state/curves_state.h"

namespace vorlane::Diagnostics {

void learnCurves(const Environment& env, const std::string& source, const std::string& className);

// What SRC names: an existing file, else "Device:channel" split at the last ":" (the
// channel a decimal integer with an optional sign); none when it is neither.
std::optional<CurvesRequest::Source> curvesSource(const std::string& source);

// The table of a learned result with a 150-point target: frequency, input, target and
// the delta, the target's offset over the input less its mean over 150 Hz … 8 kHz.
void printCurvesTable(const Environment& env, const CurvesState& result);

}  // namespace vorlane::Diagnostics
