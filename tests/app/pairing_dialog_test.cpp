// The pairing question of the shipped agent on a virtual X display, answered from
// the keyboard as keys meant for another window would land on it: none of them pairs.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "model/config.h"
#include "process_waits.h"
#include "support/temp_home.h"
#include "support/virtual_display.h"

namespace vorlane {
namespace {

using namespace std::chrono_literals;
using testing::contents;
using testing::onPath;

const std::string kDialogToken = "dialog-test-token_0123456789abcdefABCD";

class PairingQuestionOnDisplay : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* tool : {"Xvfb", "xdotool", "xwd"})
      if (!onPath(tool)) GTEST_SKIP() << "no " << tool << " here";
    if (std::filesystem::exists("/run/systemd/journal/socket"))
      GTEST_SKIP() << "the log goes to the journal here, not to standard error";
    if (x.display().empty()) GTEST_SKIP() << "Xvfb did not start";
    runtime = home.path() / "runtime";
    std::filesystem::create_directory(runtime);
    ::chmod(runtime.c_str(), 0700);
    errPath = home.path() / "agent.err";
    agent = testing::spawn({VORLANE_BINARY}, env(), errPath);
  }
  void TearDown() override { testing::endProcess(agent); }

  std::vector<std::string> env() const {
    return {"DISPLAY=" + x.display(), "XDG_RUNTIME_DIR=" + runtime.string(), "QT_QPA_PLATFORM=xcb"};
  }
  std::string xdotool(const std::string& arguments) const { return x.xdotool(arguments); }
  std::string focused() const { return xdotool("getwindowfocus"); }
  bool waitFor(const std::function<bool()>& done) const { return testing::eventually(done); }
  size_t count(const std::string& text) const { return testing::occurrences(contents(errPath), text); }
  // Sends a pair URL from a second launch and waits for its question to take the focus.
  void askToPair() {
    const std::string before = focused();
    const size_t opened = count("opened by URL: vorlane://pair?token=…");
    const pid_t launch = testing::spawn({VORLANE_BINARY, "vorlane://pair?token=" + kDialogToken}, env(), errPath);
    ASSERT_EQ(testing::exitStatusWithin(launch, 20s), 0);
    ASSERT_TRUE(waitFor([&] { return count("opened by URL: vorlane://pair?token=…") > opened; })) << contents(errPath);
    ASSERT_TRUE(waitFor([&] { return !focused().empty() && focused() != before; })) << "the question never took the focus";
    std::this_thread::sleep_for(300ms);  // drawn and ready for keys
  }

  vorlane::testing::TempHome home;
  testing::VirtualDisplay x;
  std::filesystem::path runtime, errPath;
  pid_t agent = -1;
};

TEST_F(PairingQuestionOnDisplay, NoKeyPairsAndTheFocusStartsOnDontPair) {
  ASSERT_TRUE(waitFor([&] { return std::filesystem::exists(runtime / "vorlane-agent.socket"); })) << contents(errPath);
  // Without a tray the routing window opens instead; it is up before the question.
  ASSERT_TRUE(waitFor([&] { return !xdotool("search --onlyvisible --name Vorlane").empty(); })) << contents(errPath);
  std::this_thread::sleep_for(500ms);

  // Return presses nothing: the question stays up. A Space then answers the button
  // with the focus, which is "Don’t Pair".
  askToPair();
  xdotool("key Return");
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(count("pairing declined"), 0u) << contents(errPath);
  xdotool("key space");
  EXPECT_TRUE(waitFor([&] { return count("pairing declined") == 1; })) << contents(errPath);

  // A Tab finds nothing else to focus.
  askToPair();
  xdotool("key Tab space");
  EXPECT_TRUE(waitFor([&] { return count("pairing declined") == 2; })) << contents(errPath);

  // As a person sees it: the focus on "Don’t Pair".
  askToPair();
  xdotool("key Tab");
  const auto shot = testing::screenshotPath("pairing-question-on-display.xwd");
  if (std::system(("xwd -silent -display " + x.display() + " -id " + focused() + " -out '" + shot.string() + "'").c_str()) ==
          0 &&
      onPath("convert"))
    (void)std::system(("convert '" + shot.string() + "' '" + shot.string() + ".png' 2>/dev/null").c_str());
  xdotool("key Escape");
  EXPECT_TRUE(waitFor([&] { return count("pairing declined") == 3; })) << contents(errPath);

  EXPECT_EQ(count("paired with Quessa"), 0u);
  EXPECT_FALSE(std::filesystem::exists(Config::supportDirectory() / "control-token"));
}

}  // namespace
}  // namespace vorlane
