// The windows' saved frames in window-frames.ini: the file Qt's settings wrote before
// still loads, the file written now is the same INI text, other windows' frames stay,
// and what killed saves of the file left goes at the next load, and nothing else.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QSettings>

#include "../qt_test_app.h"
#include "platform/files.h"
#include "platform/log.h"
#include "support/missing_home.h"
#include "support/other_user.h"
#include "support/temp_home.h"
#include "ui/common/window_frames.h"
#include "ui/routing/main_window.h"

namespace vorlane::ui {
namespace {

namespace files = platform::files;

struct WindowFramesTest : ::testing::Test {
  vorlane::testing::TempHome home;
  WindowFramesTest() {
    testing::testApp();
    EXPECT_TRUE(files::createDirectories(WindowFrames::file().parent_path()));
  }
  // Writes frames as the window did through Qt's settings.
  static void writeWithQtSettings(const std::filesystem::path& at, const std::map<QString, QRect>& frames) {
    QSettings settings(QString::fromStdString(at.string()), QSettings::IniFormat);
    for (const auto& [name, frame] : frames) settings.setValue(name + "/frame", frame);
    settings.sync();
    ASSERT_EQ(settings.status(), QSettings::NoError);
  }
  static QRect readWithQtSettings(const std::filesystem::path& at, const QString& name) {
    return QSettings(QString::fromStdString(at.string()), QSettings::IniFormat).value(name + "/frame").toRect();
  }
};

TEST_F(WindowFramesTest, AFileWrittenByQtSettingsLoads) {
  const QRect frame(-40, 25, 1010, 640);
  writeWithQtSettings(WindowFrames::file(), {{"VorlaneMain", frame}, {"Other", QRect(1, 2, 3, 4)}});
  EXPECT_EQ(MainWindowController::savedFrame(), frame);
  EXPECT_EQ(WindowFrames::load("Other"), QRect(1, 2, 3, 4));
  EXPECT_EQ(WindowFrames::load("Missing"), std::nullopt);
}

TEST_F(WindowFramesTest, TheSavedFileIsTheSameIniTextAndQtSettingsReadsIt) {
  const QRect frame(12, -7, 940, 619);
  MainWindowController::saveFrame(frame);
  EXPECT_EQ(readWithQtSettings(WindowFrames::file(), "VorlaneMain"), frame);
  EXPECT_EQ(MainWindowController::savedFrame(), frame);

  // Byte for byte what Qt's settings write, with a second window's frame too.
  WindowFrames::save("Plugins", QRect(100, 200, 720, 420));
  const auto ours = files::read(WindowFrames::file());
  ASSERT_TRUE(ours.ok());
  const auto theirs = home.path() / "qt.ini";
  writeWithQtSettings(theirs, {{"VorlaneMain", frame}, {"Plugins", QRect(100, 200, 720, 420)}});
  EXPECT_EQ(ours.bytes, files::read(theirs).bytes);
  EXPECT_EQ(WindowFrames::load("VorlaneMain"), frame) << "another window's save keeps this one";
}

TEST_F(WindowFramesTest, AnUnreadableOrForeignFileGivesNoFrame) {
  for (const std::string text : {"", "[VorlaneMain]\nframe=@Rect(1 2 3)\n", "[VorlaneMain]\nframe=@Rect(1 2 3 4 5)\n",
                                 "frame=@Rect(1 2 3 4)\n", "[VorlaneMain]\nframe=@Rect(1 2 0 0)\n",
                                 "[VorlaneMain]\nframe=@Rect(99999999999 2 3 4)\n"}) {
    ASSERT_TRUE(files::writeAtomically(WindowFrames::file(), text));
    EXPECT_EQ(MainWindowController::savedFrame(), std::nullopt) << text;
  }
}

// A save killed part way leaves the atomic writer's temporary for good; a load removes
// those no process holds, and nothing else: a file named after window-frames.ini is
// the user's ("window-frames.ini.backup", a copy kept by date), also where a link
// leads.
TEST_F(WindowFramesTest, OnlyTheWritersOwnLeftoversGoAtTheNextLoad) {
  const auto support = WindowFrames::file().parent_path();
  const auto elsewhere = home.path() / "dotfiles";
  ASSERT_TRUE(files::createDirectories(elsewhere));
  struct Case {
    const char* what;
    std::filesystem::path folder;  // where the file that window-frames.ini names lies
  };
  for (const Case& c : {Case{"a plain file", support}, Case{"a link's target folder", elsewhere}}) {
    std::filesystem::remove(WindowFrames::file());
    if (c.folder != support) std::filesystem::create_symlink(c.folder / "window-frames.ini", WindowFrames::file());
    const std::vector<std::string> stale = {".window-frames.ini.tmp-1f", ".window-frames.ini.tmp-00aa11bb22cc33dd"};
    const std::vector<std::string> kept = {"window-frames.ini.backup", "window-frames.ini.2024v1",
                                           "window-frames.ini.Ab3xY9", "window-frames.ini.lock",
                                           ".window-frames.ini.tmp-notours", "other.ini.backup", "config.json"};
    for (const auto& name : stale) ASSERT_TRUE(files::writeAtomically(c.folder / name, "[VorlaneMain]\n"));
    for (const auto& name : kept) ASSERT_TRUE(files::writeAtomically(c.folder / name, "the user's"));
    // A writer that is still alive holds its temporary locked.
    const auto live = c.folder / ".window-frames.ini.tmp-7e57";
    ASSERT_TRUE(files::writeAtomically(live, "[VorlaneMain]\n"));
    const int held = ::open(live.c_str(), O_RDONLY);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);

    MainWindowController::saveFrame(QRect(1, 2, 800, 500));
    EXPECT_EQ(MainWindowController::savedFrame(), QRect(1, 2, 800, 500)) << c.what;
    for (const auto& name : stale) EXPECT_FALSE(files::exists(c.folder / name)) << c.what << ": " << name;
    for (const auto& name : kept) {
      EXPECT_EQ(files::read(c.folder / name).bytes, "the user's") << c.what << ": " << name;
      std::filesystem::remove(c.folder / name);
    }
    EXPECT_TRUE(files::exists(live)) << c.what << ": a writer still holds it";
    ::close(held);
    EXPECT_TRUE(MainWindowController::savedFrame());
    EXPECT_FALSE(files::exists(live)) << c.what;
  }
  EXPECT_TRUE(std::filesystem::is_symlink(WindowFrames::file())) << "the link stays a link";
}

// Without a home (a relative HOME, and no account to give an absolute one) there is
// no support folder: frames are not kept, nothing lands in the working folder, and
// the log says why.
TEST(WindowFramesWithoutAHome, AreNotKeptAndTheLogSaysWhy) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can run as a user the user database does not know";
  vorlane::testing::TempHome home;
  const auto work = home.path() / "work";
  std::filesystem::create_directory(work);
  ::chmod(work.c_str(), 0777);
  ::chmod(home.path().c_str(), 0755);
  const unsigned uid = vorlane::testing::unprivilegedUserId();
  const int status = vorlane::testing::exitStatusAs(uid, [&] {
    ::setenv("HOME", "home", 1);
    std::filesystem::current_path(work);
    LogCapture log;
    WindowFrames::save("VorlaneMain", QRect(10, 20, 800, 600));
    if (WindowFrames::load("VorlaneMain")) return 1;
    if (!std::filesystem::is_empty(work)) return 2;
    const std::string why = "HOME is not an absolute path, and the user database has no entry for uid " +
                            std::to_string(uid);
    return log.contains("window frames are not kept: no support folder: " + why) ? 0 : 3;
  });
  EXPECT_EQ(status, 0);
}

// A home that does not exist is no home, even where it could be made (as root): the
// frames are not kept, the log says why, and the home is never made.
TEST(WindowFramesWithAHomeThatDoesNotExist, AreNotKeptAndTheHomeIsNeverMade) {
  vorlane::testing::MissingHome missing;
  // In a child, so that what the process says once is said in this test.
  const int status = vorlane::testing::exitStatusAs(::geteuid(), [&] {
    LogCapture log;
    WindowFrames::save("VorlaneMain", QRect(10, 20, 800, 600));
    if (WindowFrames::load("VorlaneMain")) return 1;
    return log.contains("window frames are not kept: " + missing.whyNoSupportFolder()) ? 0 : 2;
  });
  EXPECT_EQ(status, 0);
  EXPECT_FALSE(missing.made()) << missing.path() << " was made";
}

}  // namespace
}  // namespace vorlane::ui
