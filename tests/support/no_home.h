#pragma once

// No home for a scope, in this process: HOME is relative, neither XDG_DATA_HOME nor
// XDG_CACHE_HOME is set, and the real user id is one the user database does not know,
// so that the database's home does not stand in either. The effective user id stays,
// so files are reached with the rights they were before, and a window test needs no
// child process. Only root can take another real user id: `taken` says whether the
// scope has no home.

#include <unistd.h>

#include <optional>
#include <string>

#include "platform/files.h"
#include "support/other_user.h"
#include "support/scoped_env.h"

namespace vorlane::testing {

class NoHome {
 public:
  NoHome() {
    const auto keep = static_cast<uid_t>(-1);
    if (::geteuid() == 0) switched_ = ::setresuid(unprivilegedUserId(), keep, keep) == 0;
  }
  ~NoHome() {
    const auto keep = static_cast<uid_t>(-1);
    if (switched_) (void)::setresuid(realBefore_, keep, keep);
  }
  NoHome(const NoHome&) = delete;
  NoHome& operator=(const NoHome&) = delete;

  bool taken() const { return !platform::files::homeDirectory(); }
  // Why there is no support folder, as the agent is to say it.
  static std::string whyNoSupportFolder() {
    return "no support folder: HOME is not an absolute path, and the user database has no entry for uid " +
           std::to_string(unprivilegedUserId());
  }

 private:
  ScopedEnv home_{"HOME", "home"}, dataHome_{"XDG_DATA_HOME", std::nullopt}, cacheHome_{"XDG_CACHE_HOME", std::nullopt};
  uid_t realBefore_ = ::getuid();
  bool switched_ = false;
};

}  // namespace vorlane::testing
