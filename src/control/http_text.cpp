/*
 * Trimming helpers for request text. One strips only ASCII spaces and tabs; the other uses ICU to
 * walk UTF-8 code points inward from both ends and stops at the first one that is not white space.
 */
#include "control/http_text.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace vorlane::control_text {

std::string_view trimSpacesAndTabs(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  // An all-blank input returns empty here, which also avoids computing last-first with npos.
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

std::string_view trimWhitespace(std::string_view text) {
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  int32_t start = 0, end = static_cast<int32_t>(text.size());
  while (start < end) {
    int32_t i = start;
    UChar32 c;
    U8_NEXT(s, i, end, c);
    // A malformed sequence yields a negative code point and stops trimming, so invalid bytes are
    // kept.
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    start = i;
  }
  while (end > start) {
    int32_t i = end;
    UChar32 c;
    U8_PREV(s, start, i, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    end = i;
  }
  return text.substr(static_cast<size_t>(start), static_cast<size_t>(end - start));
}

}  // namespace vorlane::control_text
