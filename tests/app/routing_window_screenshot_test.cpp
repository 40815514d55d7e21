// The shipped agent's routing window with four chains on a virtual X display, kept as
// "routing-window.xwd" (and .png when ImageMagick is there) in the test's working folder
// for a person to look at.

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
#include "control/control_server.h"
#include "model/config.h"
#include "support/temp_home.h"

namespace vorlane {
namespace {

using namespace std::chrono_literals;

bool onPath(const std::string& program) {
  return std::system(("command -v " + program + " >/dev/null 2>&1").c_str()) == 0;
}

std::string contents(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

Chain chain(const std::string& name, std::vector<ChannelNumber> in, std::vector<ChannelNumber> out,
            std::optional<std::string> plugin) {
  Chain c;
  c.name = name;
  c.deviceUID = "sim.console.32x32";
  c.deviceName = "Sim Console 32x32";
  c.source = ChainSource::audioInputs(std::move(in));
  c.outputChannels = std::move(out);
  c.plugin = std::move(plugin);
  return c;
}

TEST(RoutingWindowScreenshot, FourChainsOnTheDisplay) {
  if (!onPath("Xvfb") || !onPath("xwd")) GTEST_SKIP() << "no Xvfb or xwd here";
  if (testing::controlExchange(ControlServer::kDefaultPort, "GET", "/health", std::nullopt).status != 0)
    GTEST_SKIP() << "another agent already listens on the control port";
  vorlane::testing::TempHome home;
  Config config;
  config.chains = {chain("Lead vocal", {1}, {1}, "Sim Tune (m)"), chain("Backing vocals", {2, 3}, {2, 3}, "Sim Tune (s)"),
                   chain("Guitar", {4}, {4}, std::nullopt), chain("Keys", {}, {5, 6}, "Equator2")};
  config.chains[3].source = ChainSource::midi({"Sim Keyboard"});
  ASSERT_TRUE(config.save());
  const auto runtime = home.path() / "runtime";
  std::filesystem::create_directory(runtime);
  ::chmod(runtime.c_str(), 0700);
  const auto errPath = home.path() / "agent.err";

  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const pid_t xvfb = ::fork();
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
  const std::string display = ":" + number;

  const std::vector<std::string> env = {"DISPLAY=" + display, "XDG_RUNTIME_DIR=" + runtime.string(),
                                        "QT_QPA_PLATFORM=xcb"};
  const pid_t agent = ::fork();
  if (agent == 0) {
    for (const auto& e : env) ::putenv(const_cast<char*>(e.c_str()));
    const int fd = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    ::dup2(fd, 2);
    ::execl(VORLANE_BINARY, VORLANE_BINARY, "--window", static_cast<char*>(nullptr));
    ::_exit(127);
  }

  // The window opens once the engine runs; give it time to show the chains and meters.
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (testing::controlExchange(ControlServer::kDefaultPort, "GET", "/health", std::nullopt).status != 200 &&
         std::chrono::steady_clock::now() < deadline && ::waitpid(agent, nullptr, WNOHANG) == 0)
    std::this_thread::sleep_for(50ms);
  std::this_thread::sleep_for(4s);
  const bool running = ::waitpid(agent, nullptr, WNOHANG) == 0;
  EXPECT_TRUE(running) << contents(errPath);

  const auto shot = std::filesystem::current_path() / "routing-window.xwd";
  EXPECT_EQ(std::system(("xwd -root -silent -display " + display + " -out '" + shot.string() + "'").c_str()), 0);
  EXPECT_GT(std::filesystem::file_size(shot), 0u);
  if (onPath("convert"))
    (void)std::system(("convert '" + shot.string() + "' '" + (std::filesystem::current_path() / "routing-window.png").string() +
                       "' 2>/dev/null")
                          .c_str());

  for (pid_t p : {agent, xvfb}) {
    ::kill(p, SIGTERM);
    for (int i = 0; i < 200 && ::waitpid(p, nullptr, WNOHANG) == 0; ++i) std::this_thread::sleep_for(50ms);
    if (::waitpid(p, nullptr, WNOHANG) == 0) {
      ::kill(p, SIGKILL);
      ::waitpid(p, nullptr, 0);
    }
  }
}

}  // namespace
}  // namespace vorlane
