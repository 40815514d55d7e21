// Who asked for a pair URL, as the agent learns it from a real launch of the shipped
// program started by a small program through a shell.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <csignal>
#include <mutex>
#include <thread>

#include "../fake_alerts.h"
#include "../qt_test_app.h"
#include "support/local_sockets.h"
#include "support/other_user.h"
#include "support/scoped_env.h"
#include "support/temp_home.h"
#include "support/virtual_display.h"
#include "support/wait_until.h"
#include "ui/agent/url_socket.h"

namespace vorlane::ui {
namespace {

using namespace std::chrono_literals;

using vorlane::testing::ScopedEnv;

// A user's desktop with only what the tests put in it: an owner-only runtime folder
// and a data folder whose applications the companion may be installed among.
struct CompanionDesktop {
  vorlane::testing::TempHome home;
  std::filesystem::path runtime = home.path() / "runtime", apps = home.path() / "data" / "applications";
  ScopedEnv dataHome{"XDG_DATA_HOME", (home.path() / "data").string()};
  ScopedEnv dataDirs{"XDG_DATA_DIRS", (home.path() / "none").string()};

  CompanionDesktop() {
    std::filesystem::create_directories(runtime);
    std::filesystem::create_directories(apps);
    ::chmod(runtime.c_str(), 0700);
  }

  // The companion, as the desktop knows it: its desktop entry runs `program`.
  void installCompanion(const std::string& program) const {
    std::ofstream(apps / "com.quessa.app.desktop") << "[Desktop Entry]\nType=Application\nName=Quessa\nExec="
                                                   << program << " %u\n";
  }
};

TEST(RequestingApplication, ARealLaunchIsTracedToTheProgramThatStartedIt) {
  if (!vorlane::testing::onPath("python3")) GTEST_SKIP() << "no python3 to launch from";
  CompanionDesktop desktop;
  const auto &runtime = desktop.runtime, &apps = desktop.apps;
  ScopedEnv runtimeDir("XDG_RUNTIME_DIR", runtime.string());
  // The small program, as the desktop knows it.
  // Its real program, past any wrapper script that would start it.
  FILE* which = ::popen("python3 -c 'import os; print(os.readlink(\"/proc/self/exe\"))'", "r");
  char found[4096] = {};
  ASSERT_NE(std::fgets(found, sizeof found, which), nullptr);
  ::pclose(which);
  std::string python = found;
  python.erase(python.find_last_not_of("\n") + 1);
  desktop.installCompanion(python);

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
    return vorlane::testing::exitStatusOf(pid);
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

// A program connects, and only then sends a pair URL and starts the companion's
// program in its place before its message ends: the question does not name the
// companion, since the process that connected no longer runs what it ran then.
TEST(RequestingApplication, AProcessThatStartsAnotherProgramAfterConnectingIsNotNamed) {
  CompanionDesktop desktop;
  const auto &home = desktop.home;
  const auto& runtime = desktop.runtime;
  // The companion, as the desktop knows it: here, whatever `sleep` is.
  const auto companion = std::filesystem::canonical("/bin/sleep");
  desktop.installCompanion(companion.string());

  std::mutex mutex;
  std::condition_variable cv;
  std::vector<std::optional<RequestingApplication>> senders;
  const auto path = runtime / URLSocket::kFileName;
  URLSocket socket(path, true, [&](std::vector<std::string>, std::optional<RequestingApplication> sender) {
    std::lock_guard g(mutex);
    senders.push_back(std::move(sender));
    cv.notify_all();
  });

  int connected[2], go[2];
  ASSERT_EQ(::pipe2(connected, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(go, O_CLOEXEC), 0);
  const std::string message = URLSocket::encode({"vorlane://pair?token=requesting-app-token_0123456789abcdef"});
  const pid_t child = ::fork();
  if (child == 0) {
    const int fd = vorlane::testing::connectTo(path);
    char byte = fd >= 0 ? 1 : 0;
    (void)!::write(connected[1], &byte, 1);
    if (fd < 0 || ::read(go[0], &byte, 1) != 1) ::_exit(1);
    (void)!::send(fd, message.data(), message.size(), MSG_NOSIGNAL);
    // The connection ends as the new program starts, so the message is complete only
    // once the process runs it.
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    ::execl(companion.c_str(), "sleep", "30", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  char byte = 0;
  ASSERT_EQ(::read(connected[0], &byte, 1), 1);
  ASSERT_EQ(byte, 1);
  // Sent only once the agent holds the connection.
  WAIT_UNTIL(socket.openConnections() != 0);
  EXPECT_EQ(socket.openConnections(), 1u);
  ASSERT_EQ(::write(go[1], &byte, 1), 1);
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(cv.wait_for(lock, 20s, [&] { return !senders.empty(); }));
  }

  testing::testApp();
  testing::FakeAlerts alerts;
  PairingQuestion question(alerts, std::make_shared<ControlPairing>(home.path() / "control-token"));
  question.ask("requesting-app-token_0123456789abcdef", senders[0], {});
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  for (int fd : {connected[0], connected[1], go[0], go[1]}) ::close(fd);
  ASSERT_EQ(alerts.shown.size(), 1u);
  EXPECT_TRUE(alerts.shown[0].informative.startsWith("Something on this Mac is asking to control Vorlane as Quessa."))
      << alerts.shown[0].informative.toStdString();
}

// The asker's process is looked at again when the question is asked: gone, or running
// another program, it is not named.
TEST(RequestingApplication, TheQuestionNamesTheSenderOnlyWhileItsProcessRunsTheSameProgram) {
  testing::testApp();
  vorlane::testing::TempHome home;
  const auto proc = home.path() / "proc";
  const auto runs = [&](int pid, const std::filesystem::path& exe) {
    const auto dir = proc / std::to_string(pid);
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "stat") << pid << " (quessa) S 1 " << pid << " 0 0 -1 4194560\n";
    std::ofstream(dir / "status") << "Name:\tquessa\nUid:\t" << ::getuid() << "\n";
    std::filesystem::create_symlink(exe, dir / "exe");
  };
  runs(100, "/opt/quessa/quessa");
  runs(101, "/usr/bin/tool");
  const RequestingApplication quessa{"com.quessa.app", "Quessa", 100, "/opt/quessa/quessa"};
  struct Case {
    const char* what;
    RequestingApplication sender;
    QString first;
  };
  auto with = [&](int pid, std::filesystem::path exe) {
    auto s = quessa;
    s.pid = pid;
    s.executable = std::move(exe);
    return s;
  };
  const std::vector<Case> cases{
      {"still running it", quessa, "Quessa is asking to control Vorlane."},
      {"running another program", with(101, "/opt/quessa/quessa"), "Something on this Mac"},
      {"gone", with(102, "/opt/quessa/quessa"), "Something on this Mac"},
      {"with no program file known", with(100, ""), "Something on this Mac"},
      {"not tied to a process", with(0, ""), "Quessa is asking to control Vorlane."},
  };
  for (const auto& c : cases) {
    testing::FakeAlerts alerts;
    PairingQuestion question(alerts, std::make_shared<ControlPairing>(home.path() / "control-token"),
                             platform::ProcessTree(proc));
    question.ask("requesting-app-token_0123456789abcdef", c.sender, {});
    ASSERT_EQ(alerts.shown.size(), 1u);
    EXPECT_TRUE(alerts.shown[0].informative.startsWith(c.first)) << c.what;
  }
}

}  // namespace
}  // namespace vorlane::ui
