/*
 * Builds the slug in one pass over the lower-cased text, remembering each skipped run and writing
 * its dash only before the next kept character.
 */
#include "audio/sounds/slug.h"

#include "platform/text.h"

namespace vorlane {

std::string slug(std::string_view text) {
  const std::string lower = platform::text::lowercased(text);
  std::string out;
  bool pendingDash = false;
  for (char c : lower) {
    const bool keep = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    if (!keep) {
      pendingDash = true;
      continue;
    }
    if (pendingDash && !out.empty()) out.push_back('-');
    pendingDash = false;
    out.push_back(c);
  }
  return out;
}

}  // namespace vorlane
