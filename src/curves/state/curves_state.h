#pragma once

// What Curves AQ has learned, read from the tagged text of its document state: the
// measured input curve, the learned target curve and the suggested targets. The
// reader is a plain scanner: no XML parsing, no entity decoding, no trimming.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace vorlane {

struct CurvesState {
  // The fixed logarithmic grid of every curve: 150 points from 10 Hz, 40 per decade.
  static constexpr int kGridPoints = 150;
  static constexpr double kGridFirstHz = 10.0;
  static constexpr double kGridPerDecade = 40.0;
  // The frequency of grid point `i` (from 0).
  static double gridFrequency(int i);

  struct Suggestion {
    long long index = 0;
    std::string name;
    std::string className;  // empty when the plug-in gives none
    bool fullMix = false;
    bool operator==(const Suggestion&) const = default;
  };

  // One tagged block of the text.
  struct Block {
    std::string tag;
    std::map<std::string, std::string> descriptors;
    std::vector<double> values;
  };

  std::vector<double> input;   // exactly 150 values
  std::vector<double> target;  // 150 values or none
  std::vector<Suggestion> suggestions;  // ascending by index
  bool operator==(const CurvesState&) const = default;

  // None when the text holds no complete learned input curve.
  static std::optional<CurvesState> parse(std::string_view text);
  nlohmann::json json() const;

  // The three scanners.
  static std::vector<Block> blocks(std::string_view text);
  static std::map<std::string, std::string> descriptors(std::string_view body);
  // Only finite numbers: a token that is not a number, or that reads as an infinity,
  // a NaN or a value out of range, is skipped.
  static std::vector<double> values(std::string_view body);
};

// A number for a JSON answer: never a NaN or an infinity (those become null).
nlohmann::json finiteOrNull(double value);

}  // namespace vorlane
