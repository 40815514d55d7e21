// The shipped agent's CPU use with its routing window open and nothing happening, with
// 4 and with 32 chains on the simulated console: the program starts in a fresh home on
// Qt's offscreen platform with `--window`, settles, and its CPU time (all threads, and
// the main thread that runs the window) is read from /proc over a few seconds of wall
// time. The simulated devices render in real time on their own threads, so the total
// includes the audio work; the main thread's share is the window's and the agent's.
//
// Counters: cpu_pct and main_thread_cpu_pct, in percent of one core.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "model/config.h"
#include "support/chains.h"

#ifndef VORLANE_BINARY
#define VORLANE_BINARY ""  // a build without the program: the benchmark skips
#endif

namespace {

using namespace vorlane;
using namespace std::chrono_literals;

constexpr auto kSettle = 3s;   // the window opens 1.5 s after the engine starts
constexpr auto kMeasure = 3s;

Config chains(int count) {
  Config config;
  for (int i = 0; i < count; ++i) {
    const ChannelNumber channel = ChannelNumber(i % 32 + 1);
    // Every other chain hosts a plug-in, the rest are wires.
    const auto plugin = i % 2 == 0 ? std::optional<std::string>("Sim Gain") : std::nullopt;
    Chain c = vorlane::testing::audioChain("Chain " + std::to_string(i + 1), "sim.console.32x32", {channel}, {channel},
                                           plugin);
    c.deviceName = "Sim Console 32x32";
    config.chains.push_back(std::move(c));
  }
  return config;
}

// utime + stime of a /proc stat file, in seconds; none once the process is gone.
std::optional<double> cpuSeconds(const std::string& statFile) {
  std::ifstream in(statFile);
  std::string line;
  if (!std::getline(in, line)) return std::nullopt;
  // The command name may hold spaces and parentheses: the fields start after the last ')'.
  const auto close = line.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(line.substr(close + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {  // field 3 is the state
    if (i == 14) utime = std::stoull(field);
    if (i == 15) stime = std::stoull(field);
  }
  return double(utime + stime) / double(::sysconf(_SC_CLK_TCK));
}

std::string contents(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::optional<std::string> variable(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::optional<std::string>(value) : std::nullopt;
}
void restore(const char* name, const std::optional<std::string>& value) {
  if (value)
    ::setenv(name, value->c_str(), 1);
  else
    ::unsetenv(name);
}

// The agent in its own home, runtime folder and offscreen display; ended on destruction.
class Agent {
 public:
  explicit Agent(const Config& config) {
    char pattern[] = "/tmp/vorlane-idle-XXXXXX";
    const char* made = ::mkdtemp(pattern);
    if (!made) return;
    home_ = made;
    // The configuration is written where the agent will read it: under this home.
    const std::optional<std::string> oldHome = variable("HOME"), oldData = variable("XDG_DATA_HOME");
    ::setenv("HOME", home_.c_str(), 1);
    ::unsetenv("XDG_DATA_HOME");
    const bool saved = static_cast<bool>(config.save());
    restore("HOME", oldHome);
    restore("XDG_DATA_HOME", oldData);
    if (!saved) return;
    const auto runtime = home_ / "runtime";
    std::filesystem::create_directory(runtime);
    std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
    errors_ = home_ / "agent.err";

    std::vector<std::string> env = {"HOME=" + home_.string(), "XDG_RUNTIME_DIR=" + runtime.string(),
                                    "QT_QPA_PLATFORM=offscreen"};
    if (const char* path = std::getenv("PATH")) env.push_back(std::string("PATH=") + path);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    const std::string err = errors_.string();
    pid_ = ::fork();
    if (pid_ == 0) {
      const int fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
      ::dup2(fd, 1);
      ::dup2(fd, 2);
      char* argv[] = {const_cast<char*>(VORLANE_BINARY), const_cast<char*>("--window"), nullptr};
      ::execve(VORLANE_BINARY, argv, envp.data());
      ::_exit(127);
    }
  }
  ~Agent() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      bool ended = false;
      for (int i = 0; i < 200 && !ended; ++i) {
        ended = ::waitpid(pid_, nullptr, WNOHANG) == pid_;
        if (!ended) std::this_thread::sleep_for(25ms);
      }
      if (!ended) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
      }
    }
    if (!home_.empty()) {
      std::error_code ignored;
      std::filesystem::remove_all(home_, ignored);
    }
  }
  Agent(const Agent&) = delete;
  Agent& operator=(const Agent&) = delete;

  bool started() const { return pid_ > 0; }
  bool running() const { return pid_ > 0 && ::waitpid(pid_, nullptr, WNOHANG) == 0; }
  std::string errors() const { return contents(errors_); }
  std::string statFile() const { return "/proc/" + std::to_string(pid_) + "/stat"; }
  std::string mainThreadStatFile() const {
    return "/proc/" + std::to_string(pid_) + "/task/" + std::to_string(pid_) + "/stat";
  }

 private:
  std::filesystem::path home_;
  std::filesystem::path errors_;
  pid_t pid_ = -1;
};

void BM_AgentIdleWithWindowOpen(benchmark::State& state) {
  if (!std::filesystem::exists(VORLANE_BINARY)) {
    state.SkipWithError("the vorlane program is not built");
    return;
  }
  const Config config = chains(int(state.range(0)));
  double cpu = 0, mainCpu = 0, wall = 0;
  for (auto _ : state) {
    Agent agent(config);
    if (!agent.started()) {
      state.SkipWithError("could not start the agent");
      return;
    }
    std::this_thread::sleep_for(kSettle);
    const auto cpu0 = cpuSeconds(agent.statFile());
    const auto main0 = cpuSeconds(agent.mainThreadStatFile());
    const auto t0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(kMeasure);
    const auto cpu1 = cpuSeconds(agent.statFile());
    const auto main1 = cpuSeconds(agent.mainThreadStatFile());
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (!agent.running() || !cpu0 || !cpu1 || !main0 || !main1) {
      state.SkipWithError(("the agent ended early: " + agent.errors()).c_str());
      return;
    }
    state.SetIterationTime(seconds);
    cpu += *cpu1 - *cpu0;
    mainCpu += *main1 - *main0;
    wall += seconds;
  }
  state.counters["cpu_pct"] = 100.0 * cpu / wall;
  state.counters["main_thread_cpu_pct"] = 100.0 * mainCpu / wall;
}
BENCHMARK(BM_AgentIdleWithWindowOpen)->Arg(4)->Arg(32)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
