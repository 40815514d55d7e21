/*
 * Checks that VocalRange takes raw values 0 to 6 and rejects all others. all() must list the seven
 * ranges in raw-value order, each labelled with its name, two spaces and an en-dash span in hertz.
 */
#include "model/keys/vocal_range.h"

#include <gtest/gtest.h>

namespace vorlane {
namespace {

TEST(VocalRange, RawValuesOutsideTheListAreNoRange) {
  for (int raw : {-1, 7, 100}) EXPECT_FALSE(VocalRange::fromRawValue(raw)) << raw;
  // The result is dereferenced without a check, so each of 0 to 6 must yield a range.
  for (int raw = 0; raw <= 6; ++raw) EXPECT_EQ(VocalRange::fromRawValue(raw)->rawValue(), raw);
}

TEST(VocalRange, ListsAllInRawValueOrderWithTheirLabels) {
  const std::vector<std::string> expected{
      "Bass  63\u2013350 Hz",    "Baritone  100\u2013370 Hz",      "Tenor  130\u2013440 Hz",
      "Alto  130\u2013700 Hz",   "Mezzo Soprano  220\u2013900 Hz", "Soprano  240\u20131170 Hz",
      "Generic  80\u2013900 Hz",
  };
  std::vector<std::string> labels;
  int raw = 0;
  for (auto range : VocalRange::all()) {
    EXPECT_EQ(range.rawValue(), raw++);
    labels.push_back(range.label());
  }
  EXPECT_EQ(labels, expected);
  EXPECT_EQ(VocalRange(VocalRange::mezzoSoprano).name(), "Mezzo Soprano");
}

}  // namespace
}  // namespace vorlane
