// The built program on the default simulated machine, run as the user runs it, with
// a home folder of its own.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include "model/config.h"
#include "support/temp_home.h"

namespace vorlane {
namespace {

struct ProgramRun {
  int status = -1;
  std::string out;
};

std::string quoted(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

ProgramRun runProgram(const std::vector<std::string>& arguments) {
  std::string command = quoted(VORLANE_BINARY);
  for (const auto& a : arguments) command += " " + quoted(a);
  command += " 2>/dev/null";
  ProgramRun run;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return run;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) run.out.append(buffer, n);
  const int status = pclose(pipe);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

bool has(const ProgramRun& run, const std::string& line) { return run.out.find(line + "\n") != std::string::npos; }

class Program : public ::testing::Test {
 protected:
  testing::TempHome home;

  // A configuration with one chain on the simulated console through the simulated corrector.
  void configureConsoleChain() {
    Config config;
    Chain chain;
    chain.name = "Lead";
    chain.deviceUID = "sim.console.32x32";
    chain.source = ChainSource::audioInputs({1});
    chain.outputChannels = {1};
    chain.plugin = "Sim Tune (m)";
    config.chains = {chain};
    ASSERT_TRUE(config.save());
  }
};

TEST_F(Program, ListingsShowTheSimulatedMachine) {
  const ProgramRun list = runProgram({"--list"});
  EXPECT_EQ(list.status, 0);
  EXPECT_TRUE(has(list, "Audio devices (3):\n")) << list.out;
  EXPECT_TRUE(has(list, "  Sim Console 32x32  in:32  out:32   48000 Hz  —  [sim.console.32x32] ← full duplex")) << list.out;
  EXPECT_TRUE(has(list, "  Sim Speakers (output only)  in:0   out:2    44100 Hz  —  [sim.speakers.out]")) << list.out;
  EXPECT_TRUE(has(list, "\nConfig: " + Config::filePath().string())) << list.out;

  const ProgramRun plugins = runProgram({"--plugins"});
  EXPECT_EQ(plugins.status, 0);
  EXPECT_TRUE(std::regex_search(plugins.out, std::regex("\n  effect         Sim Tune \\(m\\)  —  .*Sim.*\n"))) << plugins.out;

  configureConsoleChain();
  const ProgramRun chains = runProgram({"--chains"});
  EXPECT_EQ(chains.status, 0);
  EXPECT_TRUE(has(chains, "sim.console.32x32  —  48000 Hz · 32 in / 32 out\n  ● Lead")) << chains.out;
  EXPECT_TRUE(has(chains, "\nPlugins in use: Sim Tune (m)")) << chains.out;
}

TEST_F(Program, ProbeMetersTheConsoleOnTheRealClock) {
  configureConsoleChain();
  const ProgramRun run = runProgram({"--probe", "1"});
  EXPECT_EQ(run.status, 0);
  EXPECT_TRUE(has(run, "Probing Sim Console 32x32 — 32 input channels, 48000 Hz")) << run.out;
  EXPECT_TRUE(has(run, "Peak per channel over 1s (1-based, as the console numbers them):\n")) << run.out;
  // The console's first two inputs carry tones well below full scale; the others are silent.
  EXPECT_TRUE(std::regex_search(run.out, std::regex("\n\n  ch 1    +-[1-3]\\d\\.\\d dBFS  (█)+\n  ch 2    +-[1-3]\\d\\.\\d dBFS  (█)+\n\n")))
      << run.out;
  EXPECT_TRUE(std::regex_search(run.out, std::regex("\nRender cycles: [1-9]\\d*\n"))) << run.out;
}

TEST_F(Program, KeyReadsBackWhatThePluginShows) {
  configureConsoleChain();  // its plug-in is the key tool's pick
  const ProgramRun run = runProgram({"--key", "Bb"});
  EXPECT_EQ(run.status, 0);
  EXPECT_TRUE(has(run, "Sim Tune (m)")) << run.out;
  EXPECT_TRUE(has(run, "  asked for: Bb")) << run.out;
  EXPECT_TRUE(has(run, "  read back: A# Major")) << run.out;
}

TEST_F(Program, CorrectionSelfTestPassesOnTheSimulatedCorrector) {
  const ProgramRun run = runProgram({"--test-correction", "Sim Tune (m)"});
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_TRUE(has(run, "\n  PASS — correction is armed and pitch moves only where the key says it should.")) << run.out;
}

TEST_F(Program, OfflineSelfTestsPassOnTheDefaultMachine) {
  if (runProgram({"--plugins"}).out.find("Waves Tune Real-Time") == std::string::npos)
    GTEST_SKIP() << "this machine's catalogue has no unit answering to \"Waves Tune Real-Time\"";
  const ProgramRun passthrough = runProgram({"--test-passthrough"});
  EXPECT_EQ(passthrough.status, 0) << passthrough.out;
  EXPECT_TRUE(std::regex_search(passthrough.out, std::regex("\n  PASS  C major              → +3[45]\\d\\.\\d\\d Hz  F4 ")))
      << passthrough.out;
  const ProgramRun presets = runProgram({"--test-presets"});
  EXPECT_EQ(presets.status, 0) << presets.out;
  EXPECT_TRUE(has(presets, "\n  PASS — presets save, list, recall audibly, and delete.")) << presets.out;
}

TEST_F(Program, SwitchesNotBuiltYetSaySo) {
  const ProgramRun run = runProgram({"--curves", "file.wav"});
  EXPECT_EQ(run.status, 2);
  EXPECT_TRUE(run.out.empty());
}

}  // namespace
}  // namespace vorlane
