#include "supervisor/deferred_save.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/chains.h"
#include "support/sim_rig.h"

namespace vorlane {
namespace {

using namespace std::chrono_literals;

// Writes of a configuration the test edits, on a queue the test pumps.
class DeferredSaveTest : public ::testing::Test, protected testing::SimRig<> {
 protected:
  std::shared_ptr<platform::DispatchQueue> queue = platform::DispatchQueue::createPumped("saves", clock);
  Config config = named("One");
  std::vector<std::string> refusals;  // why each refused write was refused
  std::unique_ptr<DeferredSave> saves = make();

  std::unique_ptr<DeferredSave> make() {
    auto made = std::make_unique<DeferredSave>(
        config, [this](platform::Duration delay, std::function<void()> work) { return queue->asyncAfter(delay, std::move(work)); });
    made->setOnRefused([this](const std::string& why) { refusals.push_back(why); });
    return made;
  }
  static Config named(const std::string& name) {
    Config c;
    c.chains = {testing::audioChain(name, "A", {1}, {1})};
    return c;
  }
  void rename(const std::string& name) { config.chains.at(0).name = name; }
  void pump() {
    queue->runFor(0ms);
    mainQueue->runFor(0ms);
  }
  static std::optional<std::string> onDisk() {
    if (!std::filesystem::exists(Config::filePath())) return std::nullopt;
    const Config read = Config::load();
    return read.chains.empty() ? std::string() : read.chains.at(0).name;
  }
};

TEST_F(DeferredSaveTest, ABurstIsWrittenOnceAfterTheDelayWithTheNewestEdit) {
  saves->saveSoon();
  clock.advance(DeferredSave::kDelay / 2);
  rename("Two");
  saves->saveSoon();  // already due: taken along, not put off
  clock.advance(DeferredSave::kDelay / 2 - 1ms);
  pump();
  EXPECT_EQ(onDisk(), std::nullopt);
  EXPECT_TRUE(saves->pending());
  clock.advance(1ms);
  pump();
  EXPECT_EQ(onDisk(), "Two");
  EXPECT_FALSE(saves->pending());
}

TEST_F(DeferredSaveTest, AWriteNowTakesTheDueOneAlongAndNoLateWriteFollows) {
  saves->saveSoon();
  rename("Two");
  saves->save();
  EXPECT_EQ(onDisk(), "Two");
  EXPECT_FALSE(saves->pending());
  rename("Three");  // in memory only
  clock.advance(DeferredSave::kDelay * 2);
  pump();
  EXPECT_EQ(onDisk(), "Two");
}

TEST_F(DeferredSaveTest, ARefusedWriteIsReportedWithWhyAndAnAllowedOneIsNot) {
  saves->save();
  config.chains.clear();
  saves->save();
  EXPECT_EQ(refusals, (std::vector<std::string>{"it holds 1 chain(s) and the running configuration none"}));
  EXPECT_EQ(onDisk(), "One");

  saves->save(Config::EmptyChains::allow);
  EXPECT_EQ(refusals.size(), 1u);
  EXPECT_EQ(onDisk(), "");
}

TEST_F(DeferredSaveTest, AnEditStillDueIsWrittenWhenTheSavesGo) {
  saves->saveSoon();
  rename("Two");
  saves.reset();
  EXPECT_EQ(onDisk(), "Two");
  clock.advance(DeferredSave::kDelay);
  pump();  // the cancelled write does not run on a gone object
  EXPECT_EQ(onDisk(), "Two");
}

}  // namespace
}  // namespace vorlane
