/*
 * Renders a status as a quoted four-character code when all four bytes are printable, else as its
 * decimal number.
 */
#include "platform/audio/status.h"

namespace vorlane::platform::audio {

std::string statusText(OSStatus status) {
  const auto bits = uint32_t(status);
  std::string chars;
  for (int shift = 24; shift >= 0; shift -= 8) {
    const auto byte = uint8_t(bits >> shift);
    // Bytes are checked most significant first, the order fourCC packs them.
    if (byte < 0x20 || byte > 0x7E) return std::to_string(status);
    chars.push_back(char(byte));
  }
  return "'" + chars + "'";
}

}  // namespace vorlane::platform::audio
