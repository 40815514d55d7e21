#include "platform/ipc/runtime_folder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/format.h"
#include "platform/ipc/local_socket_address.h"
#include "platform/log.h"

namespace vorlane::platform::ipc {
namespace {

// The owner and mode of `folder` as lstat shows them, for the log; empty when it shows none.
std::string ownerAndMode(const std::filesystem::path& folder) {
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0) return {};
  return platform::format(" (owner %u, mode %04o)", static_cast<unsigned>(st.st_uid),
                          static_cast<unsigned>(st.st_mode & 07777));
}

}  // namespace

RuntimeFolders::RuntimeFolders(std::vector<Candidate> candidates, unsigned uid, std::string longestName)
    : candidates_(std::move(candidates)), uid_(uid), longestName_(std::move(longestName)) {}

RuntimeFolders RuntimeFolders::forThisUser(std::string longestName) {
  const char* xdg = std::getenv("XDG_RUNTIME_DIR");
  const unsigned uid = ::geteuid();
  return RuntimeFolders(candidates(xdg ? std::optional<std::string>(xdg) : std::nullopt, uid), uid,
                        std::move(longestName));
}

std::vector<RuntimeFolders::Candidate> RuntimeFolders::candidates(const std::optional<std::string>& xdgRuntimeDir,
                                                                  unsigned uid,
                                                                  const std::filesystem::path& userRuntimeRoot,
                                                                  const std::filesystem::path& tempRoot) {
  std::vector<Candidate> out;
  // A relative value names no fixed place: the freedesktop rules say to ignore it.
  if (xdgRuntimeDir && std::filesystem::path(*xdgRuntimeDir).is_absolute()) out.push_back({*xdgRuntimeDir});
  const std::string id = std::to_string(uid);
  const auto same = [](const std::filesystem::path& a, const std::filesystem::path& b) {
    return (a / "").lexically_normal() == (b / "").lexically_normal();
  };
  if (out.empty() || !same(out[0].folder, userRuntimeRoot / id))
    out.push_back({userRuntimeRoot / id});
  out.push_back({tempRoot / ("vorlane-" + id), true});
  return out;
}

std::string RuntimeFolders::whyNotUsable(const std::filesystem::path& folder) const {
  sockaddr_un address{};
  if (!socketAddress(folder / longestName_, address)) return "its path is too long for a socket address";
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0) return std::strerror(errno);
  if (S_ISLNK(st.st_mode)) return "it is a symbolic link";
  if (!S_ISDIR(st.st_mode)) return "it is not a folder";
  if (st.st_uid != uid_) return "it belongs to another user";
  if ((st.st_mode & 077) != 0) return "others may enter it";
  return {};
}

void RuntimeFolders::refuse(const std::filesystem::path& folder, const std::string& why) {
  if (!refused_.insert(folder).second) return;
  Log::lifecycle().notice("runtime folder %{public}s not used: %{public}s%{public}s", folder.string(), why,
                          ownerAndMode(folder));
}

std::vector<std::filesystem::path> RuntimeFolders::usable() const {
  std::vector<std::filesystem::path> out;
  for (const auto& c : candidates_)
    if (whyNotUsable(c.folder).empty()) out.push_back(c.folder);
  return out;
}

std::optional<RuntimeFolders::Claim> RuntimeFolders::claim(const std::string& lockName) {
  for (const auto& c : candidates_) {
    // Only this user can make it, so a folder someone else made first is refused below.
    if (c.makeWhenMissing) ::mkdir(c.folder.c_str(), 0700);
    const std::string why = whyNotUsable(c.folder);
    if (!why.empty()) {
      refuse(c.folder, why);
      continue;
    }
    Claim claim{c.folder, InstanceLock::tryTake(c.folder / lockName)};
    if (claim.attempt.lock || claim.attempt.busy) return claim;
    refuse(c.folder, "the lock file does not open: " + claim.attempt.error);
  }
  return std::nullopt;
}

}  // namespace vorlane::platform::ipc
