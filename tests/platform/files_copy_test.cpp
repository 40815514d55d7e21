// The whole-file copy that keeps an earlier file: the copy takes the place of `to` in
// one rename, so `to` is the earlier file or the whole copy, never part of one.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "file_system_calls_stand_in.h"
#include "platform/files.h"
#include "support/temp_home.h"

namespace files = vorlane::platform::files;
namespace fs = std::filesystem;
using vorlane::testing::FileSystemCallsRestored;
using vorlane::testing::TempHome;

namespace {

// Stands in for write: each call fails as on a full disk, with errno ENOSPC, so the copy's error
// is the system's text for that.
ssize_t writeOnAFullDisk(int, const void*, size_t) {
  errno = ENOSPC;
  return -1;
}

// Sorted, so that the comparison does not hang on the folder's listing order; a temporary left
// behind would show up as an extra name.
std::vector<std::string> namesInFolder(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(FilesCopy, CopiesAFileLargerThanAReadTakesWholeThroughALinkAtItsPlace) {
  TempHome home;
  const fs::path from = home.path() / "from", real = home.path() / "real", link = home.path() / "to";
  // One read's worth plus 3 bytes, ending in '!': a copy that stops after one read, or drops the
  // tail, fails the comparison.
  std::string bytes(files::kDefaultMaxReadBytes + 3, 'x');
  bytes.back() = '!';
  ASSERT_TRUE(files::writeAtomically(from, bytes));
  ASSERT_TRUE(files::writeAtomically(real, "earlier"));
  fs::create_symlink("real", link);

  // Copying to the link must fill "real" and leave "to" a link, not replace it with a file.
  ASSERT_TRUE(files::copyFileAtomically(from, link));
  const files::ReadResult copied = files::read(real, bytes.size());
  EXPECT_TRUE(copied.ok()) << copied.error;
  EXPECT_TRUE(copied.bytes == bytes) << copied.bytes.size() << " bytes copied of " << bytes.size();
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(namesInFolder(home.path()), (std::vector<std::string>{"from", "real", "to"}));
}

TEST(FilesCopy, ACopyThatFailsLeavesTheEarlierFileAndNoTemporary) {
  TempHome home;
  const fs::path from = home.path() / "from", to = home.path() / "to";
  ASSERT_TRUE(files::writeAtomically(to, "earlier"));

  const files::Status missing = files::copyFileAtomically(from, to);
  EXPECT_FALSE(missing);
  EXPECT_EQ(missing.error, from.string() + ": No such file or directory");

  ASSERT_TRUE(files::writeAtomically(from, "newer"));
  {
    // Only inside this block is write failing; the restorer puts the system's calls back before
    // the read below.
    FileSystemCallsRestored restored;
    files::fileSystemCalls().write = writeOnAFullDisk;
    const files::Status full = files::copyFileAtomically(from, to);
    EXPECT_FALSE(full);
    EXPECT_EQ(full.error, "No space left on device");
  }
  EXPECT_EQ(files::read(to).bytes, "earlier");
  EXPECT_EQ(namesInFolder(home.path()), (std::vector<std::string>{"from", "to"}));
}

}  // namespace
