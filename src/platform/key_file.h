#pragma once

// The line form shared by freedesktop desktop entries and INI files: "[group]" lines
// open a group, "key=value" lines belong to the group above them, lines starting with
// "#" are comments.

#include <functional>
#include <string_view>

namespace vorlane::platform::keyfile {

// Calls `visit` with each "key=value" line's group (the text between the brackets of the
// last group line above it, empty before any, or under a group line without its closing
// bracket), key and value, each trimmed. Lines that are neither are passed over.
void forEachEntry(std::string_view text,
                  const std::function<void(std::string_view group, std::string_view key, std::string_view value)>& visit);

}  // namespace vorlane::platform::keyfile
