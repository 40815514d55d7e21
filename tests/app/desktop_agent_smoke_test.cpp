// The shipped agent on a virtual X display: it comes up with its status item (or
// says why it has none), answers the companion, leaves a screenshot of the display
// in the test's working folder, and quits through the control server.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "control/control_exchange.h"
#include "control/control_pairing.h"
#include "control/control_server.h"
#include "model/config.h"
#include "support/temp_home.h"

namespace vorlane {
namespace {

using namespace std::chrono_literals;
using testing::controlExchange;

const std::string kToken = "desktop-smoke-token_0123456789abcdef";

bool onPath(const std::string& program) {
  return std::system(("command -v " + program + " >/dev/null 2>&1").c_str()) == 0;
}

// A child with the given environment additions; standard error to `errFile`.
pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env,
            const std::filesystem::path& errFile, int keepFd = -1) {
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  for (const auto& e : env) ::putenv(const_cast<char*>(e.c_str()));
  const int fd = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  ::dup2(fd, 2);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  (void)keepFd;
  ::execvp(args[0], args.data());
  ::_exit(127);
}

int waitForExit(pid_t pid, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  while (std::chrono::steady_clock::now() < deadline) {
    if (::waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    std::this_thread::sleep_for(20ms);
  }
  return -1;
}

std::string contents(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class DesktopAgentSmoke : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!onPath("Xvfb")) GTEST_SKIP() << "no Xvfb here";
    if (std::filesystem::exists("/run/systemd/journal/socket"))
      GTEST_SKIP() << "the log goes to the journal here, not to standard error";
    if (controlExchange(ControlServer::kDefaultPort, "GET", "/health", std::nullopt).status != 0)
      GTEST_SKIP() << "another agent already listens on the control port";
    ControlPairing(Config::supportDirectory() / ControlPairing::kFileName).save(kToken);
    runtime = home.path() / "runtime";
    std::filesystem::create_directory(runtime);
    ::chmod(runtime.c_str(), 0700);
    errPath = home.path() / "agent.err";

    // The X server tells its display number through a pipe.
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    xvfb = ::fork();
    if (xvfb == 0) {
      ::close(fds[0]);
      const std::string fd = std::to_string(fds[1]);
      const int devnull = ::open("/dev/null", O_WRONLY);
      ::dup2(devnull, 2);
      ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x800x24", "-nolisten", "tcp",
               static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(fds[1]);
    std::string number;
    char c;
    while (::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    ::close(fds[0]);
    ASSERT_FALSE(number.empty()) << "Xvfb gave no display";
    display = ":" + number;
  }
  void TearDown() override {
    for (pid_t p : {agent, xvfb})
      if (p > 0 && ::waitpid(p, nullptr, WNOHANG) == 0) {
        ::kill(p, SIGKILL);
        ::waitpid(p, nullptr, 0);
      }
  }

  std::vector<std::string> env() const {
    return {"DISPLAY=" + display, "XDG_RUNTIME_DIR=" + runtime.string(), "QT_QPA_PLATFORM=xcb"};
  }

  vorlane::testing::TempHome home;
  std::filesystem::path runtime, errPath;
  std::string display;
  pid_t xvfb = -1, agent = -1;
};

TEST_F(DesktopAgentSmoke, ComesUpOnTheDisplayAndQuitsThroughTheControlServer) {
  agent = spawn({VORLANE_BINARY, "--window"}, env(), errPath);
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (controlExchange(ControlServer::kDefaultPort, "GET", "/health", std::nullopt).status != 200) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the agent never answered:\n" << contents(errPath);
    ASSERT_EQ(::waitpid(agent, nullptr, WNOHANG), 0) << "the agent ended:\n" << contents(errPath);
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_EQ(controlExchange(ControlServer::kDefaultPort, "GET", "/health", kToken).body["authorized"], true);
  const std::string log = contents(errPath);
  EXPECT_NE(log.find("agent launched"), std::string::npos) << log;
  EXPECT_EQ(log.find("no display to connect to"), std::string::npos) << log;

  // A second launch with a URL hands it to this agent and ends at once.
  const pid_t second = spawn({VORLANE_BINARY, "vorlane://update"}, env(), errPath);
  EXPECT_EQ(waitForExit(second, 20s), 0);
  const auto handed = std::chrono::steady_clock::now() + 10s;
  while (contents(errPath).find("opened by URL: vorlane://update") == std::string::npos &&
         std::chrono::steady_clock::now() < handed)
    std::this_thread::sleep_for(50ms);
  EXPECT_NE(contents(errPath).find("opened by URL: vorlane://update"), std::string::npos) << contents(errPath);

  // The display as the agent left it, kept beside the test for a person to look at.
  std::this_thread::sleep_for(2s);  // --window opens the window 1.5 s after the start
  if (onPath("xwd")) {
    const std::string shot = (std::filesystem::current_path() / "desktop-agent-smoke.xwd").string();
    EXPECT_EQ(std::system(("xwd -root -silent -display " + display + " -out '" + shot + "'").c_str()), 0);
    EXPECT_GT(std::filesystem::file_size(shot), 0u);
  }

  EXPECT_EQ(controlExchange(ControlServer::kDefaultPort, "POST", "/quit", kToken).status, 200);
  EXPECT_EQ(waitForExit(agent, 20s), 0) << contents(errPath);
  agent = -1;
  EXPECT_NE(contents(errPath).find("agent clean shutdown"), std::string::npos) << contents(errPath);
  EXPECT_FALSE(std::filesystem::exists(runtime / "vorlane-agent.socket"));
}

}  // namespace
}  // namespace vorlane
