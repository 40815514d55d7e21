/*
 * Chooses the per-user folder that holds this program's sockets and lock file. `candidates` lists,
 * in order, `XDG_RUNTIME_DIR`, the user's runtime root plus the uid, a `vorlane-<uid>` folder
 * under the temporary root, and a per-host folder in the cache. Only the last two are made when
 * missing. `claim` walks the list, checks each folder's path length, type, owner and mode, and
 * takes the instance lock in the first one that passes. Each refused folder is logged once per
 * object.
 */
#include "platform/ipc/runtime_folder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/files.h"
#include "platform/format.h"
#include "platform/ipc/local_socket_address.h"
#include "platform/log.h"

namespace vorlane::platform::ipc {
namespace {

// `folder` without trailing slashes ("/" stays).
std::filesystem::path withoutTrailingSlashes(const std::filesystem::path& folder) {
  std::string text = folder.string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

// Makes `folder` owner-only, and each missing folder above it; what exists stays as it is.
void makeOwnerOnly(const std::filesystem::path& folder) {
  std::filesystem::path at;
  // For "/tmp/vorlane-1000" this tries "/", "/tmp" and then the folder itself. Failures such as
  // EEXIST are ignored, and `whyNotUsable` judges the result.
  for (const auto& part : folder) {
    at /= part;
    ::mkdir(at.c_str(), 0700);
  }
}

// The owner and mode of `folder` as lstat shows them, for the log; empty when it shows none.
std::string ownerAndMode(const std::filesystem::path& folder) {
  struct stat st {};
  // A relative path is not looked up, so the log never describes something in the current folder.
  if (!folder.is_absolute() || ::lstat(folder.c_str(), &st) != 0) return {};
  return platform::format(" (owner %u, mode %04o)", static_cast<unsigned>(st.st_uid),
                          static_cast<unsigned>(st.st_mode & 07777));
}

}  // namespace

RuntimeFolders::RuntimeFolders(std::vector<Candidate> candidates, unsigned uid, std::string longestName)
    : candidates_(std::move(candidates)), uid_(uid), longestName_(std::move(longestName)) {}

RuntimeFolders RuntimeFolders::forThisUser(std::string longestName) {
  const char* xdg = std::getenv("XDG_RUNTIME_DIR");
  const unsigned uid = ::geteuid();
  const auto cache = userCacheFolder();
  // This is logged only when the cache directory itself is missing, not when the host name alone
  // is.
  if (!cache && !files::cacheDirectory())
    Log::lifecycle().notice("runtime folder in the cache folder not used: %{public}s", files::whyNoHomeDirectory());
  return RuntimeFolders(candidates(xdg ? std::optional<std::string>(xdg) : std::nullopt, uid, cache), uid,
                        std::move(longestName));
}

void RuntimeFolders::dropRelativeXdgRuntimeDir() {
  const char* xdg = std::getenv("XDG_RUNTIME_DIR");
  // An empty value is left as it is; `candidates` skips it anyway.
  if (xdg && *xdg && *xdg != '/') ::unsetenv("XDG_RUNTIME_DIR");
}

std::optional<std::filesystem::path> RuntimeFolders::userCacheFolder() {
  char host[256] = {};
  // The buffer is zeroed and one byte short is passed, so the name always ends in a terminator.
  // For "box.lan" the folder uses "box".
  if (::gethostname(host, sizeof host - 1) != 0) return std::nullopt;
  const std::string name(host, ::strcspn(host, "."));
  const auto cache = files::cacheDirectory();
  if (name.empty() || !cache) return std::nullopt;
  return *cache / "vorlane" / name;
}

std::vector<RuntimeFolders::Candidate> RuntimeFolders::candidates(const std::optional<std::string>& xdgRuntimeDir,
                                                                  unsigned uid,
                                                                  const std::optional<std::filesystem::path>& cacheFolder,
                                                                  const std::filesystem::path& userRuntimeRoot,
                                                                  const std::filesystem::path& tempRoot) {
  std::vector<Candidate> out;
  // A relative value names no fixed place (the freedesktop rules say to ignore it);
  // it stays a candidate so that passing it over is logged.
  if (xdgRuntimeDir && !xdgRuntimeDir->empty()) out.push_back({withoutTrailingSlashes(*xdgRuntimeDir)});
  const std::string id = std::to_string(uid);
  const auto same = [](const std::filesystem::path& a, const std::filesystem::path& b) {
    // The trailing "" plus normalising makes "/run/user/1000/." and "/run/user/1000" compare
    // equal, so the runtime root is not listed twice.
    return (a / "").lexically_normal() == (b / "").lexically_normal();
  };
  if (out.empty() || !same(out[0].folder, userRuntimeRoot / id))
    out.push_back({userRuntimeRoot / id});
  out.push_back({tempRoot / ("vorlane-" + id), true});
  if (cacheFolder) out.push_back({withoutTrailingSlashes(*cacheFolder), true});
  return out;
}

std::string RuntimeFolders::whyPathNotUsable(const std::filesystem::path& given) const {
  const auto folder = withoutTrailingSlashes(given);
  if (!folder.is_absolute()) return "it is not an absolute path";
  sockaddr_un address{};
  // The longest socket name has to fit in `sun_path` with its terminator, or no socket in this
  // folder could be addressed.
  if (!socketAddress(folder / longestName_, address)) return "its path is too long for a socket address";
  return {};
}

std::string RuntimeFolders::whyNotUsable(const std::filesystem::path& given) const {
  if (auto why = whyPathNotUsable(given); !why.empty()) return why;
  const auto folder = withoutTrailingSlashes(given);
  struct stat st {};
  // `lstat` rather than `stat`, so a symbolic link to a good folder is refused below instead of
  // followed.
  if (::lstat(folder.c_str(), &st) != 0) return std::strerror(errno);
  if (S_ISLNK(st.st_mode)) return "it is a symbolic link";
  if (!S_ISDIR(st.st_mode)) return "it is not a folder";
  if (st.st_uid != uid_) return "it belongs to another user";
  // Mode 0700 passes; 0750 or 0701 is refused.
  if ((st.st_mode & 077) != 0) return "others may enter it";
  return {};
}

void RuntimeFolders::refuse(const std::filesystem::path& folder, const std::string& why) {
  // The set spans every call, so a folder refused on each claim is logged only once.
  if (!refused_.insert(folder).second) return;
  Log::lifecycle().notice("runtime folder %{public}s not used: %{public}s%{public}s", folder.string(), why,
                          ownerAndMode(folder));
}

// Checks without making folders or logging, unlike `claim`.
std::vector<std::filesystem::path> RuntimeFolders::usable() const {
  std::vector<std::filesystem::path> out;
  for (const auto& c : candidates_)
    if (whyNotUsable(c.folder).empty()) out.push_back(c.folder);
  return out;
}

std::optional<RuntimeFolders::Claim> RuntimeFolders::claim(const std::string& lockName) {
  for (const auto& c : candidates_) {
    // A path that could never be used gets nothing made for it (a relative one would
    // land in the current folder).
    std::string why = whyPathNotUsable(c.folder);
    if (why.empty()) {
      // Only this user can make it, so a folder someone else made first is refused below.
      if (c.makeWhenMissing) makeOwnerOnly(c.folder);
      why = whyNotUsable(c.folder);
    }
    if (!why.empty()) {
      refuse(c.folder, why);
      continue;
    }
    Claim claim{c.folder, InstanceLock::tryTake(c.folder / lockName)};
    // A busy lock is returned too, so the caller learns another instance holds this folder. Only a
    // lock file that will not open moves on to the next folder.
    if (claim.attempt.lock || claim.attempt.busy) return claim;
    refuse(c.folder, "the lock file does not open: " + claim.attempt.error);
  }
  return std::nullopt;
}

}  // namespace vorlane::platform::ipc
