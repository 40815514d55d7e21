#pragma once

#include <string>
#include <string_view>

namespace vorlane {

// The file-name form of a plug-in or sound name: lower-cased (full Unicode lower-casing),
// each run of characters other than a–z and 0–9 replaced by "-", and "-" trimmed from
// both ends. "Waves Tune Real-Time (m)" → "waves-tune-real-time-m"; "Érable" → "rable".
std::string slug(std::string_view text);

}  // namespace vorlane
