#pragma once

#include <string>
#include <string_view>

namespace vorlane::control_text {

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool isValidUtf8(std::string_view bytes);
// Trims spaces and tabs at both ends.
std::string_view trimSpacesAndTabs(std::string_view text);
// Trims Unicode white space and line ends at both ends (valid UTF-8 expected).
std::string_view trimWhitespace(std::string_view text);
// Full Unicode case mapping, independent of the locale; ASCII text takes a fast path.
std::string uppercased(std::string_view text);
std::string lowercased(std::string_view text);
// `text` cut to at most `maxBytes` (on a character boundary) with "…" appended when
// it was longer: for logging texts that came from outside.
std::string boundedForLog(std::string_view text, size_t maxBytes);

}  // namespace vorlane::control_text
