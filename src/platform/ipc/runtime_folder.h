#pragma once

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/ipc/instance_lock.h"

namespace vorlane::platform::ipc {

// The folder where the user's one agent keeps its lock and its socket: the first
// usable of `$XDG_RUNTIME_DIR` (a relative value is never usable), /run/user/<uid>,
// the literal /tmp/vorlane-<uid> (not `$TMPDIR`, so that every environment of the
// user names the same one) and, in the user's own home (when it has one), the cache
// folder's vorlane/<short host name> (two machines that share a home keep apart there); the
// last two are made owner-only when missing, with the folders above them, once their
// path alone does not rule them out. A folder is usable when it is a real folder (not
// a link) of the user that nobody else may enter, the names to be made in it fit a
// Unix socket's address, and its lock file opens; it is judged without trailing
// slashes, which would lead lstat through a link. A folder passed over on the way to
// the lock is logged once, with its owner and mode, and never changed.
class RuntimeFolders {
 public:
  struct Candidate {
    std::filesystem::path folder;
    bool makeWhenMissing = false;  // and the folders above it
  };

  // `uid`: whose folders these are. `longestName`: the longest file name that will
  // be made in the folder chosen.
  RuntimeFolders(std::vector<Candidate> candidates, unsigned uid, std::string longestName);

  // This user's candidates, from the environment.
  static RuntimeFolders forThisUser(std::string longestName);
  // The candidates for `xdgRuntimeDir` (none: unset), `uid` and the user's
  // `cacheFolder` (none: no such candidate), in order, with the roots /run/user and
  // /tmp given (tests give their own).
  static std::vector<Candidate> candidates(const std::optional<std::string>& xdgRuntimeDir, unsigned uid,
                                           const std::optional<std::filesystem::path>& cacheFolder,
                                           const std::filesystem::path& userRuntimeRoot = "/run/user",
                                           const std::filesystem::path& tempRoot = "/tmp");
  // Takes a relative $XDG_RUNTIME_DIR, which is never usable, out of this process's
  // environment, so that no library and no program it starts makes that folder under
  // its working folder (Qt makes its runtime folder when it is missing). Only while no
  // other thread reads the environment.
  static void dropRelativeXdgRuntimeDir();
  // This user's folder in the cache folder: $XDG_CACHE_HOME (when absolute, else
  // ~/.cache)/vorlane/<short host name>; none without a host name or a cache folder
  // (no absolute home).
  static std::optional<std::filesystem::path> userCacheFolder();

  // Why `folder` cannot be used (empty: it can), judged on what lstat shows; makes nothing.
  std::string whyNotUsable(const std::filesystem::path& folder) const;
  // Why `folder` could never be used, whatever is there (empty: it may be), judged on
  // its path alone: not absolute, or too long for the socket.
  std::string whyPathNotUsable(const std::filesystem::path& folder) const;

  // The candidates usable now, in order, without making or logging any.
  std::vector<std::filesystem::path> usable() const;

  // The lock named `lockName` tried in the first candidate where it opens: taken, or
  // busy there (another process holds it). None when no candidate is usable.
  struct Claim {
    std::filesystem::path folder;
    InstanceLock::Attempt attempt;
  };
  std::optional<Claim> claim(const std::string& lockName);

 private:
  void refuse(const std::filesystem::path& folder, const std::string& why);

  std::vector<Candidate> candidates_;
  unsigned uid_;
  std::string longestName_;
  std::set<std::filesystem::path> refused_;  // logged already
};

}  // namespace vorlane::platform::ipc
