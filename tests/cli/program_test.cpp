// The built program on the default simulated machine, run as the user runs it, with
// a home folder of its own.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "audio/sounds/preset_store.h"
#include "curves/curves_test_files.h"
#include "model/config.h"
#include "platform/files.h"
#include "support/chains.h"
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

// A run started and not yet read: several can run side by side. `environment` changes
// this run's environment alone: "NAME=value" sets a variable, a bare "NAME" removes it.
FILE* startProgram(const std::vector<std::string>& arguments, const std::vector<std::string>& environment = {}) {
  std::string command;
  if (!environment.empty()) {
    command = "env";
    for (const auto& setting : environment)
      command += (setting.find('=') == std::string::npos ? " -u " : " ") + quoted(setting);
    command += " ";
  }
  command += quoted(VORLANE_BINARY);
  for (const auto& a : arguments) command += " " + quoted(a);
  command += " 2>/dev/null";
  return popen(command.c_str(), "r");
}

ProgramRun finishProgram(FILE* pipe) {
  ProgramRun run;
  if (!pipe) return run;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) run.out.append(buffer, n);
  const int status = pclose(pipe);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

ProgramRun runProgram(const std::vector<std::string>& arguments, const std::vector<std::string>& environment = {}) {
  return finishProgram(startProgram(arguments, environment));
}

bool has(const ProgramRun& run, const std::string& line) { return run.out.find(line + "\n") != std::string::npos; }

class Program : public ::testing::Test {
 protected:
  testing::TempHome home;

  // A configuration with one chain on the simulated console through the simulated corrector.
  void configureConsoleChain() {
    Config config;
    config.chains = {testing::audioChain("Lead", "sim.console.32x32", {1}, {1}, "Sim Tune (m)")};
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

// Every local user can read a process's arguments: a diagnostics run given a pair URL
// keeps no token in them while it runs, as the agent keeps none.
TEST_F(Program, ADiagnosticsRunKeepsNoTokenInItsArguments) {
  configureConsoleChain();
  const std::string token = "program-token_0123456789abcdef0123456789";
  // The URL's path stays: it finds the run among the machine's processes.
  const std::string marker = "diagnostics-" + std::to_string(::getpid());
  FILE* probe = startProgram({"--probe", "3", "vorlane://pair/" + marker + "?token=" + token});
  ASSERT_NE(probe, nullptr);
  char first[256] = {};
  ASSERT_NE(std::fgets(first, sizeof first, probe), nullptr);  // "Probing …": it runs
  std::vector<std::string> found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const auto text = platform::files::read(entry.path() / "cmdline", size_t{1} << 16);
    if (!text.ok() || text.bytes.rfind(std::string(VORLANE_BINARY) + '\0', 0) != 0) continue;
    if (text.bytes.find(marker) != std::string::npos) found.push_back(text.bytes);
  }
  ASSERT_EQ(found.size(), 1u);
  EXPECT_NE(found[0].find("vorlane://pair/" + marker + "?*"), std::string::npos) << found[0];
  EXPECT_EQ(found[0].find(token.substr(0, 8)), std::string::npos) << found[0];
  EXPECT_EQ(finishProgram(probe).status, 0);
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

// The switches that drive the default plug-ins by name find them on this machine and
// do their work. They wait seconds on the real clock, so they run side by side.
TEST_F(Program, DefaultPluginsAnswerOnTheDefaultMachine) {
  FILE* passthroughRun = startProgram({"--test-passthrough"});
  FILE* presetsRun = startProgram({"--test-presets"});
  FILE* sweepRun = startProgram({"--key-sweep"});
  FILE* paramsRun = startProgram({"--params"});
  const ProgramRun plugins = runProgram({"--plugins"});
  const ProgramRun passthrough = finishProgram(passthroughRun);
  const ProgramRun presets = finishProgram(presetsRun);
  const ProgramRun sweep = finishProgram(sweepRun);
  const ProgramRun params = finishProgram(paramsRun);

  // The stand-ins show a maker that says they are simulated.
  for (const char* line : {"  effect         Waves Tune Real-Time (m)  —  Vorlane Sim",
                           "  effect         Waves Tune Real-Time (s)  —  Vorlane Sim",
                           "  instrument     Equator2  —  Vorlane Sim", "  music effect   Curves AQ (m)  —  Vorlane Sim"})
    EXPECT_TRUE(has(plugins, line)) << line << "\n" << plugins.out;

  EXPECT_EQ(passthrough.status, 0) << passthrough.out;
  EXPECT_TRUE(std::regex_search(passthrough.out, std::regex("\n  PASS  C major              → +3[45]\\d\\.\\d\\d Hz  F4 ")))
      << passthrough.out;
  EXPECT_TRUE(has(passthrough, "  PASS — signal crossed the whole graph and the key changed the pitch.")) << passthrough.out;

  EXPECT_EQ(presets.status, 0) << presets.out;
  EXPECT_TRUE(has(presets, "\n  PASS — presets save, list, recall audibly, and delete.")) << presets.out;
  EXPECT_TRUE(PresetStore::plugins().empty()) << "the self-test leaves no sound behind";

  EXPECT_EQ(sweep.status, 0);
  EXPECT_TRUE(has(sweep, "  raw write 5.0 → reads 5.0  OK")) << sweep.out;
  EXPECT_TRUE(has(sweep, "Waves Tune Real-Time (m) — key resolution\n")) << sweep.out;
  EXPECT_TRUE(has(sweep, "  Bb         → A# Major")) << sweep.out;

  EXPECT_EQ(params.status, 0);
  EXPECT_TRUE(params.out.starts_with("Equator2  —  Vorlane Sim  (instrument)\n  busses: ")) << params.out;
  EXPECT_TRUE(std::regex_search(params.out, std::regex("\n[1-9]\\d* parameters\n\n  0 "))) << params.out;
}

// A locale name that ICU cannot read leaves its default locale unusable: the lists are
// then ordered, and the dates written, the root locale's way.
TEST_F(Program, ALocaleNameThatCannotBeReadOrdersByTheRootLocale) {
  const std::string plugin = "Sim Pad";
  for (const char* name : {"Warm Strings", "glass"}) {
    const auto file = PresetStore::url(plugin, name);
    std::filesystem::create_directories(file.parent_path());
    ASSERT_TRUE(platform::files::writeAtomically(file, std::string(1234, 'x')));
    PresetStore::setName(name, plugin);
  }
  for (const char* variable : {"LANG", "LC_ALL"}) {
    const std::vector<std::string> environment{"LC_ALL", "LC_MESSAGES", "LC_COLLATE", "LC_TIME", "LANG",
                                               std::string(variable) + "=aaaaaaaaaaaa"};
    FILE* pluginsRun = startProgram({"--plugins"}, environment);
    FILE* benchRun = startProgram({"--bench"}, environment);
    FILE* paramsRun = startProgram({"--params"}, environment);
    const ProgramRun presets = runProgram({"--presets"}, environment);
    const ProgramRun plugins = finishProgram(pluginsRun);
    const ProgramRun bench = finishProgram(benchRun);
    const ProgramRun params = finishProgram(paramsRun);

    EXPECT_EQ(presets.status, 0) << variable;
    const std::regex byRoot("^Sim Pad\n    glass +1234 bytes  \\d.*\n    Warm Strings +1234 bytes  \\d");
    EXPECT_TRUE(std::regex_search(presets.out, byRoot)) << variable << "\n" << presets.out;
    EXPECT_EQ(plugins.status, 0) << variable;
    EXPECT_TRUE(has(plugins, "  music effect   Curves AQ (m)  —  Vorlane Sim")) << variable << "\n" << plugins.out;
    EXPECT_EQ(bench.status, 0) << variable;
    EXPECT_TRUE(has(bench, "The 20 Hz tick may spend at most 50 ms; a plugin editor wants most of that.")) << variable;
    EXPECT_EQ(params.status, 0) << variable;
    EXPECT_TRUE(params.out.starts_with("Equator2  —  Vorlane Sim  (instrument)\n")) << variable << "\n" << params.out;
  }
}

// Curves learning on the real clock: the learner needs about 3 s of signal after a 2 s start.
TEST_F(Program, CurvesLearnsFromAFile) {
  const auto file = home.path() / "vowel.wav";
  ASSERT_TRUE(curves_testing::writeWav(file, curves_testing::sungVowel(4, 48000), 48000, 1));
  const ProgramRun run = runProgram({"--curves", file.string(), "Male Vocal"});
  EXPECT_EQ(run.status, 0);
  EXPECT_TRUE(run.out.starts_with("Learning from vowel.wav as Male Vocal…\n  loading  ")) << run.out;
  EXPECT_TRUE(std::regex_search(run.out, std::regex("\n  done  [3-9]\\.\\d s heard  -\\d+ dBFS\n\nTargets:\n  1  "))) << run.out;
  EXPECT_NE(run.out.find("\n\n      Hz   input  target   delta\n      50  "), std::string::npos) << run.out;

  const ProgramRun missing = runProgram({"--curves"});
  EXPECT_EQ(missing.status, 1);
}

}  // namespace
}  // namespace vorlane
