#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/files.h"
#include "support/temp_home.h"
#include "file_system_calls_stand_in.h"

namespace files = vorlane::platform::files;
using vorlane::testing::FileSystemCallsRestored;
using vorlane::testing::TempHome;

namespace {

// File systems that cannot do what the no-replace write asks first.
int renameNoReplaceUnknown(int, const char*, int, const char*, unsigned) {
  errno = EINVAL;  // what NFS answers
  return -1;
}
int noHardLinks(const char*, const char*) {
  errno = EPERM;
  return -1;
}
int hardLinksUnsupported(const char*, const char*) {
  errno = EOPNOTSUPP;
  return -1;
}
// NFS retried a link whose answer was lost: the link is made, the answer is EEXIST.
int linkMadeButReportedAsThere(const char* from, const char* to) {
  if (::link(from, to) != 0) return -1;
  errno = EEXIST;
  return -1;
}

// A file system that maps paths (FUSE): a link shows as a file of its own, with its
// own inode and one link, and the answer says it failed although the name was made.
int linkShownAsAFileOfItsOwn(const char* from, const char* to) {
  if (files::exists(to)) {
    errno = EEXIST;
    return -1;
  }
  std::filesystem::copy_file(from, to);
  errno = EEXIST;
  return -1;
}

// Writes fail once this many have gone through.
int writesLeft = 0;
ssize_t writeUntilTheDiskIsFull(int fd, const void* bytes, size_t count) {
  if (writesLeft-- <= 0) {
    errno = ENOSPC;
    return -1;
  }
  return ::write(fd, bytes, count);
}

// The names in `folder`, so that a test sees that no temporary stayed behind.
std::vector<std::string> namesIn(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

enum class Refusing {
  nothing,
  renameNoReplace,
  renameNoReplaceAndHardLinks,
  linksUnsupported,
  lostLinkAnswer,
  linkOfItsOwn,
};
constexpr Refusing kEveryFileSystem[] = {Refusing::nothing,          Refusing::renameNoReplace,
                                         Refusing::renameNoReplaceAndHardLinks,
                                         Refusing::linksUnsupported, Refusing::lostLinkAnswer,
                                         Refusing::linkOfItsOwn};

void standIn(Refusing refusing) {
  files::FileSystemCalls& calls = files::fileSystemCalls();
  if (refusing != Refusing::nothing) calls.renameat2 = renameNoReplaceUnknown;
  if (refusing == Refusing::renameNoReplaceAndHardLinks) calls.link = noHardLinks;
  if (refusing == Refusing::linksUnsupported) calls.link = hardLinksUnsupported;
  if (refusing == Refusing::lostLinkAnswer) calls.link = linkMadeButReportedAsThere;
  if (refusing == Refusing::linkOfItsOwn) calls.link = linkShownAsAFileOfItsOwn;
}

const files::WriteOptions kNoReplace{.noReplace = true, .permissions = files::Permissions{0640, 0}};

}  // namespace

// Whatever the file system cannot do or misreports, the no-replace write puts the whole
// file in place once, with its permissions, and leaves no temporary beside it.
TEST(FilesNoReplace, EveryFallbackWritesTheWholeFile) {
  for (const Refusing refusing : kEveryFileSystem) {
    TempHome home;
    const FileSystemCallsRestored restored;
    standIn(refusing);
    const auto target = home.path() / "config.json.kept-1";
    files::WriteOptions options = kNoReplace;
    options.permissions->group = static_cast<std::uint32_t>(::getegid());
    const files::Status s = files::writeAtomically(target, "kept bytes", options);
    const int which = static_cast<int>(refusing);
    ASSERT_TRUE(s) << which << ": " << s.error;
    EXPECT_EQ(files::read(target).bytes, "kept bytes") << which;
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u) << which;
    EXPECT_EQ(st.st_nlink, 1u) << which;
    EXPECT_EQ(namesIn(home.path()), std::vector<std::string>{"config.json.kept-1"}) << which;
  }
}

// An item at the target is never replaced, on any path: the write says it is there
// and leaves it as it was.
TEST(FilesNoReplace, AnItemThereIsNeverReplaced) {
  for (const Refusing refusing : kEveryFileSystem) {
    TempHome home;
    const FileSystemCallsRestored restored;
    const auto target = home.path() / "config.json.kept-1";
    ASSERT_TRUE(files::writeAtomically(target, "the user's"));
    ASSERT_EQ(::chmod(target.c_str(), 0604), 0);
    const auto link = home.path() / "link";  // a link is an item too, and is not followed
    std::filesystem::create_symlink("nowhere", link);
    standIn(refusing);
    const int which = static_cast<int>(refusing);
    for (const auto& path : {target, link}) {
      const files::Status s = files::writeAtomically(path, "new", kNoReplace);
      EXPECT_FALSE(s) << which;
      EXPECT_EQ(s.error, path.string() + ": already exists") << which;
    }
    EXPECT_EQ(files::read(target).bytes, "the user's") << which;
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0604u) << which;
    EXPECT_FALSE(std::filesystem::exists(home.path() / "nowhere")) << which;
    EXPECT_EQ(namesIn(home.path()), (std::vector<std::string>{"config.json.kept-1", "link"})) << which;
  }
}

// Where the file is created in place, a write that fails takes away the file it made
// and nothing else: not a file that took that name meanwhile.
TEST(FilesNoReplace, AFailedWriteInPlaceRemovesOnlyTheFileItMade) {
  TempHome home;
  const FileSystemCallsRestored restored;
  const auto target = home.path() / "config.json.kept-1";
  const auto other = home.path() / "config.json";
  ASSERT_TRUE(files::writeAtomically(other, "{}"));
  standIn(Refusing::renameNoReplaceAndHardLinks);
  files::fileSystemCalls().write = writeUntilTheDiskIsFull;

  writesLeft = 1;  // the temporary is written, the file in place is not
  files::Status s = files::writeAtomically(target, "kept bytes", kNoReplace);
  EXPECT_FALSE(s);
  EXPECT_NE(s.error.find(std::strerror(ENOSPC)), std::string::npos) << s.error;
  EXPECT_EQ(namesIn(home.path()), std::vector<std::string>{"config.json"});

  // Another writer puts its own file at the name while ours is being filled.
  static std::filesystem::path swapped;
  swapped = target;
  files::fileSystemCalls().write = [](int fd, const void* bytes, size_t count) -> ssize_t {
    if (writesLeft-- > 0) return ::write(fd, bytes, count);
    ::unlink(swapped.c_str());
    const int theirs = ::open(swapped.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    ::write(theirs, "theirs", 6);
    ::close(theirs);
    errno = EIO;
    return -1;
  };
  writesLeft = 1;
  s = files::writeAtomically(target, "kept bytes", kNoReplace);
  EXPECT_FALSE(s);
  EXPECT_EQ(files::read(target).bytes, "theirs");
  EXPECT_EQ(files::read(other).bytes, "{}");
  EXPECT_EQ(namesIn(home.path()), (std::vector<std::string>{"config.json", "config.json.kept-1"}));
}

// A move never replaces anything: renamed where the file system can rename without
// replacing, else copied, then removed.
TEST(FilesNoReplace, AMoveNeverOverwritesWhetherItRenamesOrCopies) {
  for (const Refusing refusing : {Refusing::nothing, Refusing::renameNoReplace}) {
    SCOPED_TRACE(static_cast<int>(refusing));
    TempHome home;
    const FileSystemCallsRestored restored;
    standIn(refusing);
    const auto from = home.path() / "a", to = home.path() / "b";
    ASSERT_TRUE(files::writeAtomically(from, "A"));
    ASSERT_TRUE(files::writeAtomically(to, "B"));
    EXPECT_FALSE(files::moveItem(from, to));
    EXPECT_EQ(files::read(to).bytes, "B");
    ASSERT_TRUE(files::removeItem(to));
    EXPECT_TRUE(files::moveItem(from, to));
    EXPECT_EQ(files::read(to).bytes, "A");
    EXPECT_FALSE(files::exists(from));
  }
}

namespace {

// What each write call found: the name of the file written to, its bits at that moment,
// and whether a temporary of "moved" beside it already held the whole of `wholeBytes`.
struct SeenWrite {
  std::string name;
  mode_t mode = 0;
  bool wholeTemporaryThere = false;
};
std::vector<SeenWrite> seenWrites;
std::string wholeBytes;

ssize_t writeSeen(int fd, const void* bytes, size_t count) {
  SeenWrite seen;
  std::error_code ec;
  const std::filesystem::path written = std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), ec);
  seen.name = written.filename().string();
  struct stat st {};
  if (::fstat(fd, &st) == 0) seen.mode = st.st_mode & 0777;
  for (const auto& e : std::filesystem::directory_iterator(written.parent_path(), ec))
    if (e.path().filename().string().starts_with(".moved.tmp-") && e.path() != written)
      seen.wholeTemporaryThere = seen.wholeTemporaryThere || files::read(e.path()).bytes == wholeBytes;
  seenWrites.push_back(seen);
  return ::write(fd, bytes, count);
}

}  // namespace

// A file written through a temporary has the bits and group it is given before its
// first byte, on every path: a crash part of the way leaves no file with other bits for
// a load to finish a copy from.
TEST(FilesNoReplace, EveryNewFileHasItsBitsBeforeItsBytes) {
  for (const Refusing refusing : kEveryFileSystem) {
    for (const bool noReplace : {true, false}) {
      TempHome home;
      const FileSystemCallsRestored restored;
      standIn(refusing);
      files::fileSystemCalls().write = writeSeen;
      seenWrites.clear();
      const auto target = home.path() / "config.json.kept-1";
      files::WriteOptions options = kNoReplace;
      options.noReplace = noReplace;
      options.permissions->group = static_cast<std::uint32_t>(::getegid());
      ASSERT_TRUE(files::writeAtomically(target, "kept bytes", options));
      const int which = static_cast<int>(refusing);
      ASSERT_FALSE(seenWrites.empty()) << which;
      for (const SeenWrite& seen : seenWrites)
        EXPECT_EQ(seen.mode, 0640u) << which << " noReplace " << noReplace << ": " << seen.name;
    }
  }
}

// Where a move cannot rename, the file is copied through a temporary beside its new
// name, with its bits and group from the first byte: the new name is filled only while
// a whole temporary stands beside it, so a crash never leaves it cut short unseen.
TEST(FilesNoReplace, AMoveThatCannotRenameCopiesThroughATemporary) {
  for (const Refusing refusing : kEveryFileSystem) {
    if (refusing == Refusing::nothing) continue;
    TempHome home;
    const FileSystemCallsRestored restored;
    const auto from = home.path() / "from";
    const auto to = home.path() / "moved";
    wholeBytes = std::string(200000, 'm');  // copied in more than one piece
    ASSERT_TRUE(files::writeAtomically(from, wholeBytes));
    ASSERT_EQ(::chmod(from.c_str(), 0640), 0);
    standIn(refusing);
    files::fileSystemCalls().write = writeSeen;
    seenWrites.clear();
    const int which = static_cast<int>(refusing);
    ASSERT_TRUE(files::moveItem(from, to)) << which;
    ASSERT_FALSE(seenWrites.empty()) << which;
    for (const SeenWrite& seen : seenWrites) {
      if (seen.name == "moved")
        EXPECT_TRUE(seen.wholeTemporaryThere) << which << ": filled in place with no whole temporary beside it";
      else
        EXPECT_TRUE(seen.name.starts_with(".moved.tmp-")) << which << ": " << seen.name;
      EXPECT_EQ(seen.mode, 0640u) << which << ": " << seen.name;
    }
    EXPECT_EQ(files::read(to).bytes, wholeBytes) << which;
    struct stat st {};
    ASSERT_EQ(::stat(to.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u) << which;
    EXPECT_EQ(namesIn(home.path()), std::vector<std::string>{"moved"}) << which;
  }
}
