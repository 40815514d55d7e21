#pragma once

#include <filesystem>
#include <string>

#include "support/scoped_env.h"

namespace vorlane::testing {

// A fresh HOME for one test, removed afterwards, with XDG_DATA_HOME and
// XDG_CACHE_HOME unset, so that the support folder, the earlier support folder, the
// Trash and the agent's runtime folder of last resort all live inside it.
class TempHome {
 public:
  TempHome();
  ~TempHome();
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;

  const std::filesystem::path& path() const { return root_; }
  std::filesystem::path dataHome() const { return root_ / ".local" / "share"; }

 private:
  std::filesystem::path root_;
  ScopedEnv home_, dataHome_, cacheHome_;
};

}  // namespace vorlane::testing
