#pragma once

// Key names: reads a key typed by a person ("Bb", "f#m", "C# minor") and matches it
// against the value strings of one pitch-correction unit's root and scale parameters.
// Pure text processing, no state.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorlane::TuneKey {

// A key as one unit spells it: the indexes to write into its root and scale parameters.
struct Resolved {
  float rootValue = 0;
  std::string rootName;
  std::optional<float> scaleValue;
  std::optional<std::string> scaleName;
  bool isMinor = false;
  bool operator==(const Resolved&) const = default;
};

struct Parsed {
  std::string root;  // an upper-case letter A–G followed by "#" or "b" accidentals
  bool isMinor = false;
  bool operator==(const Parsed&) const = default;
};

// The root and whether the key is minor; none when the text does not start with a note letter.
std::optional<Parsed> parse(std::string_view keyText);
// 0 … 11 for a note name (every sharp or flat in the name counts); none without a note letter.
std::optional<int> pitchClass(std::string_view noteName);
// Matches the key against a unit's root and scale value strings (the scale list may be empty).
std::optional<Resolved> resolve(std::string_view keyText, const std::vector<std::string>& rootValueStrings,
                                const std::vector<std::string>& scaleValueStrings);

}  // namespace vorlane::TuneKey
