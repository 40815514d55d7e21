/*
 * Runs the process entry against recorded services: runCommandLine and runProcess are given a
 * ProcessServices whose lambdas count config loads and agent runs and keep each diagnostic command
 * line instead of acting, so a test reads back which path its arguments took and with which key or
 * plugin. Google Test builds a fresh fixture for each test, so the counters and config start empty
 * every time. The last tests run runAgent itself in a temporary home, with TerminationSignals
 * ended by a raised or sent signal.
 */
#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <csignal>
#include <thread>
#include <sstream>

#include "app/agent_run.h"
#include "app/process_entry.h"
#include "platform/dispatch.h"
#include "platform/log.h"
#include "support/temp_home.h"
#include "support/wait_until.h"

namespace vorlane::app {
namespace {

using Command = CommandLine::Command;

// Services that record what the entry asked for instead of doing it.
class ProcessEntryTest : public ::testing::Test {
 protected:
  // Returned by copy at each loadConfig call, so chains added between two run() calls show up in
  // the later run.
  Config config;
  std::vector<std::string> installed;
  int configLoads = 0;
  int agentRuns = 0;
  std::vector<CommandLine> diagnostics;
  std::ostringstream out, err;

  // Each lambda captures this and reads the fixture's fields when it is called, not when the
  // services are built, so tests may fill config and installed after calling services().
  ProcessServices services() {
    ProcessServices s;
    s.loadConfig = [this] {
      ++configLoads;
      return config;
    };
    s.configFile = [] { return std::string("/tmp/home/com.quessa.agent/config.json"); };
    s.installedUnitNames = [this] { return installed; };
    // Ignores both streams and reports 0; tests that need another status or the real behaviour
    // overwrite this member.
    s.runDiagnostic = [this](const CommandLine& line, std::ostream&, std::ostream&) {
      diagnostics.push_back(line);
      return 0;
    };
    s.runAgent = [this](const std::vector<std::string>&) {
      ++agentRuns;
      return 0;
    };
    return s;
  }
  int run(std::vector<std::string> args) { return runCommandLine(args, out, err, services()); }

  // Chains are appended in call order, and the plugin pick reads them in that order.
  void addChain(std::optional<std::string> plugin, bool enabled = true) {
    Chain c;
    c.plugin = std::move(plugin);
    c.enabled = enabled;
    config.chains.push_back(c);
  }
};

TEST_F(ProcessEntryTest, HelpPrintsTheTextWithTheConfigPath) {
  EXPECT_EQ(run({"--list", "--help"}), 0);
  EXPECT_EQ(out.str(), helpText("/tmp/home/com.quessa.agent/config.json") + "\n");
  EXPECT_TRUE(diagnostics.empty());
  EXPECT_EQ(agentRuns, 0);
}

TEST_F(ProcessEntryTest, NoRecognisedSwitchStartsTheAgent) {
  // agentRuns is reset for each list, so the expected 1 is per list; an unknown switch still runs
  // the agent.
  for (const auto& args : {std::vector<std::string>{}, {"--window"}, {"--frobnicate"}}) {
    agentRuns = 0;
    EXPECT_EQ(run(args), 0);
    EXPECT_EQ(agentRuns, 1);
  }
  EXPECT_TRUE(diagnostics.empty());
  EXPECT_TRUE(out.str().empty());
}

TEST_F(ProcessEntryTest, MissingKeyIsReportedAfterTheConfigIsLoaded) {
  // configLoads of 1 shows the config was read before the missing key was found, yet no diagnostic
  // ran and the status is 1.
  EXPECT_EQ(run({"--key"}), 1);
  EXPECT_EQ(out.str(), "--key needs a key, e.g. --key Bb\n");
  EXPECT_EQ(configLoads, 1);
  EXPECT_TRUE(diagnostics.empty());
}

TEST_F(ProcessEntryTest, MissingCurvesSourceIsReported) {
  EXPECT_EQ(run({"--curves"}), 1);
  EXPECT_EQ(out.str(), "--curves needs a file or \"Device:channel\"\n");
  EXPECT_TRUE(diagnostics.empty());
}

TEST_F(ProcessEntryTest, KeyCommandGetsThePickedPlugin) {
  addChain("Curves AQ");
  addChain(std::nullopt);
  addChain("Waves Tune Real-Time", /*enabled=*/false);  // disabled chains count for the pick
  // Curves AQ is installed under its exact name too, yet the expected pick is the third chain's
  // plugin, so the pick is not simply the first chain whose plugin is installed.
  installed = {"Curves AQ", "Waves Tune Real-Time (m)"};
  EXPECT_EQ(run({"--key", "Bb"}), 0);
  ASSERT_EQ(diagnostics.size(), 1u);
  EXPECT_EQ(diagnostics[0].command, Command::key);
  EXPECT_EQ(diagnostics[0].key, "Bb");
  EXPECT_EQ(diagnostics[0].pluginName, "Waves Tune Real-Time");
}

TEST_F(ProcessEntryTest, ParamsDefaultsToTheFirstEnabledPluginThenEquator) {
  // Traced: with no chains the default Equator2 is used; then the disabled Off is passed over for
  // Keyscape, and a following switch like --window is not taken as a plugin name.
  EXPECT_EQ(run({"--params"}), 0);
  addChain("Off", /*enabled=*/false);
  addChain("Keyscape");
  EXPECT_EQ(run({"--params", "--window"}), 0);
  EXPECT_EQ(run({"--params", "Named"}), 0);
  ASSERT_EQ(diagnostics.size(), 3u);
  EXPECT_EQ(diagnostics[0].pluginName, "Equator2");
  EXPECT_EQ(diagnostics[1].pluginName, "Keyscape");
  EXPECT_EQ(diagnostics[2].pluginName, "Named");
}

TEST_F(ProcessEntryTest, DiagnosticsStatusIsTheProcessStatus) {
  ProcessServices s = services();
  s.runDiagnostic = [](const CommandLine&, std::ostream&, std::ostream&) { return 1; };
  EXPECT_EQ(runCommandLine({"--test-presets"}, out, err, s), 1);
}

TEST_F(ProcessEntryTest, CommandsNotBuiltYetSayItWithStatusTwo) {
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"--list"}, "--list"},
      {{"--plugins"}, "--plugins"},
      {{"--midi"}, "--midi"},
      {{"--chains"}, "--chains"},
      {{"--presets"}, "--presets"},
      {{"--bench"}, "--bench"},
      {{"--probe", "5"}, "--probe"},
      {{"--key", "Bb"}, "--key"},
      {{"--test-correction"}, "--test-correction"},
      {{"--test-presets"}, "--test-presets"},
      {{"--test-passthrough"}, "--test-passthrough"},
      {{"--test-effect"}, "--test-effect"},
      {{"--key-sweep"}, "--key-sweep"},
      {{"--curves", "take.wav"}, "--curves"},
      {{"--params", "EQ"}, "--params"},
  };
  ProcessServices s = services();
  // The standard runner is used here, so each command is reported on the error stream with status
  // 2 and nothing on standard output.
  s.runDiagnostic = ProcessServices::standard().runDiagnostic;
  for (const auto& [args, name] : cases) {
    std::ostringstream o, e;
    EXPECT_EQ(runCommandLine(args, o, e, s), 2) << name;
    EXPECT_EQ(e.str(), name + ": not available in this build\n");
    EXPECT_TRUE(o.str().empty());
  }
}

// Every local user can read a process's arguments, and the journal stores them with
// each line it logs: whatever the launch runs, a diagnostics command or the agent, its
// arguments hold no URL's query from before its first step, while what runs is given
// every URL as it came (a running agent is handed the token, not the mask).
TEST_F(ProcessEntryTest, EveryLaunchHidesItsURLsQueriesAndRunsWithThemAsGiven) {
  // 40 characters long (20 letters and dashes, then 20 digits and hex letters), which fixes the
  // mask lengths checked below.
  const std::string token = "process-entry-token_0123456789abcdef0123";
  const std::string pair = "vorlane://pair?token=" + token;
  const std::string show = "vorlane://show?x=1;token=" + token;
  struct Case {
    const char* name;
    std::vector<std::string> given;  // after the program
  };
  for (const Case& c : {Case{"agent", {"--window", pair, show}}, Case{"probe", {"--probe", "3", pair, show}}}) {
    std::vector<std::string> argvText{"vorlane"};
    argvText.insert(argvText.end(), c.given.begin(), c.given.end());
    std::vector<char*> argv;
    for (auto& a : argvText) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::optional<std::vector<std::string>> agentGot;
    std::vector<std::string> argvWhileRunning;
    ProcessServices s = services();
    s.runAgent = [&](const std::vector<std::string>& arguments) {
      agentGot = arguments;
      // Reads the char* entries, less the program name and the closing null, while the service
      // runs, so it sees any in-place rewrite runProcess made to argv's strings.
      argvWhileRunning.assign(argv.begin() + 1, argv.end() - 1);
      return 0;
    };
    s.runDiagnostic = [&](const CommandLine&, std::ostream&, std::ostream&) {
      argvWhileRunning.assign(argv.begin() + 1, argv.end() - 1);
      return 0;
    };
    EXPECT_EQ(runProcess(static_cast<int>(argvText.size()), argv.data(), s), 0) << c.name;
    // Only the agent case passes its arguments on; the probe case is checked through its argv
    // alone.
    if (std::string(c.name) == "agent") {
      EXPECT_EQ(agentGot, c.given);
    }
    std::vector<std::string> hidden = c.given;
    // The whole query is starred character for character: "token=" is 6 characters, so 6 + 40 = 46
    // stars; for show, "x=1;token=" is 10, so 50.
    hidden[hidden.size() - 2] = "vorlane://pair?" + std::string(6 + token.size(), '*');
    hidden[hidden.size() - 1] = "vorlane://show?" + std::string(10 + token.size(), '*');
    EXPECT_EQ(argvWhileRunning, hidden) << c.name;
  }
}

// The agent on the default simulated machine, its server on a free port and its
// files in a fresh home.
HeadlessAgent::Setup quietSetup(const std::filesystem::path& home) {
  HeadlessAgent::Setup s;
  s.port = 0;
  s.tokenFile = home / "control-token";
  s.loginItem.autostartFolder = home / "autostart";
  return s;
}

TEST(AgentRun, TerminationSignalEndsTheAgentCleanly) {
  testing::TempHome home;
  LogCapture log;
  TerminationSignals signals;
  int loads = 0;
  std::raise(SIGTERM);  // already pending: wait() returns at once
  EXPECT_EQ(runAgent(
                [&] {
                  ++loads;
                  return Config{};
                },
                signals, quietSetup(home.path())),
            0);
  EXPECT_EQ(loads, 1);
  const auto lines = log.lines();
  // At least two lines, so launch and shutdown are separate entries, the first and last logged.
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines.front(), (LogLine{"Lifecycle", LogLevel::Default, "agent launched"}));
  EXPECT_EQ(lines.back(), (LogLine{"Lifecycle", LogLevel::Default, "agent clean shutdown"}));
}

TEST(AgentRun, TheMainQueueIsServedWhileTheAgentRuns) {
  testing::TempHome home;
  TerminationSignals signals;
  bool served = false;
  // Work for the main thread arrives while the agent runs; it ends the run itself.
  platform::DispatchQueue::main()->async([&] {
    served = true;
    std::raise(SIGTERM);
  });
  EXPECT_EQ(runAgent([] { return Config{}; }, signals, quietSetup(home.path())), 0);
  EXPECT_TRUE(served);
}

TEST(AgentRunConcurrency, InterruptFromAnotherThreadWakesTheWait) {
  TerminationSignals signals;
  const pthread_t waiter = ::pthread_self();
  // Sends SIGINT to the test's own thread, the one that calls wait() below.
  std::thread sender([waiter] { ::pthread_kill(waiter, SIGINT); });
  // A wait the signal does not wake is ended here, so that the test fails, not hangs.
  std::atomic<bool> woke{false};
  std::thread bound([&] {
    if (!WAIT_UNTIL(woke.load())) signals.interrupt();
  });
  // wait() reports which signal woke it; SIGINT here, not the interrupt() fallback.
  EXPECT_EQ(signals.wait(), SIGINT);
  // Set only after wait() returns, so the bound thread stops polling and both threads can be
  // joined.
  woke = true;
  bound.join();
  sender.join();
}

}  // namespace
}  // namespace vorlane::app
