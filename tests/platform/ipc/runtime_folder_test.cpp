// Where the user's agent keeps its lock and socket: the candidates in order, a folder
// used only when it is the user's own and closed to everyone else, and one that
// fails passed over (logged once, never changed) for the next.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/files.h"
#include "platform/ipc/runtime_folder.h"
#include "platform/log.h"
#include "support/other_user.h"
#include "support/scoped_env.h"
#include "support/temp_home.h"

namespace vorlane::platform::ipc {
namespace {

namespace fs = std::filesystem;
// Both names are passed to RuntimeFolders and to claim; the tests then look for the lock name
// inside whichever folder was chosen.
const std::string kSocket = "vorlane-agent.socket";
const std::string kLock = "vorlane-agent.lock";

struct Mode {
  unsigned uid;
  unsigned mode;
};
// Uses lstat, so a symbolic link reports its own owner and mode rather than its target's. The
// 07777 mask keeps the sticky bit, so a folder made with 01777 reads back as 01777, not 0777. The
// result of lstat is not checked: on failure the zeroed stat gives owner 0 and mode 0.
Mode modeOf(const fs::path& p) {
  struct stat st {};
  ::lstat(p.c_str(), &st);
  return {static_cast<unsigned>(st.st_uid), static_cast<unsigned>(st.st_mode & 07777)};
}

// `me` is the effective user id, the owner every folder made here gets and the uid most cases hand
// to RuntimeFolders.
struct RuntimeFolderTest : ::testing::Test {
  vorlane::testing::TempHome home;
  unsigned me = ::geteuid();
  // The explicit chmod sets the exact mode, sticky bit included. A folder made by create_directory
  // has its mode narrowed by the umask. create_directory leaves an existing folder in place, so
  // calling this twice with one name only changes the mode.
  fs::path folder(const std::string& name, unsigned mode = 0700) {
    const fs::path p = home.path() / name;
    fs::create_directory(p);
    ::chmod(p.c_str(), mode);
    return p;
  }
};

// The uid 1000 is written into both fallbacks. A trailing slash on XDG_RUNTIME_DIR is trimmed
// before comparing, so "/run/user/1000/" collapses into the /run/user/1000 candidate instead of
// appearing twice.
TEST(RuntimeFolderCandidates, XdgRuntimeDirThenRunUserThenTheFixedTemporaryFolderThenTheCacheFolder) {
  using C = std::vector<fs::path>;
  const fs::path cache = "/home/u/.cache/vorlane/host";
  // Keeps only each candidate's folder, dropping its makeWhenMissing flag, so whole lists compare
  // at once.
  auto folders = [&](const std::optional<std::string>& xdg) {
    C out;
    for (const auto& c : RuntimeFolders::candidates(xdg, 1000, cache)) out.push_back(c.folder);
    return out;
  };
  EXPECT_EQ(folders("/run/user/1000"), (C{"/run/user/1000", "/tmp/vorlane-1000", cache}));
  EXPECT_EQ(folders("/run/user/1000/"), (C{"/run/user/1000", "/tmp/vorlane-1000", cache}));
  // "/x/y//" trims to "/x/y", which differs from /run/user/1000, so both stay in that order.
  EXPECT_EQ(folders("/x/y//"), (C{"/x/y", "/run/user/1000", "/tmp/vorlane-1000", cache}));
  // A relative value stays, never usable, so that passing it over is logged.
  EXPECT_EQ(folders("relative/run"), (C{"relative/run", "/run/user/1000", "/tmp/vorlane-1000", cache}));
  // An empty XDG_RUNTIME_DIR counts as unset: neither adds a first candidate.
  EXPECT_EQ(folders(""), (C{"/run/user/1000", "/tmp/vorlane-1000", cache}));
  EXPECT_EQ(folders(std::nullopt), (C{"/run/user/1000", "/tmp/vorlane-1000", cache}));
  // The last two are made when missing; without a cache folder there is no fourth.
  const auto all = RuntimeFolders::candidates("/x", 7, fs::path("/h/c/"), "/r", "/t");
  ASSERT_EQ(all.size(), 4u);
  EXPECT_FALSE(all[0].makeWhenMissing);
  EXPECT_FALSE(all[1].makeWhenMissing);
  EXPECT_TRUE(all[2].makeWhenMissing);
  EXPECT_EQ(all[2].folder, "/t/vorlane-7");
  EXPECT_TRUE(all[3].makeWhenMissing);
  EXPECT_EQ(all[3].folder, "/h/c");
  EXPECT_EQ(RuntimeFolders::candidates("/x", 7, std::nullopt, "/r", "/t").size(), 3u);
}

TEST(RuntimeFolderCandidates, TheCacheFolderIsTheAbsoluteXdgCacheHomeElseTheHomesAndNamesTheShortHostName) {
  // Passing one byte less than the buffer size keeps a terminating NUL even if the name is cut.
  // The short name is everything before the first dot, or the whole name if it has none.
  char host[256] = {};
  ASSERT_EQ(::gethostname(host, sizeof host - 1), 0);
  const std::string shortName = std::string(host).substr(0, std::string(host).find('.'));
  ASSERT_FALSE(shortName.empty());
  vorlane::testing::TempHome home;
  {
    vorlane::testing::ScopedEnv cache("XDG_CACHE_HOME", "/var/cache/someone");
    EXPECT_EQ(RuntimeFolders::userCacheFolder(), fs::path("/var/cache/someone/vorlane") / shortName);
  }
  // A relative value, an empty one and an unset variable all fall back to the home folder's
  // .cache.
  for (const std::optional<std::string> ignored : {std::optional<std::string>("relative/cache"),
                                                   std::optional<std::string>(""), std::optional<std::string>()}) {
    vorlane::testing::ScopedEnv cache("XDG_CACHE_HOME", ignored);
    EXPECT_EQ(RuntimeFolders::userCacheFolder(), home.path() / ".cache" / "vorlane" / shortName)
        << ignored.value_or("(unset)");
  }
}

TEST_F(RuntimeFolderTest, AFolderIsUsableOnlyWhenItIsTheUsersOwnRealFolderClosedToOthers) {
  const fs::path good = folder("good");
  fs::create_directory_symlink(good, home.path() / "link");
  { std::ofstream(home.path() / "file") << "x"; }
  // With the socket name appended, a component of 100 characters under the temporary home makes a
  // path too long for a Unix socket address.
  const fs::path deep = folder(std::string(100, 'd'));
  struct Case {
    fs::path folder;
    unsigned uid;
    std::string why;
  };
  // Each case expects an exact reason string. An empty string means the folder is usable.
  const std::vector<Case> cases{
      {good, me, ""},
      {home.path() / "missing", me, "No such file or directory"},
      {home.path() / "link", me, "it is a symbolic link"},
      {home.path() / "link/", me, "it is a symbolic link"},  // not the folder it leads to
      {home.path() / "link//", me, "it is a symbolic link"},
      {"relative/run", me, "it is not an absolute path"},
      {home.path() / "file", me, "it is not a folder"},
      {good, me + 1, "it belongs to another user"},  // as `su` keeps it
      {folder("group", 0750), me, "others may enter it"},
      {folder("shared", 01777), me, "others may enter it"},
      {deep, me, "its path is too long for a socket address"},
  };
  for (const auto& c : cases) {
    // With a single candidate, usable() is empty exactly when that candidate has a reason against
    // it, which ties the two checks together.
    const RuntimeFolders folders({{c.folder}}, c.uid, kSocket);
    EXPECT_EQ(folders.whyNotUsable(c.folder), c.why) << c.folder;
    EXPECT_EQ(folders.usable().empty(), !c.why.empty()) << c.folder;
  }
}

TEST_F(RuntimeFolderTest, TheLockGoesToTheFirstUsableFolderAndAFailingOneIsLoggedOnceAndLeftAsItWas) {
  const fs::path open = folder("open", 01777), good = folder("good");
  // The first two candidates fail for different reasons (missing, open to others), so the lock
  // lands in the third.
  RuntimeFolders folders({{home.path() / "missing"}, {open}, {good}}, me, kSocket);
  LogCapture log;
  auto claim = folders.claim(kLock);
  ASSERT_TRUE(claim);
  EXPECT_EQ(claim->folder, good);
  ASSERT_TRUE(claim->attempt.lock);
  EXPECT_TRUE(fs::exists(good / kLock));
  EXPECT_FALSE(fs::exists(open / kLock));
  EXPECT_EQ(modeOf(open).mode, 01777u);  // no chmod, no chown
  EXPECT_EQ(modeOf(open).uid, me);

  // Tried again (as a launch that waits for the agent does): nothing more is logged.
  claim.reset();
  // The first claim is dropped before this one, so the lock can be taken again. Only the log count
  // then shows whether the failures were reported again.
  ASSERT_TRUE(folders.claim(kLock));
  const auto texts = log.texts();
  ASSERT_EQ(texts.size(), 2u) << ::testing::PrintToString(texts);
  EXPECT_EQ(texts[0], "runtime folder " + (home.path() / "missing").string() + " not used: No such file or directory");
  EXPECT_EQ(texts[1], "runtime folder " + open.string() + " not used: others may enter it (owner " +
                          std::to_string(me) + ", mode 1777)");
}

TEST_F(RuntimeFolderTest, TheLastCandidateIsMadeOwnerOnlyWhenMissing) {
  const fs::path made = home.path() / "vorlane-1";
  // The `true` marks the second candidate as made when missing. The first is never made.
  RuntimeFolders folders({{home.path() / "missing"}, {made, true}}, me, kSocket);
  EXPECT_TRUE(folders.usable().empty());  // asking the socket makes nothing
  EXPECT_FALSE(fs::exists(made));
  auto claim = folders.claim(kLock);
  ASSERT_TRUE(claim && claim->attempt.lock);
  EXPECT_EQ(claim->folder, made);
  // The folder made for the claim is owner-only, whatever the umask.
  EXPECT_EQ(modeOf(made).mode, 0700u);
  EXPECT_EQ(folders.usable(), std::vector<fs::path>{made});
}

TEST_F(RuntimeFolderTest, ARelativeXdgRuntimeDirIsLoggedOnceAsPassedOver) {
  const fs::path good = folder("good");
  RuntimeFolders folders({{"relative/run"}, {good}}, me, kSocket);
  LogCapture log;
  ASSERT_TRUE(folders.claim(kLock));
  ASSERT_TRUE(folders.claim(kLock));
  EXPECT_EQ(log.texts(), std::vector<std::string>{"runtime folder relative/run not used: it is not an absolute path"});
  EXPECT_EQ(folders.usable(), std::vector<fs::path>{good});
}

TEST_F(RuntimeFolderTest, WhenTheTemporaryFolderIsAnotherUsersTheCacheFolderIsMadeOwnerOnlyWithTheFoldersAboveIt) {
  // Another user's /tmp/vorlane-<uid>, open to all, as anyone may make it first.
  const unsigned user = vorlane::testing::unprivilegedUserId();
  ::chmod(home.path().c_str(), 0755);
  const fs::path planted = folder("vorlane-planted", 0777);
  // Owned by user + 1, so the folder belongs neither to the test's user nor to root.
  ASSERT_EQ(::chown(planted.c_str(), user + 1, user + 1), 0);
  const fs::path userHome = folder("user-home", 0755);
  ASSERT_EQ(::chown(userHome.c_str(), user, user), 0);
  const fs::path cache = userHome / ".cache" / "vorlane" / "host";
  // Runs in a child process as the unprivileged user. Each return code from 1 to 4 names the step
  // that failed, and 0 means the cache folder won.
  const int status = vorlane::testing::exitStatusAs(user, [&] {
    RuntimeFolders folders({{home.path() / "missing"}, {planted, true}, {cache, true}}, user, kSocket);
    if (!folders.usable().empty()) return 1;  // asking makes nothing
    if (fs::exists(userHome / ".cache")) return 2;
    const auto claim = folders.claim(kLock);
    if (!claim || !claim->attempt.lock) return 3;
    return claim->folder == cache ? 0 : 4;
  });
  EXPECT_EQ(status, 0);
  // Every folder made on the way to the cache folder, not only the last one, is owner-only and
  // owned by the user.
  for (const auto& made : {userHome / ".cache", userHome / ".cache" / "vorlane", cache}) {
    EXPECT_EQ(modeOf(made).mode, 0700u) << made;
    EXPECT_EQ(modeOf(made).uid, user) << made;
  }
  EXPECT_EQ(modeOf(planted).mode, 0777u);  // left as it was
  EXPECT_FALSE(fs::exists(planted / kLock));
}

TEST_F(RuntimeFolderTest, ACandidateWhosePathRulesItOutGetsNothingMade) {
  // A relative folder (a relative XDG_RUNTIME_DIR) would be made in the current folder.
  const std::optional<fs::path> cache = fs::path("relhome") / ".cache" / "vorlane";
  const fs::path current = folder("current");
  const fs::path tooLong = home.path() / std::string(100, 'd') / "vorlane";
  const fs::path was = fs::current_path();
  // A relative candidate that got made would land in `current`, which starts empty. The current
  // folder is restored before any check, so a failure cannot leave later tests in the wrong
  // folder.
  fs::current_path(current);
  LogCapture log;
  RuntimeFolders folders({{home.path() / "missing"}, {*cache, true}, {tooLong, true}}, me, kSocket);
  const bool claimed = folders.claim(kLock).has_value();
  fs::current_path(was);
  EXPECT_FALSE(claimed);
  EXPECT_TRUE(fs::is_empty(current));
  // The too-long path is ruled out before anything is made, so not even its parent appears.
  EXPECT_FALSE(fs::exists(tooLong.parent_path()));
  EXPECT_TRUE(log.contains("runtime folder " + cache->string() + " not used: it is not an absolute path"));
  EXPECT_TRUE(
      log.contains("runtime folder " + tooLong.string() + " not used: its path is too long for a socket address"));
}

TEST_F(RuntimeFolderTest, NoUsableFolderGivesNoClaim) {
  // 0755 lets others enter the folder, so neither candidate can be used and claim returns nothing.
  RuntimeFolders folders({{home.path() / "missing"}, {folder("open", 0755)}}, me, kSocket);
  EXPECT_FALSE(folders.claim(kLock));
}

TEST_F(RuntimeFolderTest, AFolderTheUserCannotWriteIsPassedOver) {
  // Run as a user that is not root, which the folder's mode binds.
  const unsigned user = vorlane::testing::unprivilegedUserId();
  const fs::path readOnly = folder("read-only", 0500), good = folder("good");
  ::chmod(home.path().c_str(), 0755);
  ASSERT_EQ(::chown(readOnly.c_str(), user, user), 0);
  ASSERT_EQ(::chown(good.c_str(), user, user), 0);
  const int status = vorlane::testing::exitStatusAs(user, [&] {
    RuntimeFolders folders({{readOnly}, {good}}, user, kSocket);
    // usable() goes by owner and mode only, so the read-only folder still passes it. The claim
    // then fails to write its lock there and moves on to `good`.
    if (folders.usable() != std::vector<fs::path>{readOnly, good}) return 1;  // both look usable
    const auto claim = folders.claim(kLock);
    if (!claim || !claim->attempt.lock) return 2;
    return claim->folder == good ? 0 : 3;
  });
  EXPECT_EQ(status, 0);
  EXPECT_FALSE(fs::exists(readOnly / kLock));
  EXPECT_EQ(modeOf(readOnly).mode, 0500u);
}

TEST_F(RuntimeFolderTest, TheAgentsLockKeepsItsFolderMarkedInUseForTemporaryFolderCleaning) {
  const fs::path good = folder("good");
  auto attempt = InstanceLock::tryTake(good / kLock);
  ASSERT_TRUE(attempt.lock);
  // systemd-tmpfiles takes an exclusive lock on a folder it would age; a shared lock held here refuses it.
  files::Descriptor dir(::open(good.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // A non-blocking exclusive flock on the folder itself is refused while the agent's lock is held.
  // Once the lock is released, the same call succeeds.
  EXPECT_NE(::flock(dir.get(), LOCK_EX | LOCK_NB), 0);
  attempt.lock.reset();
  EXPECT_EQ(::flock(dir.get(), LOCK_EX | LOCK_NB), 0);
}

}  // namespace
}  // namespace vorlane::platform::ipc
