/*
 * Makes version-4 UUID text from a per-thread 64-bit Mersenne Twister that is seeded once from
 * std::random_device and then formatted as upper-case hex groups.
 */
#include "model/uuid.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <random>

namespace vorlane {

std::string newUUIDString() {
  thread_local std::mt19937_64 engine{[] {
    std::random_device rd;
    std::seed_seq seq{rd(), rd(), rd(), rd(), rd(), rd(), rd(), rd()};
    return std::mt19937_64(seq);
  }()};
  std::array<uint8_t, 16> b{};
  // Two draws fill the sixteen bytes, eight from each draw, lowest byte first.
  for (size_t i = 0; i < b.size(); i += 8) {
    const uint64_t r = engine();
    for (size_t j = 0; j < 8; ++j) b[i + j] = static_cast<uint8_t>(r >> (8 * j));
  }
  b[6] = static_cast<uint8_t>((b[6] & 0x0F) | 0x40);  // version 4
  b[8] = static_cast<uint8_t>((b[8] & 0x3F) | 0x80);  // RFC 4122 variant
  // 37 bytes hold 32 hex digits, four hyphens and the terminator.
  char text[37];
  std::snprintf(text, sizeof text, "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", b[0], b[1],
                b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
  return text;
}

}  // namespace vorlane
