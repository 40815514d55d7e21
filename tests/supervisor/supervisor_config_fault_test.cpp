// A config.json that cannot be read or decoded, met at launch or on "Reload Config":
// the running configuration goes on, the fault is published until a load takes the
// file or a write replaces it, and the broken file is kept aside before that write.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/config_text.h"
#include "supervisor_fixture.h"

namespace vorlane::testing_supervisor {
namespace {

namespace fs = std::filesystem;
using testing::readFile;
using testing::writeConfig;

class SupervisorConfigFaultTest : public SupervisorFixture {
 protected:
  // The fault as the windows see it after the next full mirror tick.
  std::optional<ConfigFault> publishedFault() {
    advance(300ms);
    return supervisor->published().snapshot.configFault;
  }
};

TEST_F(SupervisorConfigFaultTest, ReloadOfABrokenFileKeepsTheChainsRunningUntilTheFileIsMended) {
  addDevice("A", "Desk", 2, 2);
  addDevice("B", "Booth", 2, 2);
  Config start = config({chain("Vox", "A", {1}, {1}), chain("Gtr", "B", {1}, {1})});
  ASSERT_TRUE(start.save());
  run(Config::load());
  ASSERT_EQ(runningKeys(), (std::vector<std::string>{"A", "B"}));
  EXPECT_FALSE(publishedFault());

  // One stray comma, then "Reload Config".
  std::string text = start.encode();
  text.insert(text.find("\"chains\": [") + 11, ",");
  writeConfig(text);
  const size_t ups = countContaining("engine up");
  const int calls = healthCalls;
  supervisor->reloadConfig();
  settle();
  EXPECT_EQ(runningKeys(), (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(countContaining("engine up"), ups) << "no engine is rebuilt";
  EXPECT_GT(healthCalls, calls) << "the windows are told";
  // Published at once, not only at the next full tick.
  const auto fault = supervisor->published().snapshot.configFault;
  ASSERT_TRUE(fault);
  EXPECT_EQ(fault->summary(), "config.json could not be read — line 3");
  EXPECT_EQ(count("config decode failed — starting from defaults"), 1u);
  EXPECT_EQ(countContaining("config.json: line 3, column "), 1u);
  EXPECT_EQ(readFile(Config::filePath()), text) << "nothing is saved";

  // The next edit writes the running chains, keeping the broken file aside; the
  // warning then goes.
  supervisor->setBufferFrames(256);
  settle();
  EXPECT_EQ(readFile(Config::unreadableCopyPath()), text);
  EXPECT_EQ(Config::load().chains, start.chains);
  EXPECT_FALSE(publishedFault());
}

TEST_F(SupervisorConfigFaultTest, AFaultMetAtLaunchShowsUntilAReloadTakesTheFile) {
  addDevice("A", "Desk", 2, 2);
  writeConfig(R"({"chains":[{"deviceUID":"A","gainDb":"loud"}]})");
  run(Config::loadWithFault());
  auto fault = publishedFault();
  ASSERT_TRUE(fault);
  EXPECT_EQ(fault->summary(), "config.json could not be read — gainDb");
  EXPECT_EQ(count("config.json: chain 1: gainDb: expected a number"), 1u);

  Config mended = config({chain("Vox", "A", {1}, {1})});
  ASSERT_TRUE(mended.save());
  supervisor->reloadConfig();
  settle();
  EXPECT_FALSE(publishedFault());
  EXPECT_EQ(runningKeys(), std::vector<std::string>{"A"});

  // A missing file still gives the defaults, without a fault.
  fs::remove(Config::filePath());
  supervisor->reloadConfig();
  settle();
  EXPECT_TRUE(runningKeys().empty());
  EXPECT_FALSE(publishedFault());
}

}  // namespace
}  // namespace vorlane::testing_supervisor
