// A config.json that cannot be read or decoded, met at launch or on "Reload Config":
// the running configuration goes on, the fault is published until a load takes the
// file or a write replaces it, and the broken file is kept aside before that write.
#include <gtest/gtest.h>

#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "support/config_text.h"
#include "support/other_user.h"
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
  // Why the last write failed, as published at once.
  std::optional<std::string> publishedSaveFailure() {
    settle();
    return supervisor->published().snapshot.saveFailure;
  }
  // A chain on device "A" saved, the support folder and config.json handed to `user`.
  Config savedFor(unsigned user) {
    addDevice("A", "Desk", 2, 2);
    Config start = config({chain("Vox", "A", {1}, {1})});
    EXPECT_TRUE(start.save());
    for (fs::path p = Config::supportDirectory(); p != home.path().parent_path(); p = p.parent_path())
      EXPECT_EQ(::chown(p.c_str(), user, user), 0) << p;
    EXPECT_EQ(::chown(Config::filePath().c_str(), user, user), 0);
    return start;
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
  // The log says what happens: the running configuration stays.
  EXPECT_EQ(count("config decode failed — keeping the running configuration"), 1u);
  EXPECT_EQ(countContaining("starting from defaults"), 0u);
  EXPECT_EQ(countContaining("config.json: line 3, column "), 1u);
  EXPECT_EQ(readFile(Config::filePath()), text) << "nothing is saved";

  // The next edit writes the running chains, keeping the broken file aside; the
  // warning then goes.
  supervisor->setBufferFrames(256);
  settle();
  EXPECT_EQ(readFile(Config::keptCopyPath(1)), text);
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

// A write that is refused or fails is published with why until one is made: the
// edits since hold in memory only.
TEST_F(SupervisorConfigFaultTest, AFailedWriteIsPublishedUntilAWriteIsMade) {
  addDevice("A", "Desk", 2, 2);
  Config start = config({chain("Vox", "A", {1}, {1})});
  ASSERT_TRUE(start.save());
  run(Config::load());
  EXPECT_FALSE(publishedSaveFailure());

  // config.json made a link into a folder that is not there: the write fails.
  fs::remove(Config::filePath());
  fs::create_symlink(home.path() / "gone" / "config.json", Config::filePath());
  const int calls = healthCalls;
  supervisor->setMeterHz(60);
  EXPECT_EQ(publishedSaveFailure(), "no such file or directory");
  EXPECT_GT(healthCalls, calls);
  EXPECT_FALSE(supervisor->published().snapshot.configFault) << "the file itself was read well";

  // A burst of edits written later fails the same way.
  supervisor->updateChain([&] {
    Chain c = supervisor->published().snapshot.config.chains.at(0);
    c.name = "Lead";
    return c;
  }());
  advance(600ms);
  EXPECT_EQ(publishedSaveFailure(), "no such file or directory");

  fs::remove(Config::filePath());
  supervisor->setMeterHz(45);
  advance(300ms);  // gone with the next full tick
  EXPECT_FALSE(publishedSaveFailure());
  EXPECT_EQ(Config::load().meterHz, 45);
  EXPECT_EQ(Config::load().chains.at(0).name, "Lead");
}

// A file that cannot be read at all: published with why at launch, and each edit
// since is refused and published; a reload that takes the file again ends both.
TEST_F(SupervisorConfigFaultTest, AnUnreadableFileAndTheEditsRefusedOverIt) {
  addDevice("A", "Desk", 2, 2);
  fs::create_directories(Config::filePath());  // a folder where config.json goes
  run(Config::loadWithFault());
  auto fault = publishedFault();
  ASSERT_TRUE(fault);
  EXPECT_EQ(fault->summaryWithReason(), "config.json could not be read (is a folder)");

  supervisor->addChain(chain("Vox", "A", {1}, {1}));
  EXPECT_EQ(publishedSaveFailure(), "it could not be read: is a folder");
  EXPECT_TRUE(supervisor->published().snapshot.configFault);

  // A reload that still cannot read it keeps the chain and says so.
  supervisor->reloadConfig();
  settle();
  EXPECT_EQ(count("config unreadable — keeping the running configuration: " + Config::filePath().string() +
                  ": is a folder"),
            1u);
  EXPECT_EQ(countContaining("starting from defaults"), 1u) << "only the launch's";
  EXPECT_EQ(publishedSaveFailure(), "it could not be read: is a folder");
  EXPECT_EQ(runningKeys(), std::vector<std::string>{"A"});

  fs::remove(Config::filePath());
  ASSERT_TRUE(config({chain("Gtr", "A", {2}, {2})}).save());
  supervisor->reloadConfig();
  EXPECT_FALSE(publishedFault());
  EXPECT_FALSE(publishedSaveFailure());
}

// A broken config.json at launch, mended by hand in an editor, then an edit without
// "Reload Config": the mended file's chains are kept in a copy, the edit is written,
// and the copy is published; a copy moved back by hand is kept again by the next edit,
// and only the copy still on disk is published.
TEST_F(SupervisorConfigFaultTest, AFileMendedByHandIsKeptBeforeTheNextEdit) {
  addDevice("A", "Desk", 2, 2);
  const Config two = config({chain("Vox", "A", {1}, {1}), chain("Gtr", "A", {2}, {2})});
  std::string broken = two.encode();
  broken.insert(broken.find("\"chains\": [") + 11, ",");
  writeConfig(broken);
  run(Config::loadWithFault());
  ASSERT_TRUE(publishedFault());

  writeConfig(two.encode());  // mended by hand in an editor
  const std::string mended = readFile(Config::filePath());
  supervisor->addChain(chain("Chain 1", "A", {1}, {1}));
  settle();
  EXPECT_EQ(Config::decode(readFile(Config::keptCopyPath(1))).chains, two.chains);
  ASSERT_EQ(Config::load().chains.size(), 1u);
  EXPECT_EQ(Config::load().chains.at(0).name, "Chain 1");
  EXPECT_EQ(supervisor->published().snapshot.keptConfigCopies, std::vector<std::string>{"config.json.kept-1"});
  EXPECT_EQ(count("kept the earlier config.json as " + Config::keptCopyPath(1).string()), 1u);
  EXPECT_FALSE(publishedFault());
  EXPECT_FALSE(publishedSaveFailure());

  // The copy moved back over config.json, then another edit: nothing is lost.
  fs::rename(Config::keptCopyPath(1), Config::filePath());
  supervisor->setMeterHz(60);
  settle();
  EXPECT_EQ(readFile(Config::keptCopyPath(2)), mended);
  EXPECT_EQ(Config::load().meterHz, 60);
  EXPECT_EQ(supervisor->published().snapshot.keptConfigCopies, std::vector<std::string>{"config.json.kept-2"});
}

// As the user whom the modes bind: a read-only support folder refuses the edit; once
// it is writable again the retry writes it, without "Reload Config". Quit with the
// folder still read-only says the edit is lost.
TEST_F(SupervisorConfigFaultTest, AWriteRefusedByAReadOnlyFolderIsRetried) {
  const unsigned user = testing::unprivilegedUserId();
  savedFor(user);
  ::chmod(Config::supportDirectory().c_str(), 0555);
  EXPECT_EQ(testing::exitStatusAs(user, [&] {
              run(Config::loadWithFault());
              supervisor->setMeterHz(60);
              if (publishedSaveFailure() != "permission denied") return 1;
              ::chmod(Config::supportDirectory().c_str(), 0755);
              advance(ConfigFileState::kRetryInterval + 100ms);
              if (publishedSaveFailure() || Config::load().meterHz != 60) return 2;
              return count("config saved after an earlier failure") == 1 ? 0 : 3;
            }),
            0);

  ::chmod(Config::supportDirectory().c_str(), 0555);
  EXPECT_EQ(testing::exitStatusAs(user, [&] {
              run(Config::loadWithFault());
              supervisor->setMeterHz(90);
              if (publishedSaveFailure() != "permission denied") return 1;
              supervisor->stop();
              settle();
              return count("quitting with changes not saved to config.json: permission denied") == 1 ? 0 : 2;
            }),
            0);
  ::chmod(Config::supportDirectory().c_str(), 0755);
  EXPECT_EQ(Config::load().meterHz, 60);
}

// A config.json in the earlier form, made read-only: the run starts with the converted
// chains and "config.json is read-only" published, and writes them once it may.
TEST_F(SupervisorConfigFaultTest, ALaunchOverAReadOnlyFileShowsTheRefusalAndRetries) {
  addDevice("A", "Desk", 2, 2);
  const std::string earlier = R"({"deviceUID":"A","routes":[{"name":"Vox","in":1,"out":1}]})";
  writeConfig(earlier);
  ::chmod(Config::filePath().c_str(), 0444);
  run(Config::loadWithFault());
  EXPECT_EQ(publishedSaveFailure(), "config.json is read-only");
  EXPECT_EQ(readFile(Config::filePath()), earlier);
  ::chmod(Config::filePath().c_str(), 0644);
  advance(ConfigFileState::kRetryInterval + 100ms);
  EXPECT_EQ(publishedSaveFailure(), std::nullopt);
  EXPECT_EQ(Config::load().chains.size(), 1u);
}

// A full disk: a small file system of the test's own on the support folder, in a mount
// namespace of a child's own (which needs the superuser). The edit is not written;
// once space is freed the retry writes it and the warning goes. Filled again, an edit,
// then the file mended by hand before the retry: the retry leaves it alone.
TEST_F(SupervisorConfigFaultTest, AnEditLostToAFullDiskIsWrittenOnceSpaceIsFreed) {
  addDevice("A", "Desk", 2, 2);
  const Config start = config({chain("Vox", "A", {1}, {1})});
  ASSERT_TRUE(start.save());
  const fs::path support = Config::supportDirectory();
  const std::string file = readFile(Config::filePath());
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", support.c_str(), "tmpfs", 0, "size=64k,mode=0755") != 0)
      ::_exit(77);
    writeConfig(file);
    const fs::path filler = support / "filler";
    auto fill = [&] { std::ofstream(filler, std::ios::binary) << std::string(128 * 1024, 'x'); };
    run(Config::loadWithFault());
    fill();
    Chain vox = start.chains.at(0);
    vox.name = "Lead";
    supervisor->updateChain(vox);
    advance(ConfigFileState::kDelay + 100ms);
    if (publishedSaveFailure() != "no space left on device") ::_exit(1);
    advance(ConfigFileState::kRetryInterval * 2);
    if (countContaining("no space left on device") + countContaining("No space left on device") != 1) ::_exit(2);
    fs::remove(filler);
    advance(ConfigFileState::kRetryInterval + 100ms);
    if (publishedSaveFailure() || Config::load().chains.at(0).name != "Lead") ::_exit(3);
    if (count("config saved after an earlier failure") != 1) ::_exit(4);

    fill();
    vox.name = "Lead Vox";
    supervisor->updateChain(vox);
    advance(ConfigFileState::kDelay + 100ms);
    if (publishedSaveFailure() != "no space left on device") ::_exit(5);
    fs::remove(filler);
    const std::string byHand = R"({"chains":[{"name":"By hand"}]})";
    writeConfig(byHand);
    advance(ConfigFileState::kRetryInterval + 100ms);
    if (publishedSaveFailure() != ConfigFileState::kChangedByHand || readFile(Config::filePath()) != byHand) ::_exit(6);
    ::_exit(0);
  }
  const int status = testing::exitStatusOf(pid);
  if (status == 77) GTEST_SKIP() << "no mount namespace of our own here (it needs the superuser)";
  EXPECT_EQ(status, 0);
}

// As a user whom the modes bind (the superuser ignores them): a config.json nobody may
// read, then an edit; a support folder nobody may write to, then an edit.
TEST_F(SupervisorConfigFaultTest, EditsThatTheModesForbidArePublished) {
  const unsigned user = testing::unprivilegedUserId();
  const Config start = savedFor(user);
  ::chmod(Config::filePath().c_str(), 0);
  EXPECT_EQ(testing::exitStatusAs(user, [&] {
              run(Config::loadWithFault());
              const auto fault = publishedFault();
              if (!fault || fault->summaryWithReason() != "config.json could not be read (permission denied)") return 1;
              supervisor->setMeterHz(60);
              return publishedSaveFailure() == "it could not be read: permission denied" ? 0 : 2;
            }),
            0);

  ::chmod(Config::filePath().c_str(), 0644);
  ::chmod(Config::supportDirectory().c_str(), 0555);
  EXPECT_EQ(testing::exitStatusAs(user, [&] {
              run(Config::loadWithFault());
              if (publishedFault()) return 1;
              supervisor->setMeterHz(60);
              return publishedSaveFailure() == "permission denied" ? 0 : 2;
            }),
            0);
  ::chmod(Config::supportDirectory().c_str(), 0755);
  EXPECT_EQ(Config::load(), start);
}

}  // namespace
}  // namespace vorlane::testing_supervisor
