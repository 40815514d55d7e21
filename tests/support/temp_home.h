#pragma once

#include <filesystem>
#include <string>

#include "support/scoped_env.h"

namespace vorlane::testing {

// A fresh HOME and XDG_DATA_HOME for one test, removed afterwards, so that the
// support folder, the earlier support folder and the Trash all live inside it.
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
  ScopedEnv home_, dataHome_;
};

}  // namespace vorlane::testing
