#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>

#include "platform/files.h"
#include "support/other_user.h"
#include "support/temp_home.h"
#include "file_system_calls_stand_in.h"

namespace files = vorlane::platform::files;
using vorlane::testing::FileSystemCallsRestored;
using vorlane::testing::TempHome;

// An item in the Trash's files/ without its info file keeps its name: the next item
// of that name goes under the next name free in both folders, and neither the item
// there nor anything in info/ is touched.
TEST(FilesTrash, AnItemWithoutItsInfoFileKeepsItsName) {
  TempHome home;
  const auto trash = home.dataHome() / "Trash";
  ASSERT_TRUE(files::createDirectories(trash / "files" / "my-sound.plist.1"));  // a folder, left alone
  ASSERT_TRUE(files::writeAtomically(trash / "files" / "my-sound.plist", "left behind"));
  ASSERT_TRUE(files::createDirectories(trash / "info"));
  ASSERT_TRUE(files::writeAtomically(trash / "info" / "my-sound.plist.2.trashinfo", "[Trash Info]\n"));  // no item
  const auto sound = home.path() / "my-sound.plist";
  ASSERT_TRUE(files::writeAtomically(sound, "the sound"));

  std::string error;
  const auto trashed = files::moveToTrash(sound, &error);
  ASSERT_TRUE(trashed) << error;
  EXPECT_EQ(*trashed, trash / "files" / "my-sound.plist.3");
  EXPECT_EQ(files::read(*trashed).bytes, "the sound");
  EXPECT_FALSE(files::exists(sound));
  EXPECT_EQ(files::read(trash / "files" / "my-sound.plist").bytes, "left behind");
  EXPECT_EQ(files::read(trash / "info" / "my-sound.plist.2.trashinfo").bytes, "[Trash Info]\n");
  EXPECT_NE(files::read(trash / "info" / "my-sound.plist.3.trashinfo").bytes.find("Path=" + sound.string()),
            std::string::npos);
  for (const char* unclaimed : {"my-sound.plist.trashinfo", "my-sound.plist.1.trashinfo"})
    EXPECT_FALSE(files::exists(trash / "info" / unclaimed)) << unclaimed;
}

namespace {

// The item arrives in files/ between the claim of its info file and the move.
int renamesRefused = 0;
int renameFindsTheNameTaken(int fromFolder, const char* from, int toFolder, const char* to, unsigned flags) {
  if (renamesRefused-- > 0) {
    errno = EEXIST;
    return -1;
  }
  return files::systemFileSystemCalls().renameat2(fromFolder, from, toFolder, to, flags);
}

}  // namespace

// A name taken in files/ after its info file was claimed gives way to the next name;
// the info file claimed for it goes again.
TEST(FilesTrash, ANameTakenMeanwhileGivesWayToTheNext) {
  TempHome home;
  const FileSystemCallsRestored restored;
  files::fileSystemCalls().renameat2 = renameFindsTheNameTaken;
  renamesRefused = 1;
  const auto sound = home.path() / "pad.plist";
  ASSERT_TRUE(files::writeAtomically(sound, "pad"));
  const auto trashed = files::moveToTrash(sound);
  ASSERT_TRUE(trashed);
  const auto trash = home.dataHome() / "Trash";
  EXPECT_EQ(*trashed, trash / "files" / "pad.plist.1");
  EXPECT_EQ(files::read(*trashed).bytes, "pad");
  EXPECT_FALSE(files::exists(trash / "info" / "pad.plist.trashinfo"));
  EXPECT_TRUE(files::exists(trash / "info" / "pad.plist.1.trashinfo"));
}

namespace {

// The process dies as it moves the item, after it claimed the name's info file.
int renameNeverReturns(int, const char*, int, const char*, unsigned) { ::_exit(0); }

}  // namespace

// A crash between claiming an info file and moving the item leaves that info file
// behind: it must never pair with an item of another's in files/, or restoring it
// would move that item onto our path. So a name whose item is there is never claimed.
TEST(FilesTrash, ACrashAfterTheClaimLeavesNoInfoFileForAnotherItem) {
  TempHome home;
  const auto trash = home.dataHome() / "Trash";
  ASSERT_TRUE(files::createDirectories(trash / "files"));
  ASSERT_TRUE(files::writeAtomically(trash / "files" / "pad.plist", "another's"));  // no info file
  const auto sound = home.path() / "pad.plist";
  ASSERT_TRUE(files::writeAtomically(sound, "pad"));

  const pid_t pid = ::fork();
  if (pid == 0) {
    files::fileSystemCalls().renameat2 = renameNeverReturns;
    files::moveToTrash(sound);
    ::_exit(1);  // the move went through the system's own calls
  }
  ASSERT_EQ(vorlane::testing::exitStatusOf(pid), 0);
  EXPECT_FALSE(files::exists(trash / "info" / "pad.plist.trashinfo"));
  EXPECT_EQ(files::read(trash / "files" / "pad.plist").bytes, "another's");
  EXPECT_EQ(files::read(sound).bytes, "pad");
  // What the crash left claims a name with no item, which a restore cannot take.
  EXPECT_TRUE(files::exists(trash / "info" / "pad.plist.1.trashinfo"));
  EXPECT_FALSE(files::exists(trash / "files" / "pad.plist.1"));
}
