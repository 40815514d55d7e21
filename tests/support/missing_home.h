#pragma once

// A HOME naming a folder that does not exist (as a service account's "/nonexistent"
// does), in a fresh temporary folder where this process could make it, root or not;
// XDG_DATA_HOME, XDG_CACHE_HOME and XDG_CONFIG_HOME are unset, so that nothing
// else stands in for the home. `made` says whether anything made the home after all.

#include <filesystem>
#include <optional>
#include <string>

#include "support/scoped_env.h"
#include "support/temp_home.h"

namespace vorlane::testing {

class MissingHome {
 public:
  const std::filesystem::path& path() const { return missing_; }
  bool made() const {
    std::error_code ec;
    return std::filesystem::symlink_status(missing_, ec).type() != std::filesystem::file_type::not_found;
  }
  std::string whyNoHome() const { return "the home " + missing_.string() + " does not exist"; }
  // Why there is no support folder, as the agent is to say it.
  std::string whyNoSupportFolder() const { return "no support folder: " + whyNoHome(); }

 private:
  TempHome folder_;
  std::filesystem::path missing_ = folder_.path() / "missing-home";
  ScopedEnv home_{"HOME", missing_.string()}, configHome_{"XDG_CONFIG_HOME", std::nullopt};
};

}  // namespace vorlane::testing
