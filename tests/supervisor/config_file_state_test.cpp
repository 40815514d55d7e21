#include "supervisor/config_file_state.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/log.h"
#include "support/chains.h"
#include "support/config_text.h"
#include "support/sim_rig.h"

namespace vorlane {
namespace {

using namespace std::chrono_literals;

// Writes of a configuration the test edits, on a queue the test pumps.
class ConfigFileStateTest : public ::testing::Test, protected testing::SimRig<> {
 protected:
  std::shared_ptr<platform::DispatchQueue> queue = platform::DispatchQueue::createPumped("saves", clock);
  Config config = named("One");
  std::vector<std::string> refusals;  // why each refused write was refused
  int changes = 0;                     // calls of the change callback
  LogCapture log;
  std::unique_ptr<ConfigFileState> saves = make(LoadedConfig(config));

  std::unique_ptr<ConfigFileState> make(const LoadedConfig& loaded) {
    auto made = std::make_unique<ConfigFileState>(
        config, loaded,
        [this](platform::Duration delay, std::function<void()> work) { return queue->asyncAfter(delay, std::move(work)); });
    made->setOnChange([this, state = made.get()] {
      ++changes;
      if (const auto why = state->saveFailure(); why && (refusals.empty() || refusals.back() != *why))
        refusals.push_back(*why);
    });
    return made;
  }
  // A write that fails whoever runs the test: config.json links into a folder that
  // is not there. Making the folder lets the write through, as freeing a full disk does.
  static std::filesystem::path breakWrites() {
    const std::filesystem::path gone = Config::supportDirectory() / "gone";
    std::filesystem::create_directories(Config::supportDirectory());
    std::filesystem::remove(Config::filePath());
    std::filesystem::create_symlink(gone / "config.json", Config::filePath());
    return gone;
  }
  size_t logged(const std::string& text) const {
    size_t n = 0;
    for (const std::string& t : log.texts()) n += t == text;
    return n;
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
  // config.json that cannot be read, whoever runs the test: a link that leads to itself.
  static void makeUnreadable() {
    std::filesystem::create_directories(Config::supportDirectory());
    std::filesystem::remove(Config::filePath());
    std::filesystem::create_symlink("config.json", Config::filePath());
  }
  void check() {
    clock.advance(ConfigFileState::kRetryInterval);
    pump();
  }
  static std::optional<std::string> onDisk() {
    if (!std::filesystem::exists(Config::filePath())) return std::nullopt;
    const Config read = Config::load();
    return read.chains.empty() ? std::string() : read.chains.at(0).name;
  }
};

TEST_F(ConfigFileStateTest, ABurstIsWrittenOnceAfterTheDelayWithTheNewestEdit) {
  saves->saveSoon();
  clock.advance(ConfigFileState::kDelay / 2);
  rename("Two");
  saves->saveSoon();  // already due: taken along, not put off
  clock.advance(ConfigFileState::kDelay / 2 - 1ms);
  pump();
  EXPECT_EQ(onDisk(), std::nullopt);
  EXPECT_TRUE(saves->pending());
  clock.advance(1ms);
  pump();
  EXPECT_EQ(onDisk(), "Two");
  EXPECT_FALSE(saves->pending());
}

TEST_F(ConfigFileStateTest, AWriteNowTakesTheDueOneAlongAndNoLateWriteFollows) {
  saves->saveSoon();
  rename("Two");
  saves->save();
  EXPECT_EQ(onDisk(), "Two");
  EXPECT_FALSE(saves->pending());
  rename("Three");  // in memory only
  clock.advance(ConfigFileState::kDelay * 2);
  pump();
  EXPECT_EQ(onDisk(), "Two");
}

TEST_F(ConfigFileStateTest, ARefusedWriteIsReportedWithWhyAndAnAllowedOneIsNot) {
  saves->save();
  config.chains.clear();
  saves->save();
  EXPECT_EQ(refusals, (std::vector<std::string>{"it holds 1 chain(s) and the running configuration none"}));
  EXPECT_EQ(onDisk(), "One");

  saves->save(Config::EmptyChains::allow);
  EXPECT_EQ(refusals.size(), 1u);
  EXPECT_EQ(onDisk(), "");
}

TEST_F(ConfigFileStateTest, AnEditStillDueIsWrittenWhenTheSavesGo) {
  saves->saveSoon();
  rename("Two");
  saves.reset();
  EXPECT_EQ(onDisk(), "Two");
  clock.advance(ConfigFileState::kDelay);
  pump();  // the cancelled write does not run on a gone object
  EXPECT_EQ(onDisk(), "Two");
}

// A write that failed for a reason of writing is tried again every few seconds, with
// its reason logged once, until it writes; then the warning goes and the log says so.
TEST_F(ConfigFileStateTest, AFailedWriteIsTriedAgainUntilItWrites) {
  const std::filesystem::path gone = breakWrites();
  rename("Two");
  saves->save();
  EXPECT_EQ(saves->saveFailure(), "no such file or directory");
  EXPECT_TRUE(saves->retrying());
  for (int i = 0; i < 3; ++i) {
    clock.advance(ConfigFileState::kRetryInterval);
    pump();
  }
  EXPECT_EQ(saves->saveFailure(), "no such file or directory");
  size_t failures = 0;
  for (const std::string& t : log.texts()) failures += t.rfind("config save failed: ", 0) == 0;
  EXPECT_EQ(failures, 1u) << "a reason that repeats is logged once";

  std::filesystem::create_directories(gone);
  clock.advance(ConfigFileState::kRetryInterval);
  pump();
  EXPECT_EQ(saves->saveFailure(), std::nullopt);
  EXPECT_FALSE(saves->retrying());
  EXPECT_EQ(onDisk(), "Two");
  EXPECT_EQ(logged("config saved after an earlier failure"), 1u);
}

// A file the user changed meanwhile is never written over by a retry: retrying stops
// and says why; the next edit keeps the user's file in a copy first.
TEST_F(ConfigFileStateTest, ARetryStopsWhenTheFileWasChangedByHand) {
  breakWrites();
  rename("Two");
  saves->save();
  std::filesystem::remove(Config::filePath());
  const std::string byHand = R"({"chains":[{"name":"By hand"}]})";
  testing::writeConfig(byHand);
  for (int i = 0; i < 2; ++i) {
    clock.advance(ConfigFileState::kRetryInterval);
    pump();
  }
  EXPECT_EQ(testing::readFile(Config::filePath()), byHand);
  EXPECT_EQ(saves->saveFailure(), ConfigFileState::kChangedByHand);
  EXPECT_FALSE(saves->retrying());
  EXPECT_EQ(logged("config.json not written again: config.json was changed by hand"), 1u);

  rename("Three");
  saves->save();
  EXPECT_EQ(onDisk(), "Three");
  EXPECT_EQ(testing::readFile(Config::keptCopyPath(1)), byHand);
  EXPECT_EQ(saves->keptCopies(), std::vector<std::string>{"config.json.kept-1"});
  EXPECT_EQ(saves->saveFailure(), std::nullopt);
}

// A retry writes with the choice of the write that failed: the removal of the last
// chain is written as a removal, not refused as an empty list over chains.
TEST_F(ConfigFileStateTest, AFailedRemovalOfTheLastChainIsRetriedAsARemoval) {
  saves->save();
  const std::string written = testing::readFile(Config::filePath());
  // config.json leads into a folder that is away for a while, with what the agent wrote.
  const std::filesystem::path moved = Config::supportDirectory().parent_path() / "elsewhere";
  std::filesystem::create_directories(moved);
  std::filesystem::rename(Config::filePath(), moved / "config.json");
  std::filesystem::create_symlink(moved / "config.json", Config::filePath());
  std::filesystem::rename(moved, moved.string() + ".away");
  config.chains.clear();
  saves->save(Config::EmptyChains::allow);
  ASSERT_TRUE(saves->saveFailure());
  std::filesystem::rename(moved.string() + ".away", moved);
  ASSERT_EQ(testing::readFile(Config::filePath()), written);
  clock.advance(ConfigFileState::kRetryInterval);
  pump();
  EXPECT_EQ(saves->saveFailure(), std::nullopt);
  EXPECT_EQ(onDisk(), "");
}

// Quit tries a failed write once more, and says when edits still are not saved.
TEST_F(ConfigFileStateTest, QuitTriesOnceMoreAndSaysWhatIsLost) {
  const std::filesystem::path gone = breakWrites();
  rename("Two");
  saves->save();
  saves->quit();
  EXPECT_EQ(logged("quitting with changes not saved to config.json: no such file or directory"), 1u);
  EXPECT_FALSE(saves->retrying());

  log.clear();
  saves = make(LoadedConfig(config));
  breakWrites();
  saves->save();
  std::filesystem::create_directories(gone);
  saves->quit();
  EXPECT_EQ(onDisk(), "Two");
  EXPECT_EQ(logged("config saved after an earlier failure"), 1u);
  EXPECT_EQ(log.texts().back(), "config saved after an earlier failure");
}

// "Reload Config" that takes the file drops the edits that were not saved, and says so.
TEST_F(ConfigFileStateTest, AReloadThatTakesTheFileSaysUnsavedEditsWereReplaced) {
  breakWrites();
  saves->save();
  std::filesystem::remove(Config::filePath());
  ASSERT_TRUE(named("From disk").save());
  const std::optional<Config> taken = saves->reload();
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->chains.at(0).name, "From disk");
  EXPECT_EQ(saves->saveFailure(), std::nullopt);
  EXPECT_FALSE(saves->retrying());
  EXPECT_EQ(logged("Reload Config replaced changes that were not saved"), 1u);
}

// An edit refused because config.json could not be read is tried again at each check,
// its reason worked out anew: it writes once the file is missing or holds what the
// agent knows; a file readable again with bytes the agent never loaded stops the
// retries (Reload Config takes it).
TEST_F(ConfigFileStateTest, AnEditRefusedOverAFileThatCouldNotBeReadIsTriedAgain) {
  std::string known;  // what the agent loaded, in each case
  const std::string byHand = R"({"chains":[{"name":"By hand"}]})";
  struct Case {
    const char* what;
    std::function<void()> mend;
    std::optional<std::string> written;  // the chain's name on disk afterwards; none: not written
  } cases[] = {
      {"readable again with what the agent knows", [&] { testing::writeConfig(known); }, "Two"},
      {"gone", [] {}, "Two"},
      {"readable again with bytes the agent never loaded", [&] { testing::writeConfig(byHand); }, std::nullopt},
  };
  for (const Case& c : cases) {
    log.clear();
    config = named("One");
    known = config.encode();
    saves = make(LoadedConfig(config));
    makeUnreadable();
    rename("Two");
    saves->save();
    EXPECT_EQ(saves->saveFailure(), "it could not be read: too many levels of symbolic links") << c.what;
    EXPECT_TRUE(saves->retrying()) << c.what;
    // Still unreadable, for another reason: the line says the reason of now.
    std::filesystem::remove(Config::filePath());
    std::filesystem::create_directories(Config::filePath());
    check();
    EXPECT_EQ(saves->saveFailure(), "it could not be read: is a folder") << c.what;
    std::filesystem::remove(Config::filePath());
    c.mend();
    check();
    if (c.written) {
      EXPECT_EQ(onDisk(), c.written) << c.what;
      EXPECT_EQ(saves->saveFailure(), std::nullopt) << c.what;
      EXPECT_EQ(logged("config saved after an earlier failure"), 1u) << c.what;
    } else {
      EXPECT_EQ(testing::readFile(Config::filePath()), byHand) << c.what;
      EXPECT_EQ(saves->saveFailure(), ConfigFileState::kReadableAgain) << c.what;
      EXPECT_EQ(logged("config.json not written again: config.json can be read again: Reload Config takes it"), 1u)
          << c.what;
    }
    EXPECT_FALSE(saves->retrying()) << c.what;
  }
}

// A file that could not be read at the load keeps its line while the agent runs
// without it, but the line says why as it stands at each check: no reason that no
// longer holds stays on screen.
TEST_F(ConfigFileStateTest, TheReasonAFileCouldNotBeReadAtTheLoadIsWorkedOutAgainAtEachCheck) {
  makeUnreadable();
  saves = make(Config::loadWithFault());
  saves->start();
  ASSERT_TRUE(saves->loadFault());
  EXPECT_EQ(saves->loadFault()->reason, "too many levels of symbolic links");
  struct Step {
    const char* what;
    std::function<void()> make;
    std::string reason;
  } steps[] = {
      {"a folder now", [] { std::filesystem::create_directories(Config::filePath()); }, "is a folder"},
      {"readable again", [] { testing::writeConfig(R"({"chains":[{"name":"By hand"}]})"); },
       ConfigFileState::kLoadReadableAgain},
      {"gone", [] {}, ConfigFileState::kLoadGone},
  };
  for (const Step& step : steps) {
    std::filesystem::remove(Config::filePath());
    step.make();
    const int before = changes;
    check();
    ASSERT_TRUE(saves->loadFault()) << step.what;
    EXPECT_EQ(saves->loadFault()->reason, step.reason) << step.what;
    EXPECT_TRUE(saves->loadFault()->unreadable) << step.what;
    EXPECT_EQ(changes, before + 1) << step.what << ": the windows are told";
  }
  // Nothing changed: the windows are not told again.
  const int before = changes;
  check();
  EXPECT_EQ(changes, before);
  // The next edit writes the file: the line goes.
  saves->save();
  EXPECT_FALSE(saves->loadFault());
  EXPECT_EQ(onDisk(), "One");
}

// At Quit an edit refused over a file that could not be read is tried once more: it is
// written when the file holds what the agent loaded, and said to be lost otherwise.
TEST_F(ConfigFileStateTest, QuitWritesAnEditRefusedOverAFileReadableAgain) {
  saves->save();
  const std::string known = testing::readFile(Config::filePath());
  makeUnreadable();
  rename("Two");
  saves->save();
  ASSERT_TRUE(saves->saveFailure());
  std::filesystem::remove(Config::filePath());
  testing::writeConfig(known);
  saves->quit();
  EXPECT_EQ(onDisk(), "Two");
  EXPECT_EQ(logged("quitting with changes not saved to config.json: it could not be read: too many levels of symbolic links"),
            0u);

  log.clear();
  makeUnreadable();
  rename("Three");
  saves->save();
  saves->quit();
  EXPECT_EQ(logged("quitting with changes not saved to config.json: it could not be read: too many levels of symbolic links"),
            1u);
}

// A copy moved back over config.json is no longer published after the next check, and
// the next copy is numbered after it all the same, so a name never means two files.
TEST_F(ConfigFileStateTest, ACopyMovedBackIsNoLongerShownAfterOneCheck) {
  saves->save();
  const std::string byHand = R"({"chains":[{"name":"By hand"}]})";
  testing::writeConfig(byHand);
  rename("Two");
  saves->save();
  ASSERT_EQ(saves->keptCopies(), std::vector<std::string>{"config.json.kept-1"});
  std::filesystem::rename(Config::keptCopyPath(1), Config::filePath());
  const int before = changes;
  clock.advance(ConfigFileState::kRetryInterval - 1ms);
  pump();
  EXPECT_EQ(saves->keptCopies(), std::vector<std::string>{"config.json.kept-1"});
  clock.advance(1ms);
  pump();
  EXPECT_EQ(saves->keptCopies(), std::vector<std::string>{});
  EXPECT_EQ(changes, before + 1) << "the windows are told";

  rename("Three");
  saves->save();
  EXPECT_FALSE(std::filesystem::exists(Config::keptCopyPath(1)));
  EXPECT_EQ(testing::readFile(Config::keptCopyPath(2)), byHand);
  EXPECT_EQ(saves->keptCopies(), std::vector<std::string>{"config.json.kept-2"});
  // Put back where it was kept: shown again.
  testing::writeConfig(byHand);
  std::filesystem::copy_file(Config::filePath(), Config::keptCopyPath(1));
  check();
  EXPECT_EQ(saves->keptCopies(), (std::vector<std::string>{"config.json.kept-1", "config.json.kept-2"}));
}

// A run that kept the most copies it may, all still on disk.
LoadedConfig withEveryCopyKept(const Config& config) {
  LoadedConfig loaded(config);
  for (int n = 1; n <= static_cast<int>(ConfigFileRecord::kMaxCopies); ++n) {
    testing::writeConfig("{}");
    std::filesystem::rename(Config::filePath(), Config::keptCopyPath(n));
    std::filesystem::resize_file(Config::keptCopyPath(n), n);  // bytes of its own
    loaded.record.keptCopies.push_back(Config::keptCopyPath(n).filename().string());
  }
  return loaded;
}

// Too many copies in one run waits for the user: no retry while they are all there;
// the next edit tries again, and a reload that takes the file clears it.
TEST_F(ConfigFileStateTest, TooManyCopiesIsNotRetriedAndAReloadClearsIt) {
  saves = make(withEveryCopyKept(config));
  const std::string byHand = R"({"chains":[{"name":"By hand"}]})";
  testing::writeConfig(byHand);
  rename("Two");
  saves->save();
  EXPECT_EQ(saves->saveFailure(), "too many copies of config.json kept");
  EXPECT_FALSE(saves->retrying());
  const std::string refused = "refusing to save over config.json: too many copies of config.json kept (10)";
  EXPECT_EQ(logged(refused), 1u);
  for (int i = 0; i < 3; ++i) check();
  EXPECT_EQ(logged(refused), 1u) << "not tried again by itself";
  EXPECT_EQ(testing::readFile(Config::filePath()), byHand);

  saves->save();  // the next edit
  EXPECT_EQ(logged(refused), 2u);
  ASSERT_TRUE(saves->reload());
  EXPECT_EQ(saves->saveFailure(), std::nullopt);
  rename("Three");
  saves->save();
  EXPECT_EQ(onDisk(), "Three");
  EXPECT_EQ(saves->saveFailure(), std::nullopt);
}

// The user deletes a copy the run kept, as the refusal invites: the next check makes
// the refused save, the hand's bytes kept first, and the warning goes.
TEST_F(ConfigFileStateTest, ACopyDeletedMakesRoomAndTheNextCheckSaves) {
  saves = make(withEveryCopyKept(config));
  saves->start();
  const std::string byHand = R"({"chains":[{"name":"By hand"}]})";
  testing::writeConfig(byHand);
  rename("Two");
  saves->save();
  ASSERT_EQ(saves->saveFailure(), "too many copies of config.json kept");
  check();
  EXPECT_EQ(onDisk(), "By hand");

  std::filesystem::remove(Config::keptCopyPath(4));
  const int before = changes;
  check();
  EXPECT_EQ(onDisk(), "Two");
  EXPECT_EQ(saves->saveFailure(), std::nullopt);
  EXPECT_GT(changes, before) << "the windows are told";
  EXPECT_EQ(testing::readFile(Config::keptCopyPath(11)), byHand);
  EXPECT_EQ(saves->keptCopies().size(), ConfigFileRecord::kMaxCopies);
  EXPECT_EQ(logged("config saved after an earlier failure"), 1u);
}

// A read-only config.json is refused, shown and tried again at each check; once its
// owner may write it again the edit is written and the file keeps its bits.
TEST_F(ConfigFileStateTest, AnEditRefusedOverAReadOnlyFileIsWrittenOnceTheLockIsLifted) {
  saves->save();
  ::chmod(Config::filePath().c_str(), 0440);
  rename("Two");
  saves->save();
  EXPECT_EQ(saves->saveFailure(), "config.json is read-only");
  EXPECT_TRUE(saves->retrying());
  check();
  EXPECT_EQ(onDisk(), "One");
  ::chmod(Config::filePath().c_str(), 0640);
  check();
  EXPECT_EQ(onDisk(), "Two");
  EXPECT_EQ(saves->saveFailure(), std::nullopt);
  EXPECT_EQ(std::filesystem::status(Config::filePath()).permissions(), static_cast<std::filesystem::perms>(0640));
}

// The load's own write refused by a read-only file: the run starts with the refusal
// shown, and tries again once it starts.
TEST_F(ConfigFileStateTest, ALoadsRefusedWriteIsShownAndTriedAgainFromTheStart) {
  const std::string earlier = R"({"routes":[{"name":"Vox","in":1,"out":3}]})";
  testing::writeConfig(earlier);
  ::chmod(Config::filePath().c_str(), 0444);
  const LoadedConfig loaded = Config::loadWithFault();
  config = loaded.config;
  saves = make(loaded);
  EXPECT_EQ(saves->saveFailure(), "config.json is read-only");
  saves->start();
  ::chmod(Config::filePath().c_str(), 0644);
  check();
  EXPECT_EQ(saves->saveFailure(), std::nullopt);
  EXPECT_EQ(Config::load(), config);
  EXPECT_EQ(logged("config saved after an earlier failure"), 1u);
}

}  // namespace
}  // namespace vorlane
