/*
 * statusText prints a status as its four characters in quotes when every byte, most significant
 * first, is printable from space through tilde. Otherwise it prints the signed decimal number. The
 * cases sit on both edges of that range and just outside it.
 */
#include "platform/audio/status.h"

#include <gtest/gtest.h>

namespace vorlane::platform::audio {
namespace {

struct StatusCase {
  OSStatus status;
  const char* text;
};

class StatusTextTest : public ::testing::TestWithParam<StatusCase> {};

TEST_P(StatusTextTest, ShowsFourPrintableCharsElseTheNumber) {
  EXPECT_EQ(statusText(GetParam().status), GetParam().text);
}

// Negative statuses and zero print as plain signed numbers; a case with one byte outside the range
// falls back to the number as a whole.
INSTANTIATE_TEST_SUITE_P(Statuses, StatusTextTest,
                         ::testing::Values(StatusCase{560227702, "'!dev'"},
                                           StatusCase{kHardwareUnknownPropertyError, "'who?'"},
                                           StatusCase{statusCode("a b~"), "'a b~'"},  // space and tilde: the edges
                                           StatusCase{-10851, "-10851"},
                                           StatusCase{1, "1"},
                                           StatusCase{0, "0"},
                                           StatusCase{0x1F646576, "526673270"},     // first byte below space
                                           StatusCase{0x2164657F, "560227711"},     // DEL is not printable
                                           StatusCase{int32_t(0xE1646576), "-513514122"}));

// fourCC places the first character in the top byte, so it gives the same value as the named error
// constant.
TEST(FourCCTest, FirstCharacterIsMostSignificant) {
  EXPECT_EQ(fourCC("!dev"), 560227702u);
  EXPECT_EQ(kHardwareBadDeviceError, 560227702);
}

}  // namespace
}  // namespace vorlane::platform::audio
