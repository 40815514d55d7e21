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

// Full lower-casing and upper-casing, independent of the locale ("STRASSE" →
// "strasse", "İ" → "i̇", "straße" → "STRASSE"); ASCII text takes a fast path.
std::string lowercased(std::string_view text);
std::string uppercased(std::string_view text);

// The three ways names are matched with case aside. Which one a caller uses is part
// of what it accepts, so they are not interchangeable:
// - equal under full case folding ("Straße" equals "STRASSE", "ς" equals "σ");
bool equalCaseFolded(std::string_view a, std::string_view b);
// - equal once both are lower-cased ("Straße" does not equal "STRASSE");
bool equalLowercased(std::string_view a, std::string_view b);
// - `needle` lower-cased found in `haystack` lower-cased; an empty needle is found
//   anywhere.
bool containsLowercased(std::string_view haystack, std::string_view needle);

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF, no
// sequence cut short.
bool isValidUtf8(std::string_view bytes);

// UTF-8 decoded without judging it: each sequence shaped like a character (a lead
// byte and as many continuation bytes as it announces) gives the value its bits
// spell, overlong or not, and each byte that starts no such sequence gives U+FFFD,
// so that a stray byte never reads as a letter.
std::u32string lenientCodePoints(std::string_view text);

// The first `limit` of `items` with `separator` between them.
std::string joined(const std::vector<std::string>& items, std::string_view separator, size_t limit = SIZE_MAX);

// `text` cut to at most `maxBytes`, never inside a character, with "…" appended when
// it was longer.
std::string shortenedToBytes(std::string_view text, size_t maxBytes);

// `text` with each control character (C0, DEL and C1: a line end, an escape, NEL, CSI)
// and each line or paragraph separator (U+2028, U+2029) replaced by "?", the whole
// character by one "?": a text from outside, logged, cannot pass for more log lines
// or steer a terminal.
std::string withoutControlCharacters(std::string_view text);

}  // namespace vorlane::platform::text
