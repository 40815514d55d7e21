#pragma once

#include <cstdint>
#include <string>

namespace vorlane::platform::audio {

// A 32-bit status as the audio hardware reports it: 0 is success; many errors are
// four-character codes ('!dev'), others small negative numbers (-10851).
using OSStatus = int32_t;

// The 32-bit value of a four-character code, first character most significant.
constexpr uint32_t fourCC(const char (&code)[5]) {
  return (uint32_t(uint8_t(code[0])) << 24) | (uint32_t(uint8_t(code[1])) << 16) |
         (uint32_t(uint8_t(code[2])) << 8) | uint32_t(uint8_t(code[3]));
}
constexpr OSStatus statusCode(const char (&code)[5]) { return OSStatus(fourCC(code)); }

// "'!dev'" when all four bytes of the status are printable ASCII, else the decimal
// number ("-10851", "1").
std::string statusText(OSStatus status);

// Hardware errors.
inline constexpr OSStatus kNoErr = 0;
inline constexpr OSStatus kHardwareNotRunningError = statusCode("stop");
inline constexpr OSStatus kHardwareGeneralError = statusCode("what");
inline constexpr OSStatus kHardwareUnknownPropertyError = statusCode("who?");
inline constexpr OSStatus kHardwareBadPropertySizeError = statusCode("!siz");
inline constexpr OSStatus kHardwareIllegalOperationError = statusCode("nope");
inline constexpr OSStatus kHardwareBadObjectError = statusCode("!obj");
inline constexpr OSStatus kHardwareBadDeviceError = statusCode("!dev");    // 560227702
inline constexpr OSStatus kHardwareBadStreamError = statusCode("!str");
inline constexpr OSStatus kHardwareUnsupportedOperationError = statusCode("unop");
inline constexpr OSStatus kDeviceUnsupportedFormatError = statusCode("!dat");
inline constexpr OSStatus kDevicePermissionsError = statusCode("!hog");

// Audio unit errors.
inline constexpr OSStatus kUnitErrInvalidProperty = -10879;
inline constexpr OSStatus kUnitErrInvalidParameter = -10878;
inline constexpr OSStatus kUnitErrNoConnection = -10876;
inline constexpr OSStatus kUnitErrFailedInitialization = -10875;
inline constexpr OSStatus kUnitErrFormatNotSupported = -10868;
inline constexpr OSStatus kUnitErrUninitialized = -10867;
inline constexpr OSStatus kUnitErrInvalidScope = -10866;
inline constexpr OSStatus kUnitErrCannotDoInCurrentContext = -10863;
inline constexpr OSStatus kUnitErrInvalidElement = -10877;
inline constexpr OSStatus kUnitErrTooManyFramesToProcess = -10874;
inline constexpr OSStatus kUnitErrInvalidPropertyValue = -10851;
inline constexpr OSStatus kUnitErrInstanceInvalidated = -66749;

}  // namespace vorlane::platform::audio
