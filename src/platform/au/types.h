#pragma once

// Basic types shared by the unit layer: status codes, four-character codes and the
// description that identifies a component.

#include <cstdint>
#include <string>

namespace vorlane::platform::au {

using OSStatus = int32_t;
using FourCC = uint32_t;

constexpr FourCC fourCC(const char (&s)[5]) {
  return (FourCC(uint8_t(s[0])) << 24) | (FourCC(uint8_t(s[1])) << 16) | (FourCC(uint8_t(s[2])) << 8) |
         FourCC(uint8_t(s[3]));
}
std::string fourCCText(FourCC code);

// Component types.
constexpr FourCC kTypeMusicDevice = fourCC("aumu");  // instrument
constexpr FourCC kTypeEffect = fourCC("aufx");       // effect
constexpr FourCC kTypeMusicEffect = fourCC("aumf");  // MIDI-controlled effect

// Status codes the units report.
constexpr OSStatus kNoErr = 0;
constexpr OSStatus kErrInvalidProperty = -10879;
constexpr OSStatus kErrInvalidParameter = -10878;
constexpr OSStatus kErrInvalidElement = -10877;
constexpr OSStatus kErrNoConnection = -10876;
constexpr OSStatus kErrFailedInitialization = -10875;
constexpr OSStatus kErrTooManyFramesToProcess = -10874;
constexpr OSStatus kErrFormatNotSupported = -10868;
constexpr OSStatus kErrUninitialized = -10867;
constexpr OSStatus kErrInvalidScope = -10866;
constexpr OSStatus kErrCannotDoInCurrentContext = -10863;
constexpr OSStatus kErrRenderTimeout = -66745;

// Scopes of the classic parameter calls.
constexpr uint32_t kScopeGlobal = 0;
constexpr uint32_t kScopeInput = 1;
constexpr uint32_t kScopeOutput = 2;

// Identifies a component. In a query, a zero type, subtype or manufacturer matches
// anything, and only the flag bits in `flagsMask` are compared.
struct ComponentDescription {
  FourCC type = 0;
  FourCC subtype = 0;
  FourCC manufacturer = 0;
  uint32_t flags = 0;
  uint32_t flagsMask = 0;

  bool matches(const ComponentDescription& query) const {
    return (query.type == 0 || query.type == type) && (query.subtype == 0 || query.subtype == subtype) &&
           (query.manufacturer == 0 || query.manufacturer == manufacturer) &&
           (flags & query.flagsMask) == (query.flags & query.flagsMask);
  }
  bool operator==(const ComponentDescription&) const = default;
};

// An error a platform operation reported: its status and its standard description.
struct Error {
  OSStatus code = 0;
  std::string text;
};

}  // namespace vorlane::platform::au
