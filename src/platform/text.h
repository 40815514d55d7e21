#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vorlane::platform::text {

// Unicode-aware text operations on UTF-8 strings (ICU underneath). Invalid UTF-8
// sequences count as U+FFFD.

// Whether `haystack` contains `needle` when case and diacritics are ignored
// ("Équateur" contains "equa"). An empty needle matches nothing, so an empty
// name never picks an arbitrary item.
bool containsIgnoringCaseAndDiacritics(std::string_view haystack, std::string_view needle);

// Ordering for lists shown to the user, in the user's locale, ignoring case.
// Negative, zero or positive like strcmp.
int compareLocalizedCaseInsensitive(std::string_view a, std::string_view b);

// Finder-like ordering in the user's locale: runs of digits compare as numbers
// ("Track 2" before "Track 10"), case only breaks ties.
int compareLocalizedStandard(std::string_view a, std::string_view b);

// Full lower-casing, independent of the locale ("STRASSE" → "strasse", "İ" → "i̇").
std::string lowercased(std::string_view text);

// The first `limit` of `items` with `separator` between them.
std::string joined(const std::vector<std::string>& items, std::string_view separator, size_t limit = SIZE_MAX);

}  // namespace vorlane::platform::text
