/*
 * Maps each VocalRange case to a display name and a band in hertz through one table indexed by the
 * raw value, and builds the menu label from those three fields.
 */
#include "model/keys/vocal_range.h"

namespace vorlane {
namespace {

struct Row {
  std::string_view name;
  int lower;
  int upper;
};
// Rows sit in raw-value order, so case_ indexes the table directly; a new case needs a row at the
// matching position and a larger size here and in all().
constexpr std::array<Row, 7> kRows{{
    {"Bass", 63, 350},
    {"Baritone", 100, 370},
    {"Tenor", 130, 440},
    {"Alto", 130, 700},
    {"Mezzo Soprano", 220, 900},
    {"Soprano", 240, 1170},
    {"Generic", 80, 900},
}};

}  // namespace

std::optional<VocalRange> VocalRange::fromRawValue(int raw) {
  // Checking the range before the cast keeps every VocalRange a valid index into kRows.
  if (raw < 0 || raw > 6) return std::nullopt;
  return VocalRange(Case(raw));
}

const std::array<VocalRange, 7>& VocalRange::all() {
  static const std::array<VocalRange, 7> list{bass, baritone, tenor, alto, mezzoSoprano, soprano, generic};
  return list;
}

std::string_view VocalRange::name() const { return kRows[size_t(case_)].name; }
int VocalRange::lowerBoundHz() const { return kRows[size_t(case_)].lower; }
int VocalRange::upperBoundHz() const { return kRows[size_t(case_)].upper; }

std::string VocalRange::label() const {
  return std::string(name()) + "  " + std::to_string(lowerBoundHz()) + "\u2013" + std::to_string(upperBoundHz()) +
         " Hz";
}

}  // namespace vorlane
