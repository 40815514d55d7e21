#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/files.h"
#include "support/temp_home.h"
#include "file_system_calls_stand_in.h"

namespace files = vorlane::platform::files;
using vorlane::testing::FileSystemCallsRestored;
using vorlane::testing::TempHome;

namespace {

struct stat statOf(const std::filesystem::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st;
}

// Sets the umask for one test and puts the earlier one back.
class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : earlier_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(earlier_); }

 private:
  mode_t earlier_;
};

int chownRefused(int, uid_t, gid_t) {
  errno = EPERM;
  return -1;
}

}  // namespace

// A file written in place of another keeps exactly the bits it was given, whatever
// the umask, whether it replaces a file or may replace nothing; an owner-only file
// stays 0600 whatever it is asked.
TEST(FilesPermissions, AWrittenFileHasExactlyTheBitsAsked) {
  TempHome home;
  const ScopedUmask mask(0077);
  const auto group = static_cast<std::uint32_t>(::getegid());
  struct Case {
    std::uint32_t mode;
    bool ownerOnly;
    mode_t expected;
  } cases[] = {
      {0600, false, 0600}, {0640, false, 0640}, {0664, false, 0664},
      {0755, false, 0755}, {0444, false, 0444}, {0644, true, 0600},
  };
  int n = 0;
  for (const Case& c : cases) {
    for (const bool noReplace : {false, true}) {
      const auto p = home.path() / ("file-" + std::to_string(n++));
      if (!noReplace) ASSERT_TRUE(files::writeAtomically(p, "earlier"));
      const files::WriteOptions options{
          .ownerOnly = c.ownerOnly, .noReplace = noReplace, .permissions = files::Permissions{c.mode, group}};
      ASSERT_TRUE(files::writeAtomically(p, "bytes", options)) << p;
      EXPECT_EQ(statOf(p).st_mode & 0777, c.expected) << std::oct << c.mode << " noReplace " << noReplace;
      EXPECT_EQ(files::read(p).bytes, "bytes");
    }
  }
}

// The group asked for is the file's group; where it cannot be set, nobody in the
// group the file landed in may reach it through the group bits, and the write says
// that it cleared bits.
TEST(FilesPermissions, AGroupThatCannotBeSetClearsTheGroupBits) {
  TempHome home;
  if (::geteuid() == 0) {  // only root can give a file any group
    const auto p = home.path() / "nobodys";
    ASSERT_TRUE(files::writeAtomically(p, "x", files::WriteOptions{.permissions = files::Permissions{0640, 65534}}));
    EXPECT_EQ(statOf(p).st_gid, 65534u);
    EXPECT_EQ(statOf(p).st_mode & 0777, 0640u);
  }
  const FileSystemCallsRestored restored;
  files::fileSystemCalls().fchown = chownRefused;
  const std::uint32_t otherGroup = ::getegid() == 65534 ? 65533 : 65534;
  const std::pair<std::uint32_t, mode_t> cases[] = {{0640, 0600}, {0664, 0604}, {0770, 0700}, {0600, 0600}};
  for (const auto& [asked, expected] : cases) {
    for (const bool noReplace : {false, true}) {
      const auto p = home.path() / ("refused-" + std::to_string(asked) + (noReplace ? "-new" : ""));
      const files::WriteOptions options{.noReplace = noReplace, .permissions = files::Permissions{asked, otherGroup}};
      const files::Status written = files::writeAtomically(p, "x", options);
      ASSERT_TRUE(written);
      EXPECT_EQ(written.groupBitsCleared, asked != expected) << std::oct << asked;
      EXPECT_EQ(statOf(p).st_mode & 0777, expected) << std::oct << asked;
      EXPECT_NE(statOf(p).st_gid, otherGroup);
    }
  }
  // The group the file has anyway needs no change, so nothing is cleared.
  const auto own = home.path() / "own-group";
  const files::Status written = files::writeAtomically(
      own, "x", files::WriteOptions{.permissions = files::Permissions{0640, static_cast<std::uint32_t>(::getegid())}});
  ASSERT_TRUE(written);
  EXPECT_FALSE(written.groupBitsCleared);
  EXPECT_EQ(statOf(own).st_mode & 0777, 0640u);
}

// A read tells the bits and group of the file it read, and nothing when it read none.
TEST(FilesPermissions, AReadTellsThePermissionsOfTheFileItRead) {
  TempHome home;
  const auto p = home.path() / "config.json";
  ASSERT_TRUE(files::writeAtomically(p, "{}"));
  ASSERT_EQ(::chmod(p.c_str(), 0640), 0);
  const files::ReadResult r = files::read(p);
  ASSERT_TRUE(r.ok());
  ASSERT_TRUE(r.permissions);
  EXPECT_EQ(*r.permissions, (files::Permissions{0640, static_cast<std::uint32_t>(statOf(p).st_gid)}));
  EXPECT_EQ(files::openRegularForReading(p).permissions, r.permissions);
  EXPECT_FALSE(files::read(home.path() / "missing").permissions);
  EXPECT_FALSE(files::read(p, 1).permissions);  // larger than the bound
}
