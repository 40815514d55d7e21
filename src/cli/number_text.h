#pragma once

#include <string>

namespace vorlane::Diagnostics {

// A number in its shortest round-trip decimal form with at least one decimal: 5.0, 0.25, 1e-07.
std::string shortestDecimal(float value);
std::string shortestDecimal(double value);

}  // namespace vorlane::Diagnostics
