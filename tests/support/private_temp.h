#pragma once

// A /tmp of a test's own for a program it starts: in a mount namespace of the
// child's own, a folder of the test stands for /tmp, so that what the program finds
// or makes there never touches the machine's.

#include <sched.h>
#include <sys/mount.h>

#include <filesystem>
#include <initializer_list>
#include <system_error>

namespace vorlane::testing {

// Gives this process (a child about to run the program, still root) a mount namespace
// of its own whose /tmp is `folder`, with each of `keep` (the test's home, the program's
// own folder: a build tree may lie under /tmp too) still at its place when it lies
// under /tmp. Whether it could.
inline bool usePrivateTemp(const std::filesystem::path& folder, std::initializer_list<std::filesystem::path> keep) {
  if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
  for (const auto& kept : keep) {
    const auto inTemp = std::filesystem::weakly_canonical(kept).lexically_relative("/tmp");
    if (inTemp.empty() || *inTemp.begin() == "..") continue;
    const auto at = folder / inTemp;
    std::error_code ec;
    std::filesystem::create_directories(at, ec);
    if (::mount(kept.c_str(), at.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0) return false;
  }
  return ::mount(folder.c_str(), "/tmp", nullptr, MS_BIND | MS_REC, nullptr) == 0;
}

// In the mount namespace of `usePrivateTemp`: /run/user, when the machine has one,
// shows the empty `folder` instead, as in a session without a login manager (su,
// cron, SSH), where there is no /run/user/<uid>. Whether it could.
inline bool hideUserRuntimeFolders(const std::filesystem::path& folder) {
  std::error_code ec;
  if (!std::filesystem::exists("/run/user", ec)) return true;
  return ::mount(folder.c_str(), "/run/user", nullptr, MS_BIND, nullptr) == 0;
}

}  // namespace vorlane::testing
