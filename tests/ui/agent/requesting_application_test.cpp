// Who asked for a pair URL, as the agent learns it from a real launch of the shipped
// program started by a small program through a shell.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <mutex>

#include "support/scoped_env.h"
#include "support/temp_home.h"
#include "support/virtual_display.h"
#include "ui/agent/url_socket.h"

namespace vorlane::ui {
namespace {

using namespace std::chrono_literals;

using vorlane::testing::ScopedEnv;

TEST(RequestingApplication, ARealLaunchIsTracedToTheProgramThatStartedIt) {
  if (!vorlane::testing::onPath("python3")) GTEST_SKIP() << "no python3 to launch from";
  vorlane::testing::TempHome home;
  const auto runtime = home.path() / "runtime", apps = home.path() / "data" / "applications";
  std::filesystem::create_directories(runtime);
  std::filesystem::create_directories(apps);
  ::chmod(runtime.c_str(), 0700);
  ScopedEnv dataHome("XDG_DATA_HOME", (home.path() / "data").string());
  ScopedEnv dataDirs("XDG_DATA_DIRS", (home.path() / "none").string());
  ScopedEnv runtimeDir("XDG_RUNTIME_DIR", runtime.string());
  // The small program, as the desktop knows it.
  // Its real program, past any wrapper script that would start it.
  FILE* which = ::popen("python3 -c 'import os; print(os.readlink(\"/proc/self/exe\"))'", "r");
  char found[4096] = {};
  ASSERT_NE(std::fgets(found, sizeof found, which), nullptr);
  ::pclose(which);
  std::string python = found;
  python.erase(python.find_last_not_of("\n") + 1);
  std::ofstream(apps / "com.quessa.app.desktop") << "[Desktop Entry]\nType=Application\nName=Quessa\nExec=" << python
                                                 << " %u\n";

  std::mutex mutex;
  std::condition_variable cv;
  std::vector<std::optional<RequestingApplication>> senders;
  URLSocket socket(runtime / URLSocket::kFileName, true,
                   [&](std::vector<std::string>, std::optional<RequestingApplication> sender) {
                     std::lock_guard g(mutex);
                     senders.push_back(std::move(sender));
                     cv.notify_all();
                   });
  // python3 → sh → vorlane vorlane://pair?token=…, which hands the URL over and ends.
  auto launchFromProgram = [&] {
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::dup2(::open("/dev/null", O_WRONLY), 1);  // the launch's report is not this test's
      ::execl(python.c_str(), "python3", "-c",
               "import subprocess, sys; sys.exit(subprocess.run(['sh', '-c', '\"$0\" \"$1\"; exit $?', sys.argv[1], "
               "sys.argv[2]]).returncode)",
               VORLANE_BINARY, "vorlane://pair?token=requesting-app-token_0123456789abcdef", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };
  auto waitForSenders = [&](size_t n) {
    std::unique_lock lock(mutex);
    return cv.wait_for(lock, 20s, [&] { return senders.size() >= n; });
  };

  EXPECT_EQ(launchFromProgram(), 0);
  ASSERT_TRUE(waitForSenders(1));
  ASSERT_TRUE(senders[0]);
  EXPECT_EQ(senders[0]->bundleIdentifier, "com.quessa.app");
  EXPECT_EQ(senders[0]->localizedName, "Quessa");
  EXPECT_EQ(AppDelegate::pairingSenderText(senders[0]), "Quessa is asking to control Vorlane.");

  // Without a desktop entry for it, the program goes by its file's name.
  std::filesystem::remove(apps / "com.quessa.app.desktop");
  EXPECT_EQ(launchFromProgram(), 0);
  ASSERT_TRUE(waitForSenders(2));
  ASSERT_TRUE(senders[1]);
  EXPECT_EQ(senders[1]->bundleIdentifier, "");
  EXPECT_EQ(senders[1]->localizedName.toStdString(), std::filesystem::canonical(python).filename().string());
}

}  // namespace
}  // namespace vorlane::ui
