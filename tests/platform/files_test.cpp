#include "platform/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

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
  if (::geteuid() != 0) {
    EXPECT_EQ(r.outcome, files::ReadOutcome::Unreadable);
  }
  EXPECT_EQ(files::read(home.path()).outcome, files::ReadOutcome::Unreadable);  // a folder
}

TEST(Files, AtomicWriteReplacesAndCanBeOwnerOnly) {
  TempHome home;
  const auto p = home.path() / "token";
  ASSERT_TRUE(files::writeAtomically(p, "one"));
  ASSERT_TRUE(files::writeAtomically(p, "two", true));
  EXPECT_EQ(files::read(p).bytes, "two");
  struct stat st {};
  ASSERT_EQ(::stat(p.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  auto entries = files::list(home.path());
  ASSERT_TRUE(entries);
  EXPECT_EQ(entries->size(), 1u);  // no temporary file left behind
}

TEST(Files, WriteIntoAMissingFolderFailsWithAReason) {
  TempHome home;
  auto s = files::writeAtomically(home.path() / "no" / "such" / "file", "x");
  EXPECT_FALSE(s);
  EXPECT_FALSE(s.error.empty());
}

TEST(Files, MoveNeverOverwrites) {
  TempHome home;
  const auto a = home.path() / "a", b = home.path() / "b";
  ASSERT_TRUE(files::writeAtomically(a, "A"));
  ASSERT_TRUE(files::writeAtomically(b, "B"));
  EXPECT_FALSE(files::moveItem(a, b));
  EXPECT_EQ(files::read(b).bytes, "B");
  ASSERT_TRUE(files::removeItem(b));
  EXPECT_TRUE(files::moveItem(a, b));
  EXPECT_EQ(files::read(b).bytes, "A");
  EXPECT_FALSE(files::exists(a));
}

TEST(Files, ListGivesKindSizeAndDate) {
  TempHome home;
  ASSERT_TRUE(files::createDirectories(home.path() / "x" / "y"));
  ASSERT_TRUE(files::writeAtomically(home.path() / "x" / "f", "12345"));
  auto entries = files::list(home.path() / "x");
  ASSERT_TRUE(entries);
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
  auto first = files::moveToTrash(folder);
  ASSERT_TRUE(first);
  EXPECT_FALSE(files::exists(folder));
  EXPECT_EQ(files::read(*first / "a.plist").bytes, "1");
  const auto trash = home.dataHome() / "Trash";
  auto info = files::read(trash / "info" / "my-sound.trashinfo");
  ASSERT_TRUE(info.ok());
  EXPECT_NE(info.bytes.find("[Trash Info]\nPath=" + folder.string()), std::string::npos);
  EXPECT_NE(info.bytes.find("DeletionDate="), std::string::npos);

  ASSERT_TRUE(files::createDirectories(folder));
  auto second = files::moveToTrash(folder);
  ASSERT_TRUE(second);
  EXPECT_NE(*first, *second);
  EXPECT_FALSE(files::moveToTrash(folder));
}

TEST(Files, DataDirectoryFollowsXdg) {
  TempHome home;
  EXPECT_EQ(files::applicationDataDirectory(), home.path() / ".local" / "share");
  setenv("XDG_DATA_HOME", "/data/x", 1);
  EXPECT_EQ(files::applicationDataDirectory(), std::filesystem::path("/data/x"));
  setenv("XDG_DATA_HOME", "relative", 1);  // not absolute: ignored, as the standard says
  EXPECT_EQ(files::applicationDataDirectory(), home.path() / ".local" / "share");
}
