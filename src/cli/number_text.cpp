/*
 * Formats a float or double in the shortest text that reads back to the same value, using
 * std::to_chars, and appends ".0" when a finite result has no point or exponent, so 5 prints as
 * "5.0" while "inf" and "nan" stay bare.
 */
#include "cli/number_text.h"

#include <charconv>
#include <cmath>

namespace vorlane::Diagnostics {
namespace {

template <typename T>
std::string shortest(T value) {
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  std::string text(buffer, result.ptr);
  if (std::isfinite(value) && text.find_first_of(".e") == std::string::npos) text += ".0";
  return text;
}

}  // namespace

std::string shortestDecimal(float value) { return shortest(value); }
std::string shortestDecimal(double value) { return shortest(value); }

}  // namespace vorlane::Diagnostics
