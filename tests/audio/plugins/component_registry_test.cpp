/*
 * Tests three platform Audio Unit pieces. The first is how a component description matches a
 * query: a zero field matches anything, and flags are compared only under the query's mask. The
 * second is that instantiating a description nobody registered still calls the completion, with no
 * unit and a non-zero error code. The third is which sample rates and channel counts give a
 * standard format.
 */
#include "platform/au/component_registry.h"

#include <gtest/gtest.h>

#include <cmath>

namespace vorlane {
namespace {

namespace au = platform::au;

TEST(ComponentRegistry, AQueryMatchesWithZeroAsAnythingAndMaskedFlags) {
  // The fourth field holds the flags and the fifth the mask. Example: query flags 0b010 under mask
  // 0b010 compare 0b101 & 0b010 = 0 with 0b010 and fail. The same flags under mask 0 compare no
  // bits and match.
  const au::ComponentDescription unit{au::kTypeEffect, au::fourCC("tune"), au::fourCC("Vrln"), 0b101, 0};
  struct Case {
    au::ComponentDescription query;
    bool matches;
  };
  for (const auto& c : std::vector<Case>{
           {{}, true},
           {{au::kTypeEffect, 0, 0, 0, 0}, true},
           {{au::kTypeMusicDevice, 0, 0, 0, 0}, false},
           {{au::kTypeEffect, au::fourCC("tune"), au::fourCC("Vrln"), 0, 0}, true},
           {{0, au::fourCC("tunx"), 0, 0, 0}, false},
           {{0, 0, au::fourCC("Othr"), 0, 0}, false},
           {{0, 0, 0, 0b001, 0b001}, true},
           {{0, 0, 0, 0b010, 0b010}, false},
           {{0, 0, 0, 0b010, 0b000}, true},  // unmasked bits are not compared
       })
    EXPECT_EQ(unit.matches(c.query), c.matches) << au::fourCCText(c.query.type) << " " << c.query.flags;
}

TEST(ComponentRegistry, InstantiatingAnUnknownDescriptionReportsAnError) {
  au::ComponentRegistry registry;
  bool called = false;
  // The completion must run before instantiate returns, because called is checked straight after
  // the call.
  registry.instantiate({au::kTypeEffect, au::fourCC("none"), 0, 0, 0},
                       [&](std::shared_ptr<au::AudioUnit> unit, std::optional<au::Error> error) {
                         called = true;
                         EXPECT_FALSE(unit);
                         ASSERT_TRUE(error);
                         EXPECT_NE(error->code, 0);
                       });
  EXPECT_TRUE(called);
}

// Only a positive, usable rate with 1 to kMaxChannels channels gives a format; zero channels, one
// channel too many, a zero rate and NaN all give none.
TEST(AudioFormat, TheStandardFormatNeedsChannelsAndAUsableRate) {
  EXPECT_TRUE(au::AudioFormat::standard(48000, 2));
  EXPECT_TRUE(au::AudioFormat::standard(44100, au::AudioFormat::kMaxChannels));
  EXPECT_FALSE(au::AudioFormat::standard(48000, 0));
  EXPECT_FALSE(au::AudioFormat::standard(48000, au::AudioFormat::kMaxChannels + 1));
  EXPECT_FALSE(au::AudioFormat::standard(0, 2));
  EXPECT_FALSE(au::AudioFormat::standard(std::nan(""), 2));
}

}  // namespace
}  // namespace vorlane
