// The shipped program as a companion meets it: started with a fresh home and a
// stored pairing token, driven over loopback HTTP, ended by its quit route or a signal.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "control/control_exchange.h"
#include "control/control_pairing.h"
#include "control/control_server.h"
#include "model/config.h"
#include "process_waits.h"
#include "support/temp_home.h"
#include "support/wait_until.h"

namespace vorlane {
namespace {

using namespace std::chrono_literals;
using testing::controlExchange;

const std::string kProgramToken = "program-test-token_0123456789abcdef01";

class AgentProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::filesystem::exists("/run/systemd/journal/socket"))
      GTEST_SKIP() << "the log goes to the journal here, not to standard error";
    ControlPairing(Config::supportDirectory() / ControlPairing::kFileName).save(kProgramToken);
    // The agent listens on its fixed port: nothing else may hold it.
    if (controlExchange(ControlServer::kDefaultPort, "GET", "/health", std::nullopt).status != 0)
      GTEST_SKIP() << "another agent already listens on the control port";
    errPath = home.path() / "agent.err";
    // A runtime folder of its own, so that it meets no agent of another test or of the user.
    const auto runtime = home.path() / "runtime";
    std::filesystem::create_directory(runtime);
    std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
    pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
      const int fd = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(fd, 2);
      ::execl(VORLANE_BINARY, VORLANE_BINARY, static_cast<char*>(nullptr));
      ::_exit(127);
    }
    // Up once the health probe answers (real time, generous bound).
    ASSERT_TRUE(WAIT_UNTIL_FOR(controlExchange(ControlServer::kDefaultPort, "GET", "/health", std::nullopt).status == 200,
                               20s))
        << "the agent never answered";
  }
  void TearDown() override {
    if (pid > 0 && !exited) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }

  // The exit status, waiting at most 20 s; -1 when it did not end.
  int waitForExit() {
    const int status = testing::exitStatusWithin(pid, 20s);
    exited = status != -1;
    return status;
  }
  std::string lastLogLine() const {
    std::ifstream in(errPath);
    std::string line, last;
    while (std::getline(in, line))
      if (!line.empty()) last = line;
    return last;
  }

  testing::TempHome home;
  std::filesystem::path errPath;
  pid_t pid = -1;
  bool exited = false;
};

TEST_F(AgentProgram, ServesThePairedCompanionAndQuitsCleanly) {
  const auto port = ControlServer::kDefaultPort;
  auto health = controlExchange(port, "GET", "/health", kProgramToken);
  EXPECT_EQ(health.body["paired"], true);
  EXPECT_EQ(health.body["authorized"], true);
  EXPECT_EQ(controlExchange(port, "GET", "/status", "wrong").status, 401);
  auto status = controlExchange(port, "GET", "/status", kProgramToken);
  EXPECT_EQ(status.status, 200);
  EXPECT_TRUE(status.body.contains("chains"));
  EXPECT_EQ(controlExchange(port, "POST", "/key", kProgramToken, R"({"key":"Bb"})").status, 200);

  auto quit = controlExchange(port, "POST", "/quit", kProgramToken);
  EXPECT_EQ(quit.body, (nlohmann::json{{"ok", true}, {"quitting", true}}));
  EXPECT_EQ(waitForExit(), 0);
  EXPECT_NE(lastLogLine().find("agent clean shutdown"), std::string::npos) << lastLogLine();
}

// Each worker thread goes by its role in the system's tools. The supervisor subscribes
// to the device list on its own queue once it starts, so that thread may come a little
// after the control port answers.
TEST_F(AgentProgram, ItsThreadsCarryTheirRoles) {
  const std::set<std::string> roles = {"vl-supervisor", "vl-control", "vl-devices", "vl-signals"};
  const auto threadNames = [this] {
    std::set<std::string> names;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
      std::ifstream comm(task.path() / "comm");
      std::string name;
      if (std::getline(comm, name)) names.insert(name);
    }
    return names;
  };
  std::set<std::string> names;
  const auto allRolesRun = [&] {
    names = threadNames();
    return std::includes(names.begin(), names.end(), roles.begin(), roles.end());
  };
  WAIT_UNTIL_FOR(allRolesRun(), 20s);
  for (const auto& role : roles) EXPECT_TRUE(names.count(role)) << role << " among " << ::testing::PrintToString(names);
}

TEST_F(AgentProgram, TerminationSignalStopsItCleanly) {
  ::kill(pid, SIGTERM);
  EXPECT_EQ(waitForExit(), 0);
  EXPECT_NE(lastLogLine().find("agent clean shutdown"), std::string::npos) << lastLogLine();
}

}  // namespace
}  // namespace vorlane
