// The shipped program launched again and again for one user: one agent at most,
// launches that hand their URLs to it and end, an agent whose arguments keep no
// token, and a socket that a hostile local client cannot jam.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "process_waits.h"
#include "support/local_sockets.h"
#include "support/temp_home.h"
#include "support/virtual_display.h"

namespace vorlane {
namespace {

using namespace std::chrono_literals;
using testing::contents;

const std::string kLaunchToken = "launch-test-token_0123456789abcdefABCD";

class OneAgentPerUser : public ::testing::Test {
 protected:
  void SetUp() override {
    runtime = home.path() / "runtime";
    std::filesystem::create_directory(runtime);
    ::chmod(runtime.c_str(), 0700);
  }
  void TearDown() override {
    for (pid_t pid : started) testing::endProcess(pid, 5000ms);
  }

  // The program with `arguments`, without a display, in this test's home and runtime
  // folder; its standard output and error go to files named after `name`.
  pid_t start(const std::string& name, const std::vector<std::string>& arguments) {
    const auto out = home.path() / (name + ".out"), err = home.path() / (name + ".err");
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::unsetenv("DISPLAY");
      ::unsetenv("WAYLAND_DISPLAY");
      ::unsetenv("QT_QPA_PLATFORM");
      ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
      ::dup2(::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), 1);
      ::dup2(::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), 2);
      std::vector<char*> argv{const_cast<char*>(VORLANE_BINARY)};
      for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      ::execv(VORLANE_BINARY, argv.data());
      ::_exit(127);
    }
    started.push_back(pid);
    return pid;
  }
  std::string out(const std::string& name) const { return contents(home.path() / (name + ".out")); }
  std::string err(const std::string& name) const { return contents(home.path() / (name + ".err")); }

  static int exitStatus(pid_t pid, std::chrono::milliseconds limit) { return testing::exitStatusWithin(pid, limit); }
  bool socketUp(std::chrono::milliseconds limit = 20000ms) const {
    return testing::eventually([&] { return std::filesystem::exists(runtime / "vorlane-agent.socket"); }, limit, 20ms);
  }

  vorlane::testing::TempHome home;
  std::filesystem::path runtime;
  std::vector<pid_t> started;
};

TEST_F(OneAgentPerUser, LaunchesAtOnceGiveOneAgentAndTheOthersAskItToShowItsWindow) {
  const pid_t a = start("a", {});
  const pid_t b = start("b", {"--window"});
  const pid_t c = start("c", {"--not-a-switch"});
  // Two of them hand over and end; one stays: the agent.
  std::map<std::string, pid_t> running{{"a", a}, {"b", b}, {"c", c}};
  std::map<std::string, int> ended;
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (ended.size() < 2 && std::chrono::steady_clock::now() < deadline) {
    for (auto it = running.begin(); it != running.end();) {
      const int status = exitStatus(it->second, 0ms);
      if (status == -1) {
        ++it;
        continue;
      }
      ended[it->first] = status;
      it = running.erase(it);
    }
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_EQ(ended.size(), 2u);
  for (const auto& [name, status] : ended) {
    EXPECT_EQ(status, 0) << name << ": " << err(name);
    EXPECT_EQ(out(name), "Vorlane is already running: asked it to show its window.\n") << name << ": " << err(name);
  }
  ASSERT_EQ(running.size(), 1u);
  const std::string agent = running.begin()->first;
  EXPECT_EQ(exitStatus(running.begin()->second, 500ms), -1) << err(agent);  // still the agent
  EXPECT_EQ(out(agent), "");

  // A later launch with a URL hands it over too.
  const pid_t later = start("later", {"vorlane://update", "vorlane://bogus#" + kLaunchToken});
  EXPECT_EQ(exitStatus(later, 20000ms), 1);
  EXPECT_EQ(out("later"), "vorlane://update: handed to the running Vorlane\n");
  EXPECT_EQ(err("later"), "vorlane://bogus#…: not a Vorlane command\n");
}

TEST_F(OneAgentPerUser, TheAgentsArgumentsKeepNoToken) {
  const pid_t agent = start("agent", {"--window", "vorlane://pair?x=1&token=" + kLaunchToken});
  ASSERT_TRUE(socketUp()) << err("agent");
  std::ifstream in("/proc/" + std::to_string(agent) + "/cmdline", std::ios::binary);
  std::stringstream cmdline;
  cmdline << in.rdbuf();
  const std::string text = cmdline.str();
  EXPECT_NE(text.find("vorlane://pair?x=1&token="), std::string::npos) << text;
  for (size_t i = 0; i + 8 <= kLaunchToken.size(); ++i)
    EXPECT_EQ(text.find(kLaunchToken.substr(i, 8)), std::string::npos) << text;

  // A launch that hands a pair URL to an agent without a display says so.
  const pid_t pair = start("pair", {"vorlane://pair?token=" + kLaunchToken});
  EXPECT_EQ(exitStatus(pair, 20000ms), 1);
  EXPECT_EQ(err("pair"), "vorlane://pair?token=…: pairing needs the desktop session\n");
  EXPECT_EQ(out("pair"), "");
}

TEST_F(OneAgentPerUser, AClientHoldingTheSocketNeitherHangsALaunchNorMakesASecondAgent) {
  start("agent", {});
  ASSERT_TRUE(socketUp()) << err("agent");
  const auto path = runtime / "vorlane-agent.socket";
  auto connectTo = [&path] { return testing::connectTo(path); };
  // A same-user client that keeps a connection busy with a byte every 1.5 s, and
  // reconnects whenever it is cut off, beside twenty that connect and wait.
  std::atomic<bool> stop{false};
  std::thread holder([&] {
    while (!stop) {
      const int fd = connectTo();
      while (!stop && fd >= 0 && ::send(fd, "x", 1, MSG_NOSIGNAL) == 1)
        for (int i = 0; i < 15 && !stop; ++i) std::this_thread::sleep_for(100ms);
      if (fd >= 0) ::close(fd);
    }
  });
  std::vector<int> idle;
  for (int i = 0; i < 20; ++i) idle.push_back(connectTo());
  std::this_thread::sleep_for(200ms);

  const pid_t launch = start("launch", {"vorlane://update"});
  const int status = exitStatus(launch, 10000ms);
  stop = true;
  holder.join();
  for (int fd : idle)
    if (fd >= 0) ::close(fd);
  EXPECT_EQ(status, 0) << err("launch");  // -1: still running, as a second agent would
  EXPECT_EQ(out("launch"), "vorlane://update: handed to the running Vorlane\n");
  EXPECT_EQ(err("agent").find("URL(s) not handled") != std::string::npos, true) << err("agent");
}

}  // namespace
}  // namespace vorlane
