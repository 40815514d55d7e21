/*
 * Gives each test its own HOME: a randomly named folder under the system temp directory, set as
 * HOME through the ScopedEnv members while the object lives, then deleted.
 */
#include "support/temp_home.h"

#include <random>
#include <sstream>

namespace vorlane::testing {
namespace {

std::filesystem::path freshRoot() {
  std::random_device rd;
  std::ostringstream name;
  name << "vorlane-test-" << std::hex << rd() << rd();
  const std::filesystem::path root = std::filesystem::temp_directory_path() / name.str();
  std::filesystem::create_directories(root);
  return root;
}

}  // namespace

TempHome::TempHome()
    : root_(freshRoot()),
      home_("HOME", root_.string()),
      dataHome_("XDG_DATA_HOME", std::nullopt),
      cacheHome_("XDG_CACHE_HOME", std::nullopt) {}

TempHome::~TempHome() {
  std::error_code ec;
  // Owner rights on the root come back first, so a test that took them away does not stop
  // remove_all. Errors are swallowed into `ec`.
  std::filesystem::permissions(root_, std::filesystem::perms::owner_all, ec);
  std::filesystem::remove_all(root_, ec);
}

}  // namespace vorlane::testing
