#pragma once

// The singer's vocal range as pitch-correction units take it in their "Range"
// parameter: the values 0 to 6, with the labels shown in menus.

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace vorlane {

class VocalRange {
 public:
  enum Case : int { bass = 0, baritone, tenor, alto, mezzoSoprano, soprano, generic };

  constexpr VocalRange(Case c) : case_(c) {}  // NOLINT: implicit on purpose
  // None outside 0 … 6.
  static std::optional<VocalRange> fromRawValue(int raw);
  // All seven, in raw-value order.
  static const std::array<VocalRange, 7>& all();

  int rawValue() const { return int(case_); }
  std::string_view name() const;
  int lowerBoundHz() const;
  int upperBoundHz() const;
  // For example "Bass  63–350 Hz".
  std::string label() const;

  bool operator==(const VocalRange&) const = default;

 private:
  Case case_;
};

}  // namespace vorlane
