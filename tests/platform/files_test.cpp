/*
 * Tests of the files module: reads that report NotFound, Unreadable or a Refusal, atomic writes
 * through links and with owner-only bits, cleanup of stale temporaries under concurrent writers,
 * listing, the Trash, and how the home and data folders are resolved. Each test makes a TempHome,
 * and DataDirectoryFollowsXdg shows that its folder is the home the module sees. Paths are built
 * under it, so every expectation about what stays in a folder counts only what the test itself
 * made there.
 */
#include "platform/files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/other_user.h"
#include "support/scoped_env.h"
#include "support/temp_home.h"

namespace files = vorlane::platform::files;
using vorlane::testing::TempHome;

TEST(Files, ReadTellsMissingFromUnreadable) {
  TempHome home;
  auto missing = files::read(home.path() / "nope.json");
  EXPECT_EQ(missing.outcome, files::ReadOutcome::NotFound);

  const auto locked = home.path() / "locked.json";
  ASSERT_TRUE(files::writeAtomically(locked, "{}"));
  ::chmod(locked.c_str(), 0);
  auto r = files::read(locked);
  // Root reads a file whatever its bits, so the Unreadable outcome for a mode-0 file holds only
  // for other users.
  if (::geteuid() != 0) {
    EXPECT_EQ(r.outcome, files::ReadOutcome::Unreadable);
  }
  // A folder that exists is Unreadable, not NotFound: the outcome tells apart a missing name from
  // one that cannot be read as a file.
  EXPECT_EQ(files::read(home.path()).outcome, files::ReadOutcome::Unreadable);  // a folder
}

// Whatever is not a regular file within the bound is refused at once: reading a FIFO
// would wait for a writer for ever, reading a device like /dev/zero would never end.
TEST(Files, ReadTakesOnlyRegularFilesWithinTheBound) {
  TempHome home;
  const auto fifo = home.path() / "fifo.json";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const auto zeros = home.path() / "zeros.json";
  std::filesystem::create_symlink("/dev/zero", zeros);
  const auto ten = home.path() / "ten";
  ASSERT_TRUE(files::writeAtomically(ten, "0123456789"));
  const auto linkToTen = home.path() / "link";
  std::filesystem::create_symlink("ten", linkToTen);

  // The bound is inclusive: the ten-byte file is refused at a bound of 9 and read at exactly 10. A
  // link to it is followed by a plain read, and a link to /dev/zero is refused rather than read
  // without end.
  struct Case {
    std::filesystem::path path;
    std::size_t maxBytes;
    bool readable;
  } cases[] = {
      {fifo, 1024, false},
      {zeros, 1024, false},
      {home.path(), 1024, false},
      {ten, 9, false},
      {ten, 10, true},
      {linkToTen, 10, true},
  };
  for (const Case& c : cases) {
    const files::ReadResult r = files::read(c.path, c.maxBytes);
    if (c.readable) {
      EXPECT_TRUE(r.ok()) << c.path;
      EXPECT_EQ(r.bytes, "0123456789");
    } else {
      EXPECT_EQ(r.outcome, files::ReadOutcome::Unreadable) << c.path;
      EXPECT_NE(r.error.find(c.path.string()), std::string::npos) << r.error;
      EXPECT_TRUE(r.bytes.empty());
    }
  }
  // regularFileSize gives a size only for a regular file; for the FIFO it gives nothing and does
  // not wait on it.
  EXPECT_EQ(files::regularFileSize(ten), 10u);
  EXPECT_EQ(files::regularFileSize(fifo), std::nullopt);
}

// A file that holds a secret, or decides what this program trusts, is read only when
// it is plainly the user's own; the refusal says why, before any byte is read.
TEST(Files, ReadRefusesWhatTheOptionsRuleOut) {
  TempHome home;
  const auto dir = home.path();
  // The mode is set by chmod after the write, so each file holds the same bytes and differs only
  // in its bits.
  auto make = [&](const std::string& name, mode_t mode) {
    const auto p = dir / name;
    EXPECT_TRUE(files::writeAtomically(p, "secret"));
    EXPECT_EQ(::chmod(p.c_str(), mode), 0);
    return p;
  };
  const auto own = make("own", 0600);
  const auto groupReads = make("group-reads", 0640);
  const auto othersRead = make("others-read", 0604);
  const auto groupWrites = make("group-writes", 0620);
  const auto othersWrite = make("others-write", 0602);
  const auto everybody = make("everybody", 0666);
  const auto writableButPrivate = make("writable-not-readable", 0622);
  const auto link = dir / "link";
  std::filesystem::create_symlink(own, link);
  const auto dangling = dir / "dangling";
  std::filesystem::create_symlink(dir / "nowhere", dangling);
  const auto fifo = dir / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

  const files::ReadOptions plain;
  const files::ReadOptions noLinks{.followLinks = false};
  const files::ReadOptions secret{.followLinks = false, .ownerOnly = true};
  const files::ReadOptions trusted{.notWritableByOthers = true};
  const files::ReadOptions both{.followLinks = false, .ownerOnly = true, .notWritableByOthers = true};
  using files::ReadOutcome;
  using files::Refusal;
  struct Case {
    std::filesystem::path path;
    files::ReadOptions options;
    ReadOutcome outcome;
    Refusal refusal;
  };
  // Each row is one path and one option set. A dangling link is NotFound when followed, but
  // refused as a link when links are not followed. A 0620 file passes ownerOnly, because only the
  // read bits count there. 0622 passes the read rule and fails the write rule. 0666 breaks both,
  // and the refusal named is readableByOthers.
  const Case cases[] = {
      {own, both, ReadOutcome::Ok, Refusal::none},
      {link, plain, ReadOutcome::Ok, Refusal::none},
      {link, noLinks, ReadOutcome::Unreadable, Refusal::symbolicLink},
      {dangling, noLinks, ReadOutcome::Unreadable, Refusal::symbolicLink},
      {dangling, plain, ReadOutcome::NotFound, Refusal::none},
      {dir / "missing", both, ReadOutcome::NotFound, Refusal::none},
      {groupReads, plain, ReadOutcome::Ok, Refusal::none},
      {groupReads, secret, ReadOutcome::Unreadable, Refusal::readableByOthers},
      {othersRead, secret, ReadOutcome::Unreadable, Refusal::readableByOthers},
      {groupReads, trusted, ReadOutcome::Ok, Refusal::none},
      {groupWrites, secret, ReadOutcome::Ok, Refusal::none},
      {groupWrites, trusted, ReadOutcome::Unreadable, Refusal::writableByOthers},
      {othersWrite, trusted, ReadOutcome::Unreadable, Refusal::writableByOthers},
      {writableButPrivate, both, ReadOutcome::Unreadable, Refusal::writableByOthers},
      {everybody, both, ReadOutcome::Unreadable, Refusal::readableByOthers},  // the first rule broken
      {dir, both, ReadOutcome::Unreadable, Refusal::notRegular},
      {fifo, both, ReadOutcome::Unreadable, Refusal::notRegular},
  };
  for (const Case& c : cases) {
    const auto name = c.path.filename().string();
    const files::ReadResult r = files::read(c.path, c.options);
    EXPECT_EQ(r.outcome, c.outcome) << name;
    EXPECT_EQ(r.refusal, c.refusal) << name;
    // A refused or missing read carries no bytes, and its error names the path.
    EXPECT_EQ(r.bytes, c.outcome == ReadOutcome::Ok ? "secret" : "") << name;
    if (c.outcome != ReadOutcome::Ok) {
      EXPECT_NE(r.error.find(c.path.string()), std::string::npos) << r.error;
    }
  }
  // Larger than the bound is unreadable, whatever else holds.
  const files::ReadResult bounded = files::read(own, files::ReadOptions{.maxBytes = 5, .ownerOnly = true});
  EXPECT_EQ(bounded.outcome, ReadOutcome::Unreadable);
  EXPECT_EQ(bounded.refusal, Refusal::none);
}

// Another user's file is refused even when only its owner may read it. Only root can
// give a file away.
TEST(Files, ReadOfAnotherUsersFileIsRefusedWhenOnlyOwnFilesMayBeRead) {
  // The test needs to chown a file to an id other than its own, which only root may do.
  if (::geteuid() != 0) GTEST_SKIP() << "only root can hand a file to another user";
  TempHome home;
  const auto theirs = home.path() / "theirs";
  // The third argument asks for an owner-only file, so its bits alone would pass ownerOnly; only
  // the owner check can refuse it.
  ASSERT_TRUE(files::writeAtomically(theirs, "secret", /*ownerOnly=*/true));
  ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
  // Without ownerOnly, root reads the file in spite of its new owner.
  EXPECT_TRUE(files::read(theirs).ok());
  const files::ReadResult r = files::read(theirs, files::ReadOptions{.ownerOnly = true});
  EXPECT_EQ(r.outcome, files::ReadOutcome::Unreadable);
  EXPECT_EQ(r.refusal, files::Refusal::otherOwner);
}

TEST(Files, AtomicWriteThroughASymbolicLinkReplacesTheFileItLeadsTo) {
  TempHome home;
  const auto elsewhere = home.path() / "dotfiles";
  ASSERT_TRUE(files::createDirectories(elsewhere));
  const auto real = elsewhere / "config.json";
  ASSERT_TRUE(files::writeAtomically(real, "old"));
  const auto support = home.path() / "support";
  ASSERT_TRUE(files::createDirectories(support));
  // The chain is config.json, an absolute link to middle.json, then a relative link resolved
  // against support, not against the first link's place.
  std::filesystem::create_symlink("../dotfiles/config.json", support / "middle.json");  // relative
  std::filesystem::create_symlink(support / "middle.json", support / "config.json");   // absolute

  ASSERT_TRUE(files::writeAtomically(support / "config.json", "new"));
  // Both links stay links; only the file at the end of the chain gets the new bytes.
  EXPECT_TRUE(std::filesystem::is_symlink(support / "config.json"));
  EXPECT_TRUE(std::filesystem::is_symlink(support / "middle.json"));
  EXPECT_EQ(files::read(real).bytes, "new");
  // A single entry in dotfiles shows that the temporary made beside the real file was renamed over
  // it and not left behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(elsewhere), {}), 1);  // no temporary left

  // A link to a file not there yet: the write creates it.
  std::filesystem::create_symlink("../dotfiles/later.json", support / "later.json");
  // A link whose target is missing still leads the write: the file is created at the target and
  // the link is kept.
  ASSERT_TRUE(files::writeAtomically(support / "later.json", "x"));
  EXPECT_EQ(files::read(elsewhere / "later.json").bytes, "x");
  EXPECT_TRUE(std::filesystem::is_symlink(support / "later.json"));

  std::filesystem::create_symlink("loop-b", support / "loop-a");
  std::filesystem::create_symlink("loop-a", support / "loop-b");
  // Two links that lead to each other never reach a file, so the write fails.
  EXPECT_FALSE(files::writeAtomically(support / "loop-a", "x"));
}

// A write killed before its rename leaves its temporary behind; the next write (or a
// load) of the same file removes it, and nothing else: not another file's, not one a
// live writer still holds.
TEST(Files, StaleTemporariesOfAFileGoAtItsNextWrite) {
  TempHome home;
  const auto dir = home.path();
  const auto target = dir / "state-tune.plist";
  auto put = [&](const std::string& name) { ASSERT_TRUE(files::writeAtomically(dir / name, "partial")); };
  // The stale names are the target's name with a leading dot, then ".tmp-" and 1 to 16 hex digits.
  // Each kept name breaks one part of that: a non-hex suffix, another file's name, no dot, 17
  // digits, an empty suffix, or an unrelated file.
  const std::vector<std::string> stale = {".state-tune.plist.tmp-1f", ".state-tune.plist.tmp-0123456789abcdef"};
  const std::vector<std::string> kept = {
      ".state-tune.plist.tmp-live", ".other.plist.tmp-1f", "state-tune.plist.tmp-1f",
      ".state-tune.plist.tmp-0123456789abcdef0", ".state-tune.plist.tmp-", "notes.txt"};
  for (const auto& n : stale) put(n);
  for (const auto& n : kept) put(n);
  // A writer still at work holds its temporary locked (matching our own pattern).
  const auto live = dir / ".state-tune.plist.tmp-beef";
  // "beef" matches the stale pattern, so only the lock decides whether it survives.
  put(live.filename());
  const int held = ::open(live.c_str(), O_RDONLY);
  ASSERT_GE(held, 0);
  // An exclusive flock stands for a writer still at work; cleanup must skip any temporary it
  // cannot lock.
  ASSERT_EQ(::flock(held, LOCK_EX), 0);

  // The write's own cleanup removes the two stale names and leaves the kept ones and the locked
  // one.
  ASSERT_TRUE(files::writeAtomically(target, "whole"));
  for (const auto& n : stale) EXPECT_FALSE(files::exists(dir / n)) << n;
  for (const auto& n : kept) EXPECT_TRUE(files::exists(dir / n)) << n;
  EXPECT_TRUE(files::exists(live));
  ::close(held);  // the writer died

  // With the lock released, the same temporary now counts as stale and goes, while the target
  // keeps its bytes.
  files::removeStaleTemporaries(target);
  EXPECT_FALSE(files::exists(live));
  EXPECT_EQ(files::read(target).bytes, "whole");
}

// Writers of one file clean up beside it as they go; none may take away a temporary
// that another live writer is still filling, so every write lands whole.
TEST(FilesConcurrency, WritersOfOneFileNeverRemoveEachOthersTemporaries) {
  TempHome home;
  const auto target = home.path() / "index.json";
  std::atomic<int> failures{0};
  std::vector<std::thread> writers;
  for (int w = 0; w < 4; ++w) {
    writers.emplace_back([&, w] {
      // Each writer uses its own length (4096 to 4099) and its own letter, so a file mixed from
      // two writes or cut short shows in the last check.
      const std::string text(4096 + w, char('a' + w));
      for (int i = 0; i < 150; ++i) {
        if (!files::writeAtomically(target, text)) ++failures;
        // Every tenth round a writer also cleans up, racing the other writers' temporaries that
        // are still open.
        if (i % 10 == 0) files::removeStaleTemporaries(target);
      }
    });
  }
  for (auto& t : writers) t.join();
  EXPECT_EQ(failures.load(), 0);
  const std::string last = files::read(target).bytes;
  ASSERT_GE(last.size(), 4096u);
  // The final file must be made of one letter throughout, so it is the whole text of a single
  // write.
  EXPECT_EQ(last, std::string(last.size(), last[0]));
  // Only the target remains: no write left a temporary and none removed another writer's file.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(home.path()), {}), 1);
}

TEST(Files, AtomicWriteReplacesAndCanBeOwnerOnly) {
  TempHome home;
  const auto p = home.path() / "token";
  ASSERT_TRUE(files::writeAtomically(p, "one"));
  // true asks for an owner-only file; it is 0600 although it replaces one written without that
  // option.
  ASSERT_TRUE(files::writeAtomically(p, "two", true));
  EXPECT_EQ(files::read(p).bytes, "two");
  struct stat st {};
  ASSERT_EQ(::stat(p.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  auto entries = files::list(home.path());
  ASSERT_TRUE(entries);
  // list shows only the file, so no temporary was left beside it.
  EXPECT_EQ(entries->size(), 1u);  // no temporary file left behind
}

TEST(Files, WriteIntoAMissingFolderFailsWithAReason) {
  TempHome home;
  // The missing parent folders are not created, so the write fails and its Status carries a
  // reason.
  auto s = files::writeAtomically(home.path() / "no" / "such" / "file", "x");
  EXPECT_FALSE(s);
  EXPECT_FALSE(s.error.empty());
}

TEST(Files, ListGivesKindSizeAndDate) {
  TempHome home;
  ASSERT_TRUE(files::createDirectories(home.path() / "x" / "y"));
  ASSERT_TRUE(files::writeAtomically(home.path() / "x" / "f", "12345"));
  auto entries = files::list(home.path() / "x");
  ASSERT_TRUE(entries);
  // The listing holds only the file and the subfolder, not the folder's own entries for itself or
  // its parent.
  ASSERT_EQ(entries->size(), 2u);
  for (const auto& e : *entries) {
    if (e.name == "f") {
      EXPECT_FALSE(e.isDirectory);
      EXPECT_EQ(e.size, 5u);
      EXPECT_GT(e.modified, 1.6e9);
    } else {
      EXPECT_EQ(e.name, "y");
      EXPECT_TRUE(e.isDirectory);
    }
  }
  EXPECT_FALSE(files::list(home.path() / "missing"));
}

TEST(Files, TrashFollowsTheFreedesktopLayoutAndKeepsBothOfTwoNames) {
  TempHome home;
  const auto folder = home.path() / "presets" / "my-sound";
  ASSERT_TRUE(files::createDirectories(folder));
  ASSERT_TRUE(files::writeAtomically(folder / "a.plist", "1"));
  // moveToTrash returns where the item landed in the Trash, and its contents move with it.
  auto first = files::moveToTrash(folder);
  ASSERT_TRUE(first);
  EXPECT_FALSE(files::exists(folder));
  EXPECT_EQ(files::read(*first / "a.plist").bytes, "1");
  const auto trash = home.dataHome() / "Trash";
  auto info = files::read(trash / "info" / "my-sound.trashinfo");
  ASSERT_TRUE(info.ok());
  // The info file named after the item records its original absolute path and a deletion date.
  EXPECT_NE(info.bytes.find("[Trash Info]\nPath=" + folder.string()), std::string::npos);
  EXPECT_NE(info.bytes.find("DeletionDate="), std::string::npos);

  ASSERT_TRUE(files::createDirectories(folder));
  auto second = files::moveToTrash(folder);
  ASSERT_TRUE(second);
  // A second item with the same name lands at a different path, so neither trashed copy is lost.
  EXPECT_NE(*first, *second);
  // The folder is gone after the second move, so a third move has nothing to trash and fails.
  EXPECT_FALSE(files::moveToTrash(folder));
}

// A relative or empty HOME names no fixed place: the user database's home stands in
// when it is absolute.
TEST(Files, TheHomeIsAnAbsoluteHomeElseTheUserDatabasesAbsoluteHome) {
  const passwd* pw = ::getpwuid(::getuid());
  // The fallback home must be absolute in the user database; otherwise the test cannot say what to
  // expect.
  ASSERT_TRUE(pw && pw->pw_dir && std::filesystem::path(pw->pw_dir).is_absolute());
  const std::filesystem::path database = pw->pw_dir;
  if (!std::filesystem::is_directory(database)) GTEST_SKIP() << "this user's home " << database << " is no folder";
  TempHome absolute;
  const std::vector<std::pair<std::optional<std::string>, std::filesystem::path>> cases{
      {absolute.path().string(), absolute.path()},
      {"relative/home", database},
      {"", database},
      {std::nullopt, database}};
  for (const auto& [home, expected] : cases) {
    vorlane::testing::ScopedEnv variable("HOME", home);
    // With XDG_DATA_HOME unset, the data folder is derived from whichever home was chosen.
    vorlane::testing::ScopedEnv data("XDG_DATA_HOME", std::nullopt);
    EXPECT_EQ(files::homeDirectory(), expected) << home.value_or("(unset)");
    EXPECT_EQ(files::applicationDataDirectory(), expected / ".local" / "share") << home.value_or("(unset)");
    // An empty reason means a home was found.
    EXPECT_EQ(files::whyNoHomeDirectory(), "") << home.value_or("(unset)");
  }
}

// A home that is not there as a folder is no home, whoever could make it: nothing
// derived from it (the data folder, the cache, the Trash) is there either, each
// saying why, and nothing is made at its place. An absolute XDG folder still counts.
TEST(Files, AHomeThatIsNotThereAsAFolderIsNoHomeAndIsNeverMade) {
  TempHome temp;
  const std::filesystem::path file = temp.path() / "a-file";
  std::ofstream(file) << "x";
  const std::filesystem::path doomed = temp.path() / "doomed.txt";
  std::ofstream(doomed) << "x";
  struct Case {
    std::filesystem::path home;
    std::string why;
  };
  const auto missing = [](const std::filesystem::path& home) {
    return Case{home, "the home " + home.string() + " does not exist"};
  };
  const std::vector<Case> cases{
      missing(temp.path() / "missing"),
      missing(temp.path() / "missing" / "deeper"),
      missing(file / "home"),
      {file, "the home " + file.string() + " is not a folder"},
  };
  for (const Case& c : cases) {
    vorlane::testing::ScopedEnv variable("HOME", c.home.string());
    EXPECT_EQ(files::homeDirectory(), std::nullopt) << c.home;
    EXPECT_EQ(files::whyNoHomeDirectory(), c.why);
    EXPECT_EQ(files::applicationDataDirectory(), std::nullopt) << c.home;
    EXPECT_EQ(files::cacheDirectory(), std::nullopt) << c.home;
    std::string error;
    EXPECT_FALSE(files::moveToTrash(doomed, &error)) << c.home;
    // The Trash lives under the home, so moving to it fails with the home's reason and the file
    // stays where it was.
    EXPECT_EQ(error, doomed.string() + ": there is no Trash: " + c.why);
    EXPECT_TRUE(files::exists(doomed));
    {
      vorlane::testing::ScopedEnv data("XDG_DATA_HOME", (temp.path() / "data").string());
      vorlane::testing::ScopedEnv cache("XDG_CACHE_HOME", (temp.path() / "cache").string());
      // An absolute XDG folder is used even with no home, since nothing has to be derived from the
      // home.
      EXPECT_EQ(files::applicationDataDirectory(), temp.path() / "data");
      EXPECT_EQ(files::cacheDirectory(), temp.path() / "cache");
    }
    // Checking the home never creates it or any folder above it.
    EXPECT_FALSE(std::filesystem::exists(temp.path() / "missing")) << c.home;
    EXPECT_TRUE(std::filesystem::is_regular_file(file)) << c.home;
  }
}

// A home behind a folder the user may not enter cannot be told to be there: it is no
// home either, and says why.
TEST(Files, AHomeThatCannotBeReachedIsNoHome) {
  TempHome temp;
  const std::filesystem::path closed = temp.path() / "closed", home = closed / "home";
  std::filesystem::create_directories(home);
  ::chmod(temp.path().c_str(), 0755);
  ::chmod(closed.c_str(), 0);
  vorlane::testing::ScopedEnv variable("HOME", home.string());
  const std::string why = "the home " + home.string() + " cannot be reached: Permission denied";
  // The lambda runs as an unprivileged user, since root could enter the closed folder. It exits 0
  // only when there is no home, the reason matches, and no data folder is derived.
  const int status = vorlane::testing::exitStatusAs(vorlane::testing::unprivilegedUserId(), [&] {
    return !files::homeDirectory() && files::whyNoHomeDirectory() == why && !files::applicationDataDirectory() ? 0 : 1;
  });
  ::chmod(closed.c_str(), 0700);
  EXPECT_EQ(status, 0) << "not refused as: " << why;
}

TEST(Files, DataDirectoryFollowsXdg) {
  TempHome home;
  EXPECT_EQ(files::applicationDataDirectory(), home.path() / ".local" / "share");
  setenv("XDG_DATA_HOME", "/data/x", 1);
  EXPECT_EQ(files::applicationDataDirectory(), std::filesystem::path("/data/x"));
  // A relative XDG_DATA_HOME is ignored and the data folder falls back to the home.
  setenv("XDG_DATA_HOME", "relative", 1);  // not absolute: ignored, as the standard says
  EXPECT_EQ(files::applicationDataDirectory(), home.path() / ".local" / "share");
}
