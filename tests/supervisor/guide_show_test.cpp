// The show that docs/guide.md writes out as config.json, read from the guide itself:
// it loads as written and runs on the simulated machine the program ships with (its
// devices and MIDI sources), every chain on its device and without a problem.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>

#include "platform/midi/midi_system.h"
#include "platform/sim/audio/machine_default.h"
#include "support/config_text.h"
#include "supervisor_fixture.h"

namespace vorlane::testing_supervisor {
namespace {

namespace fs = std::filesystem;

// The guide's one ```json block; empty when there is not exactly one.
std::string guideExample() {
  const std::string guide = testing::readFile(fs::path(VORLANE_DOCS_DIR) / "guide.md");
  const std::string open = "\n```json\n";
  const size_t start = guide.find(open);
  if (start == std::string::npos || guide.find(open, start + 1) != std::string::npos) return {};
  const size_t body = start + open.size();
  const size_t end = guide.find("\n```", body);
  if (end == std::string::npos) return {};
  return guide.substr(body, end + 1 - body);
}

// Whether a channel just played anything audible.
bool sounds(const std::vector<float>& samples) {
  return std::any_of(samples.begin(), samples.end(), [](float s) { return std::abs(s) > 1e-3f; });
}

class GuideShowTest : public SupervisorFixture {
 protected:
  GuideShowTest() { platform::sim::addDefaultDevices(machine); }

  // As the program runs: the shipped MIDI sources rather than the fixture's empty set.
  void runShipped(LoadedConfig loaded) {
    DeviceSupervisor::Environment env = environment();
    env.midi = &platform::midi::MidiSystem::shared();
    supervisor = std::make_shared<DeviceSupervisor>(std::move(loaded), env);
    supervisor->start();
    settle();
  }
};

TEST_F(GuideShowTest, TheGuidesConfigLoadsAsWrittenAndRunsWithoutProblems) {
  const std::string example = guideExample();
  ASSERT_FALSE(example.empty()) << "docs/guide.md should hold exactly one ```json block";
  fs::create_directories(Config::supportDirectory());
  {
    std::ofstream out(Config::filePath(), std::ios::binary);
    out << example;
  }

  LoadedConfig loaded = Config::loadWithFault();
  ASSERT_FALSE(loaded.fault.has_value()) << loaded.fault->reason;
  EXPECT_EQ(testing::readFile(Config::filePath()), example) << "loading a complete file rewrites nothing";
  const Config config = loaded.config;
  EXPECT_EQ(config.bufferFrames, 128u);
  ASSERT_EQ(config.chains.size(), 3u);
  const Chain lead = config.chains[0];
  const Chain guest = config.chains[1];
  const Chain keys = config.chains[2];
  EXPECT_EQ(lead.name, "Lead vocal");
  EXPECT_EQ(lead.plugin, "Waves Tune Real-Time (m)");
  EXPECT_EQ(lead.deviceKey(), "sim.console.32x32");
  EXPECT_EQ(guest.name, "Guest vocal");
  EXPECT_EQ(guest.deviceKey(), "split:sim.usb.2x2|sim.console.32x32");
  EXPECT_EQ(keys.name, "Keys");
  EXPECT_TRUE(keys.source.isMIDI());
  EXPECT_EQ(keys.plugin, "Equator2");
  for (const Chain& chain : config.chains) EXPECT_EQ(chain.id.size(), 36u) << chain.name;

  runShipped(std::move(loaded));
  const pa::ObjectID console = machine.deviceWithUID("sim.console.32x32");
  machine.clearOutput(console);
  advance(2s);

  EXPECT_TRUE(health().isRunning()) << health().label();
  const auto state = supervisor->published();
  for (const Chain& chain : config.chains) {
    const auto& status = state.snapshot.chainStatus.at(chain.id);
    EXPECT_TRUE(status.pluginLoaded) << chain.name;
    EXPECT_EQ(status.loadFailure, std::nullopt) << chain.name;
    EXPECT_EQ(status.configError, std::nullopt) << chain.name;
    EXPECT_EQ(status.deviceIssue, std::nullopt) << chain.name;
    EXPECT_TRUE(status.missingSources.empty()) << chain.name;
  }
  // The two vocals are the pitch correctors the control API reports.
  ASSERT_EQ(state.vocals.size(), 2u);
  EXPECT_EQ(state.vocals[0].chain, "Lead vocal");
  EXPECT_EQ(state.vocals[1].chain, "Guest vocal");
  for (const auto& vocal : state.vocals) EXPECT_TRUE(vocal.loaded) << vocal.chain;
  // Both vocals come from inputs that carry a signal, as the guide says: they land on
  // the console's outputs 1 and 2.
  EXPECT_TRUE(sounds(machine.output(console, 0)));
  EXPECT_TRUE(sounds(machine.output(console, 1)));
}

}  // namespace
}  // namespace vorlane::testing_supervisor
