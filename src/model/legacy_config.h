#pragma once

// The conversion of config.json's earlier form, with why it failed.

#include <optional>
#include <string>
#include <string_view>

#include "model/config.h"

namespace vorlane {

struct LegacyConversion {
  std::optional<Config> config;  // none: not the earlier form, nothing in it, or broken
  std::string key;     // the member whose value did not fit, when one is to blame
  std::string reason;  // the decoder's text for it
};

// `Config::migrateLegacy`, also saying which member broke the reading.
LegacyConversion convertLegacy(std::string_view bytes);

}  // namespace vorlane
