#include "support/temp_home.h"

#include <cstdlib>
#include <random>
#include <sstream>

namespace vorlane::testing {

TempHome::TempHome() {
  std::random_device rd;
  std::ostringstream name;
  name << "vorlane-test-" << std::hex << rd() << rd();
  root_ = std::filesystem::temp_directory_path() / name.str();
  std::filesystem::create_directories(root_);
  if (const char* h = std::getenv("HOME")) hadHome_ = true, oldHome_ = h;
  if (const char* x = std::getenv("XDG_DATA_HOME")) hadXdg_ = true, oldXdg_ = x;
  setenv("HOME", root_.c_str(), 1);
  unsetenv("XDG_DATA_HOME");
}

TempHome::~TempHome() {
  if (hadHome_) setenv("HOME", oldHome_.c_str(), 1); else unsetenv("HOME");
  if (hadXdg_) setenv("XDG_DATA_HOME", oldXdg_.c_str(), 1); else unsetenv("XDG_DATA_HOME");
  std::error_code ec;
  std::filesystem::permissions(root_, std::filesystem::perms::owner_all, ec);
  std::filesystem::remove_all(root_, ec);
}

}  // namespace vorlane::testing
