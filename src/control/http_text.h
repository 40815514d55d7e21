#pragma once

#include <string>
#include <string_view>

namespace vorlane::control_text {

// Trims spaces and tabs at both ends.
std::string_view trimSpacesAndTabs(std::string_view text);
// Trims Unicode white space and line ends at both ends (valid UTF-8 expected).
std::string_view trimWhitespace(std::string_view text);

}  // namespace vorlane::control_text
