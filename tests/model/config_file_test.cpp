#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <fstream>

#include "model/config.h"
#include "platform/log.h"
#include "platform/file_system_calls_stand_in.h"
#include "support/config_text.h"
#include "support/other_user.h"
#include "support/temp_home.h"

namespace vorlane {
namespace {

namespace fs = std::filesystem;
using testing::readFile;
using testing::writeConfig;

// A group's name as the group database gives it, else its number.
std::string groupName(unsigned group) {
  const struct group* entry = ::getgrgid(group);
  return entry ? entry->gr_name : std::to_string(group);
}

// A fresh home with the log captured: the support folder lives inside it.
class ConfigFileTest : public ::testing::Test {
 protected:
  testing::TempHome home;
  LogCapture log;

  fs::path configFile() const { return Config::filePath(); }

  std::string configText() const { return readFile(configFile()); }
  static Chain chainOn(std::string uid) {
    Chain c;
    c.deviceUID = std::move(uid);
    c.outputChannels = {1};
    return c;
  }
};

TEST_F(ConfigFileTest, SupportFolderIsUnderTheApplicationDataFolderAndNotCreatedByAsking) {
  EXPECT_EQ(Config::supportDirectory(), home.dataHome() / "com.quessa.agent");
  EXPECT_EQ(Config::earlierSupportDirectory(), home.path() / "Library/Application Support/OstrelAudioAgent");
  EXPECT_FALSE(fs::exists(Config::supportDirectory()));
}

TEST_F(ConfigFileTest, FirstRunWritesTheDefaults) {
  const Config config = Config::load();
  EXPECT_EQ(config, Config{});
  EXPECT_EQ(configText(), "{\n  \"bufferFrames\": 128,\n  \"chains\": [],\n  \"meterHz\": 30,\n  \"pluginPresets\": {}\n}\n");
  EXPECT_EQ(log.texts(), std::vector<std::string>{"wrote default config to " + configFile().string()});
}

TEST_F(ConfigFileTest, OrdinaryLoadDoesNotRewriteTheFile) {
  const char* texts[] = {
      R"({"chains": []})",
      R"({"deviceUID":"X","chains":[{"deviceUID":"A"},{"deviceName":"Desk"}]})",  // every chain has a device
      R"({"chains":[{"name":"Vox"}]})",  // no id, no global device
  };
  for (const char* text : texts) {
    writeConfig(text);
    const Config first = Config::load();
    EXPECT_EQ(configText(), text);
    EXPECT_TRUE(log.texts().empty()) << text;
    if (!first.chains.empty() && std::string(text).find("\"id\"") == std::string::npos) {
      EXPECT_NE(Config::load().chains[0].id, first.chains[0].id) << "a missing id is new at every load";
    }
  }
}

TEST_F(ConfigFileTest, DeviceDefaultBufferSurvivesSaveAndLoad) {
  Config config;
  config.bufferFrames = std::nullopt;
  config.save();
  EXPECT_EQ(Config::load().bufferFrames, std::nullopt);
}

TEST_F(ConfigFileTest, UndecodableFileIsKeptAndGuardedAgainstAnEmptySave) {
  const std::string text = R"({"chains":[{"name":"Aux","source":{"kind":"aux"}}]})";
  writeConfig(text);
  const Config config = Config::load();
  EXPECT_EQ(config, Config{});
  EXPECT_EQ(log.lines(), (std::vector<LogLine>{{"Config", LogLevel::Fault, "config decode failed — starting from defaults"},
                                               {"Config", LogLevel::Error, "config.json: chain 1: source: unknown kind \"aux\""}}));
  EXPECT_EQ(configText(), text);

  log.clear();
  EXPECT_FALSE(config.save());
  EXPECT_EQ(configText(), text);
  EXPECT_EQ(log.lines(), (std::vector<LogLine>{
                             {"Config", LogLevel::Fault, "refusing to save an empty config over 1 existing chain(s)"}}));
  EXPECT_FALSE(fs::exists(Config::keptCopyPath(1))) << "a refused save keeps no copy";

  Config withChain = config;
  withChain.chains = {chainOn("A")};
  withChain.save();
  EXPECT_EQ(Config::load(), withChain);
  EXPECT_EQ(readFile(Config::keptCopyPath(1)), text);
}

TEST_F(ConfigFileTest, RemovingTheLastChainOnPurposeIsSaved) {
  Config config;
  config.chains = {chainOn("A")};
  ASSERT_TRUE(config.save());
  config.chains.clear();
  EXPECT_FALSE(config.save());
  EXPECT_EQ(Config::load().chains.size(), 1u);
  EXPECT_TRUE(config.save(Config::EmptyChains::allow));
  EXPECT_TRUE(Config::load().chains.empty());
}

TEST_F(ConfigFileTest, EmptySaveIsAllowedWhenTheFileHoldsNoChains) {
  const char* texts[] = {R"({"chains": []})", R"({"meterHz": 30})", "not json", R"(["chains"])",
                         R"({"chains": "many"})", R"({"chains": [1, 2]})"};
  for (const char* text : texts) {
    writeConfig(text);
    log.clear();
    Config{}.save();
    EXPECT_EQ(configText(), Config{}.encode()) << text;
    // Written; a file that would not load is kept aside first.
    for (const std::string& line : log.texts()) EXPECT_EQ(line.rfind("kept the undecodable config.json as ", 0), 0u) << line;
  }
}

TEST_F(ConfigFileTest, GlobalDeviceMovesOntoChainsWithoutOne) {
  writeConfig(R"({"deviceUID":"X","chains":[{"name":"a"},{"name":"b","enabled":false},{"name":"c","deviceUID":"Y"}]})");
  const Config config = Config::load();
  ASSERT_EQ(config.chains.size(), 3u);
  EXPECT_EQ(config.chains[0].deviceUID, "X");
  EXPECT_EQ(config.chains[0].deviceName, "");
  EXPECT_EQ(config.chains[1].deviceUID, "X");
  EXPECT_EQ(config.chains[2].deviceUID, "Y");
  EXPECT_EQ(log.texts(), std::vector<std::string>{"moved the global device onto 2 chain(s)"});
  EXPECT_EQ(Config::decode(configText()), config) << "the result is saved";
}

TEST_F(ConfigFileTest, GlobalDeviceNameAloneAlsoMoves) {
  writeConfig(R"({"deviceUID":7,"deviceNameContains":"Dante","chains":[{}]})");
  const Config config = Config::load();
  EXPECT_EQ(config.chains.at(0).deviceUID, "");
  EXPECT_EQ(config.chains.at(0).deviceName, "Dante");
}

TEST_F(ConfigFileTest, LegacyFileIsConvertedAndSaved) {
  writeConfig(R"({"deviceUID":"D","routes":[{"name":"Vox","in":1,"out":3}]})");
  const Config config = Config::load();
  ASSERT_EQ(config.chains.size(), 1u);
  EXPECT_EQ(log.texts(), std::vector<std::string>{"migrated legacy routes/pad config into 1 chains"});
  EXPECT_EQ(Config::decode(configText()), config);
}

TEST_F(ConfigFileTest, CurrentFileWithStrayLegacyKeysStaysCurrent) {
  const std::string text = R"({"chains":[{"deviceUID":"A"}],"routes":[{"name":"x","in":1,"out":1}]})";
  writeConfig(text);
  const Config config = Config::load();
  ASSERT_EQ(config.chains.size(), 1u);
  EXPECT_EQ(config.chains[0].deviceUID, "A");
  EXPECT_TRUE(log.texts().empty());
  EXPECT_EQ(configText(), text);
}

TEST_F(ConfigFileTest, LegacyFileWithADisabledPadConvertsToNoChains) {
  writeConfig(R"({"pad":{"enabled":false}})");
  const Config config = Config::load();
  EXPECT_TRUE(config.chains.empty());
  EXPECT_EQ(log.texts(), std::vector<std::string>{"migrated legacy routes/pad config into 0 chains"});
  EXPECT_EQ(configText(), config.encode());
}

// An empty route list and no pad convert to nothing: the file is read in the current
// form and keeps what it says.
TEST_F(ConfigFileTest, LegacyFileWithNoRoutesKeepsItsBufferSize) {
  const std::string text = R"({"bufferFrames":256,"routes":[]})";
  writeConfig(text);
  const Config config = Config::load();
  EXPECT_EQ(config.bufferFrames, 256u);
  EXPECT_TRUE(config.chains.empty());
  EXPECT_TRUE(log.texts().empty());
  EXPECT_EQ(configText(), text);
}

TEST_F(ConfigFileTest, BrokenLegacyFileFallsBackAndStaysUntouched) {
  const std::string text = R"({"routes":[{"name":"Vox","in":1}]})";
  writeConfig(text);
  EXPECT_EQ(Config::load(), Config{});
  EXPECT_TRUE(log.contains("config decode failed — starting from defaults"));
  EXPECT_EQ(configText(), text);
}

// A file that does not load says where: the line of a syntax error, or the member (and
// the chain, counted from 1) whose value does not fit.
TEST_F(ConfigFileTest, UndecodableFileSaysWhereItBreaks) {
  struct Case {
    std::string text;
    std::string detail;
    std::string summary;
  } cases[] = {
      {"{\n  \"chains\": [\n    {\"name\": \"a\"},\n  ]\n}",
       "config.json: line 4, column 3: syntax error while parsing value - unexpected ']'; expected '[', '{', or a literal",
       "config.json could not be read — line 4"},
      {R"({"chains":[{"name":"a"},{"name":"b","gainDb":"loud"}]})", "config.json: chain 2: gainDb: expected a number",
       "config.json could not be read — gainDb"},
      {R"({"chains":[{"source":{"kind":"aux"}}]})", "config.json: chain 1: source: unknown kind \"aux\"",
       "config.json could not be read — source.kind"},
      {R"({"meterHz":"fast"})", "config.json: meterHz: expected an integer", "config.json could not be read — meterHz"},
      {"[1]", "config.json: config: expected an object", "config.json could not be read"},
      // The earlier form names the member its reading stopped at.
      {R"({"routes":[{"name":"Vox","in":1}]})", "config.json: route: \"out\" is missing",
       "config.json could not be read — route.out"},
      {R"({"routes":[{"name":"a","in":1,"out":2}],"pad":{"enabled":true,"outLeft":"5"}})",
       "config.json: pad.outLeft: expected an integer", "config.json could not be read — pad.outLeft"},
      {R"({"pad":[]})", "config.json: pad: expected an object", "config.json could not be read — pad"},
  };
  for (const Case& c : cases) {
    writeConfig(c.text);
    log.clear();
    const LoadedConfig loaded = Config::loadWithFault();
    EXPECT_EQ(loaded.config, Config{}) << c.text;
    ASSERT_TRUE(loaded.fault) << c.text;
    EXPECT_EQ(loaded.fault->summary(), c.summary) << c.text;
    EXPECT_EQ(log.texts(), (std::vector<std::string>{"config decode failed — starting from defaults", c.detail})) << c.text;
    EXPECT_EQ(configText(), c.text);
  }
  // A missing file, a good one and a converted one carry no fault.
  fs::remove(configFile());
  EXPECT_FALSE(Config::loadWithFault().fault);
  EXPECT_FALSE(Config::loadWithFault().fault);
  writeConfig(R"({"routes":[{"name":"Vox","in":1,"out":3}]})");
  EXPECT_FALSE(Config::loadWithFault().fault);
}

// The column of a syntax error counts characters, as an editor shows them: a letter
// of several bytes is one column, and so is a byte that is no part of a letter.
TEST_F(ConfigFileTest, TheColumnOfASyntaxErrorCountsCharacters) {
  struct Case {
    const char* what;
    std::string text;
    int column;
  } cases[] = {
      {"ASCII", "{\"chains\": [{\"name\": \"abc\"},]}", 29},
      {"three letters of two bytes", "{\"chains\": [{\"name\": \"\xC3\xA9\xC3\xA8\xC3\xAA\"},]}", 29},
      {"a letter of three and one of four bytes", "{\"name\": \"\xE2\x82\xAC\xF0\x9F\x8E\xA4\" x}", 15},
      {"on the second line", "{\n  \"\xC3\xA9\": 1 x}", 10},
  };
  for (const Case& c : cases) {
    writeConfig(c.text);
    const auto fault = Config::loadWithFault().fault;
    ASSERT_TRUE(fault) << c.what;
    EXPECT_EQ(fault->column, c.column) << c.what << ": " << fault->detail();
  }
  // A lead byte without the rest of its letter is one column; the file breaks after it.
  writeConfig("{\"\xC3\xA9\": \"\xC3x\"}");
  const auto fault = Config::loadWithFault().fault;
  ASSERT_TRUE(fault);
  EXPECT_EQ(fault->column, 9) << fault->detail();
}

// A file that cannot be read at all says why in the status menu's line.
TEST_F(ConfigFileTest, AnUnreadableFileSaysWhy) {
  fs::create_directories(configFile());  // a folder where config.json goes
  const LoadedConfig loaded = Config::loadWithFault();
  ASSERT_TRUE(loaded.fault);
  EXPECT_TRUE(loaded.fault->unreadable);
  EXPECT_EQ(loaded.fault->summary(), "config.json could not be read");
  EXPECT_EQ(loaded.fault->summaryWithReason(), "config.json could not be read (is a folder)");
  EXPECT_EQ(log.texts(), (std::vector<std::string>{"config unreadable — starting from defaults, file left as it is: " +
                                                   configFile().string() + ": is a folder"}));
  // A file that decodes badly has nothing to add to its line or key.
  fs::remove(configFile());
  writeConfig(R"({"meterHz":"fast"})");
  const auto fault = Config::loadWithFault().fault;
  ASSERT_TRUE(fault);
  EXPECT_FALSE(fault->unreadable);
  EXPECT_EQ(fault->summaryWithReason(), "config.json could not be read — meterHz");
}

// A reload keeps the running configuration: its lines say so, with the detail kept.
TEST_F(ConfigFileTest, ALoadForAReloadSaysTheRunningConfigurationIsKept) {
  writeConfig("{\"chains\": [,]}");
  Config::loadWithFault(Config::WhenBroken::keepRunning);
  ASSERT_EQ(log.lines().size(), 2u);
  EXPECT_EQ(log.lines()[0], (LogLine{"Config", LogLevel::Fault, "config decode failed — keeping the running configuration"}));
  EXPECT_EQ(log.lines()[1].text.rfind("config.json: line 1, column 13: ", 0), 0u) << log.lines()[1].text;

  fs::remove(configFile());
  fs::create_directories(configFile());
  log.clear();
  Config::loadWithFault(Config::WhenBroken::keepRunning);
  EXPECT_EQ(log.lines(), (std::vector<LogLine>{{"Config", LogLevel::Fault,
                                                "config unreadable — keeping the running configuration: " +
                                                    configFile().string() + ": is a folder"}}));
}

// Every save that does not write says why, in a few words for the user.
TEST_F(ConfigFileTest, ASaveThatDoesNotWriteSaysWhy) {
  Config withChain;
  withChain.chains = {chainOn("A")};
  struct Case {
    const char* what;
    std::function<void()> make;
    Config config;
    std::string failure;
  } cases[] = {
      {"config.json is a folder", [&] { fs::create_directories(configFile()); }, withChain,
       "it could not be read: is a folder"},
      {"an empty list over chains", [&] { ASSERT_TRUE(withChain.save()); }, Config{},
       "it holds 1 chain(s) and the running configuration none"},
      {"config.json links into a folder that is not there",
       [&] {
         fs::create_directories(Config::supportDirectory());
         fs::create_symlink(home.path() / "gone" / "config.json", configFile());
       },
       withChain, "no such file or directory"},
  };
  for (const Case& c : cases) {
    fs::remove_all(Config::supportDirectory());
    c.make();
    const Config::SaveResult result = c.config.save();
    EXPECT_FALSE(result) << c.what;
    EXPECT_EQ(result.failure, c.failure) << c.what;
  }
  fs::remove_all(Config::supportDirectory());
  const Config::SaveResult written = withChain.save();
  EXPECT_TRUE(written);
  EXPECT_EQ(written.failure, "");
}

// What the file's modes forbid, as a user they bind (the superuser ignores them): a
// config.json nobody may read, and a support folder nobody may write to.
TEST_F(ConfigFileTest, ASaveThatTheModesForbidSaysWhy) {
  const unsigned user = testing::unprivilegedUserId();
  Config withChain;
  withChain.chains = {chainOn("A")};
  ASSERT_TRUE(withChain.save());
  for (fs::path p = Config::supportDirectory(); p != home.path().parent_path(); p = p.parent_path())
    ASSERT_EQ(::chown(p.c_str(), user, user), 0) << p;
  ASSERT_EQ(::chown(configFile().c_str(), user, user), 0);

  ::chmod(configFile().c_str(), 0);
  EXPECT_EQ(testing::exitStatusAs(user, [&] {
              const LoadedConfig loaded = Config::loadWithFault();
              if (!loaded.fault || loaded.fault->summaryWithReason() != "config.json could not be read (permission denied)")
                return 1;
              return withChain.save().failure == "it could not be read: permission denied" ? 0 : 2;
            }),
            0);

  ::chmod(configFile().c_str(), 0644);
  ::chmod(Config::supportDirectory().c_str(), 0555);
  EXPECT_EQ(testing::exitStatusAs(user, [&] {
              if (!Config::load().chains.empty() && withChain.save().failure == "permission denied") return 0;
              return 1;
            }),
            0);
  ::chmod(Config::supportDirectory().c_str(), 0755);
}

// One stray comma must not cost the user their chains: the first save over a file
// that would not load keeps its bytes aside, in a copy after those on disk; later saves
// over the file that now loads keep nothing more. The earlier form's conversion keeps
// no copy.
TEST_F(ConfigFileTest, SaveOverAnUndecodableFileKeepsItsBytesFirst) {
  const std::string broken = R"({"chains":[{"id":"a","name":"Vox","deviceUID":"A"},],"meterHz":30})";
  writeConfig(broken);
  std::ofstream(Config::keptCopyPath(1)) << "an older copy";
  LoadedConfig loaded = Config::loadWithFault();
  ASSERT_EQ(loaded.config, Config{});
  log.clear();

  Config edited = loaded.config;
  edited.bufferFrames = 256;  // chains still empty, as after a buffer-size change
  ASSERT_TRUE(edited.save(loaded.record));
  EXPECT_EQ(readFile(Config::keptCopyPath(1)), "an older copy");
  EXPECT_EQ(readFile(Config::keptCopyPath(2)), broken);
  EXPECT_EQ(loaded.record.keptCopies, std::vector<std::string>{"config.json.kept-2"});
  EXPECT_EQ(configText(), edited.encode());
  EXPECT_EQ(log.texts(), std::vector<std::string>{"kept the undecodable config.json as " +
                                                  Config::keptCopyPath(2).string()});

  log.clear();
  edited.chains = {chainOn("B")};
  ASSERT_TRUE(edited.save(loaded.record));
  EXPECT_FALSE(fs::exists(Config::keptCopyPath(3)));
  EXPECT_TRUE(log.texts().empty());

  fs::remove(Config::keptCopyPath(2));
  writeConfig(R"({"routes":[{"name":"Vox","in":1,"out":3}]})");
  EXPECT_EQ(Config::loadWithFault().config.chains.size(), 1u);
  EXPECT_FALSE(fs::exists(Config::keptCopyPath(2)));
}

// What config.json holds before a write decides what is kept: only bytes the run
// neither loaded nor wrote, and only when no copy on disk holds them already.
TEST_F(ConfigFileTest, AWriteKeepsACopyOfBytesTheRunDoesNotKnow) {
  const std::string twoChains = R"({"chains":[{"id":"a","name":"Vox"},{"id":"b","name":"Keys"}]})";
  const std::string brokenTwo = R"({"chains":[{"id":"a","name":"Vox"},{"id":"b","name":"Keys"},]})";
  Config edit;
  edit.chains = {chainOn("A")};
  struct Case {
    const char* what;
    std::function<void(ConfigFileRecord&)> before;  // after a launch's load of `launch`
    std::string launch;
    std::vector<std::string> copies;  // the copies on disk afterwards, by content
  } cases[] = {
      {"bytes the run wrote", [&](ConfigFileRecord& r) { ASSERT_TRUE(edit.save(r)); }, twoChains, {}},
      {"the bytes the run loaded", [](ConfigFileRecord&) {}, twoChains, {}},
      {"a hand edit since the load", [&](ConfigFileRecord&) { writeConfig(R"({"chains":[{"name":"By hand"}]})"); },
       twoChains, {R"({"chains":[{"name":"By hand"}]})"}},
      {"bytes that do not decode, met at the load", [](ConfigFileRecord&) {}, brokenTwo, {brokenTwo}},
      {"a file unreadable at the load and readable now",
       [&](ConfigFileRecord&) { writeConfig(twoChains); }, "",  // "" : a folder in its place at the load
       {twoChains}},
      {"a second, different broken file",
       [&](ConfigFileRecord& r) {
         ASSERT_TRUE(edit.save(r));
         writeConfig(brokenTwo + " ");
       },
       brokenTwo, {brokenTwo, brokenTwo + " "}},
      {"the same broken bytes again",
       [&](ConfigFileRecord& r) {
         ASSERT_TRUE(edit.save(r));
         writeConfig(brokenTwo);
       },
       brokenTwo, {brokenTwo}},
  };
  for (const Case& c : cases) {
    fs::remove_all(Config::supportDirectory());
    if (c.launch.empty())
      fs::create_directories(configFile());
    else
      writeConfig(c.launch);
    LoadedConfig loaded = Config::loadWithFault();
    if (c.launch.empty()) fs::remove(configFile());
    c.before(loaded.record);
    ASSERT_TRUE(edit.save(loaded.record)) << c.what;
    EXPECT_EQ(Config::decode(configText()), edit) << c.what;
    std::vector<std::string> copies;
    for (int n = 1; fs::exists(Config::keptCopyPath(n)); ++n) copies.push_back(readFile(Config::keptCopyPath(n)));
    EXPECT_EQ(copies, c.copies) << c.what;
    EXPECT_EQ(loaded.record.keptCopies.size(), c.copies.size()) << c.what;
  }
}

// A copy moved back over config.json by hand is kept again before the next write, and
// a copy never takes the name of anything on disk.
TEST_F(ConfigFileTest, ACopyMovedBackIsKeptAgainUnderANewName) {
  const std::string mine = R"({"chains":[{"id":"a","name":"Mine"}]})";
  writeConfig(mine);
  LoadedConfig loaded = Config::loadWithFault();
  writeConfig(R"({"chains":[{"id":"a","name":"By hand"}]})");
  Config edit;
  edit.chains = {chainOn("A")};
  ASSERT_TRUE(edit.save(loaded.record));
  fs::rename(Config::keptCopyPath(1), configFile());
  fs::create_directories(Config::keptCopyPath(2));  // something else under the next name
  ASSERT_TRUE(edit.save(loaded.record));
  EXPECT_EQ(readFile(Config::keptCopyPath(3)), R"({"chains":[{"id":"a","name":"By hand"}]})");
  EXPECT_EQ(loaded.record.keptCopies, (std::vector<std::string>{"config.json.kept-1", "config.json.kept-3"}));
}

// Two agents started by accident would copy each other's every save: one run keeps at
// most ten copies on disk, and a save that needs an eleventh is refused, as a refusal
// that waits for the user (who may delete copies) rather than a failure of writing.
TEST_F(ConfigFileTest, TheEleventhCopyInARunIsRefused) {
  writeConfig(R"({"chains":[]})");
  LoadedConfig loaded = Config::loadWithFault();
  Config edit;
  edit.chains = {chainOn("A")};
  for (int n = 1; n <= 10; ++n) {
    writeConfig(R"({"chains":[],"meterHz":)" + std::to_string(n) + "}");
    ASSERT_TRUE(edit.save(loaded.record)) << n;
  }
  const std::string eleventh = R"({"chains":[],"meterHz":11})";
  writeConfig(eleventh);
  log.clear();
  const Config::SaveResult refused = edit.save(loaded.record);
  EXPECT_EQ(refused.failure, "too many copies of config.json kept");
  EXPECT_EQ(refused.kind, Config::SaveResult::Failure::tooManyCopies);
  EXPECT_FALSE(refused.mayPass());
  EXPECT_EQ(configText(), eleventh);
  EXPECT_FALSE(fs::exists(Config::keptCopyPath(11)));
  EXPECT_EQ(log.lines(), (std::vector<LogLine>{{"Config", LogLevel::Error,
                                                "refusing to save over config.json: too many copies of config.json kept (10)"}}));

  // The user deletes copies the run kept: the count is of those still there, so the
  // next save keeps the eleventh bytes after the others, and so on up to ten again.
  fs::remove(Config::keptCopyPath(3));
  fs::rename(Config::keptCopyPath(4), home.path() / "meter-4.json");
  ASSERT_TRUE(edit.save(loaded.record));
  EXPECT_EQ(readFile(Config::keptCopyPath(11)), eleventh);
  EXPECT_EQ(Config::decode(configText()), edit);
  writeConfig(R"({"chains":[],"meterHz":12})");
  ASSERT_TRUE(edit.save(loaded.record));
  EXPECT_EQ(readFile(Config::keptCopyPath(12)), R"({"chains":[],"meterHz":12})");
  writeConfig(R"({"chains":[],"meterHz":13})");
  EXPECT_EQ(edit.save(loaded.record).kind, Config::SaveResult::Failure::tooManyCopies);
}

// Copy numbers stay within kMaxCopyNumber: a copy on disk numbered above it (however
// many digits) is still compared with the bytes to keep but never numbered after; with
// the bound itself taken the save is refused, naming the copy that takes it.
TEST_F(ConfigFileTest, CopyNumbersStayWithinTheirBound) {
  const std::string handEdit = R"({"chains":[{"name":"By hand"}]})";
  Config edit;
  edit.chains = {chainOn("A")};
  const std::string huge = "config.json.kept-99999999999999999999999999";
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> onDisk;  // name, bytes
    std::string kept;  // the copy's name, "" when none is made
    Config::SaveResult::Failure kind;
  } cases[] = {
      {"the highest int", {{"config.json.kept-2147483647", "older"}, {huge, "older"}}, "config.json.kept-1",
       Config::SaveResult::Failure::none},
      {"beyond the bound, and a number below it", {{"config.json.kept-1000000", "older"}, {"config.json.kept-7", "older"}},
       "config.json.kept-8", Config::SaveResult::Failure::none},
      {"a huge number holding the bytes", {{huge, handEdit}}, "", Config::SaveResult::Failure::none},
      {"the bound taken", {{"config.json.kept-999999", "older"}}, "", Config::SaveResult::Failure::noFreeName},
  };
  for (const Case& c : cases) {
    fs::remove_all(Config::supportDirectory());
    writeConfig(handEdit);
    for (const auto& [name, bytes] : c.onDisk) std::ofstream(Config::supportDirectory() / name) << bytes;
    ConfigFileRecord record;
    log.clear();
    const Config::SaveResult result = edit.save(record);
    EXPECT_EQ(result.kind, c.kind) << c.what;
    if (c.kind == Config::SaveResult::Failure::noFreeName) {
      // The file in the way is named, so the user can move it.
      const std::string why = "no free name for a copy of config.json after config.json.kept-999999";
      EXPECT_EQ(result.failure, why) << c.what;
      EXPECT_FALSE(result.mayPass()) << c.what;
      EXPECT_EQ(configText(), handEdit) << c.what;
      EXPECT_EQ(log.texts(), std::vector<std::string>{"refusing to save over config.json: " + why}) << c.what;
      continue;
    }
    EXPECT_EQ(record.keptCopies, c.kept.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.kept}) << c.what;
    if (!c.kept.empty()) EXPECT_EQ(readFile(Config::supportDirectory() / c.kept), handEdit) << c.what;
  }
}

// A file system that misreports a link it made (FUSE, mapping paths, shows the new name
// as a file of its own and answers that it failed) still gets one copy per save; names
// taken by others as each copy is placed end, after sixteen, in the refusal for no free
// name, which names the last one tried.
TEST_F(ConfigFileTest, OneSaveKeepsItsBytesOnceWhateverTheFileSystemSays) {
  const std::string handEdit = R"({"chains":[{"name":"By hand"}]})";
  Config edit;
  edit.chains = {chainOn("A")};
  static const auto refusedRename = [](int, const char*, int, const char*, unsigned) {
    errno = EINVAL;  // no RENAME_NOREPLACE here
    return -1;
  };
  static const auto linkOfItsOwn = [](const char* from, const char* to) {
    if (!fs::exists(fs::symlink_status(to))) fs::copy_file(from, to);
    errno = EEXIST;
    return -1;
  };
  // Another writer takes each name just before the copy would.
  static const auto nameTakenMeanwhile = [](int, const char*, int, const char* to, unsigned) {
    std::ofstream(to) << "another writer's";
    errno = EEXIST;
    return -1;
  };
  {
    writeConfig(handEdit);
    const testing::FileSystemCallsRestored restored;
    platform::files::fileSystemCalls().renameat2 = refusedRename;
    platform::files::fileSystemCalls().link = linkOfItsOwn;
    ConfigFileRecord record;
    ASSERT_TRUE(edit.save(record));
    EXPECT_EQ(record.keptCopies, std::vector<std::string>{"config.json.kept-1"});
    EXPECT_EQ(readFile(Config::keptCopyPath(1)), handEdit);
    EXPECT_FALSE(fs::exists(Config::keptCopyPath(2)));
    EXPECT_EQ(Config::decode(configText()), edit);
  }
  {
    fs::remove_all(Config::supportDirectory());
    writeConfig(handEdit);
    const testing::FileSystemCallsRestored restored;
    platform::files::fileSystemCalls().renameat2 = nameTakenMeanwhile;
    ConfigFileRecord record;
    log.clear();
    const Config::SaveResult refused = edit.save(record);
    const std::string why = "no free name for a copy of config.json after config.json.kept-16";
    EXPECT_EQ(refused.kind, Config::SaveResult::Failure::noFreeName);
    EXPECT_EQ(refused.failure, why);
    EXPECT_FALSE(refused.mayPass());
    EXPECT_EQ(configText(), handEdit);
    EXPECT_TRUE(record.keptCopies.empty());
    EXPECT_EQ(log.texts(), std::vector<std::string>{"refusing to save over config.json: " + why});
  }
}

// What a copy killed as it was written leaves is settled at the next load. A copy is
// written before config.json, so config.json is whole whenever a copy is cut off. A
// temporary that is empty, or whose bytes config.json or a copy holds or begins with,
// goes; its copy goes with it only when that holds less (nothing, or a start of it) and
// config.json or another copy holds the temporary's bytes whole. Bytes found nowhere
// else finish the copy (missing, empty or cut short) or become the next copy. Each
// finish and each copy removed is logged. A temporary a live writer holds, and anything
// that is not a copy's temporary, is left alone. The same holds where files cannot be
// renamed without replacing, nor hard-linked.
TEST_F(ConfigFileTest, ALoadSettlesWhatAnInterruptedCopyLeft) {
  const std::string users = R"({"chains":[{"name":"The user's"}]})";
  const std::string current = R"({"chains":[{"name":"Now"}]})";
  const std::string temp = ".config.json.kept-1.tmp-5eed";
  const std::string copy1 = Config::keptCopyPath(1).string();
  using Files = std::vector<std::pair<std::string, std::string>>;  // name, bytes
  struct Case {
    const char* what;
    Files before;  // beside config.json, which holds `current`
    Files after;   // everything in the folder but config.json
    std::vector<std::string> lines;  // logged
    std::string finished = "";  // the copy that is now the temporary's file
  } cases[] = {
      {"an empty temporary, its copy missing", {{temp, ""}}, {}, {}},
      {"an empty temporary beside an empty copy", {{"config.json.kept-1", ""}, {temp, ""}},
       {{"config.json.kept-1", ""}}, {}},
      {"the bytes are config.json's, the copy missing", {{temp, current}}, {}, {}},
      {"the bytes begin config.json", {{temp, current.substr(0, 9)}}, {}, {}},
      {"the bytes are config.json's, another copy beside", {{"config.json.kept-1", "older"}, {temp, current}},
       {{"config.json.kept-1", "older"}}, {}},
      {"the bytes are another copy's, the copy missing", {{"config.json.kept-2", users}, {temp, users}},
       {{"config.json.kept-2", users}}, {}},
      {"the bytes begin another copy",
       {{"config.json.kept-1", "older"}, {"config.json.kept-2", users}, {temp, users.substr(0, 9)}},
       {{"config.json.kept-1", "older"}, {"config.json.kept-2", users}}, {}},
      {"the copy filled in place cut short, config.json holding the bytes",
       {{"config.json.kept-1", current.substr(0, 9)}, {temp, current}}, {},
       {"removed the unfinished copy " + copy1 + ": config.json holds what it was to hold"}},
      {"the copy empty, another copy holding the bytes",
       {{"config.json.kept-1", ""}, {"config.json.kept-2", users}, {temp, users}},
       {{"config.json.kept-2", users}},
       {"removed the unfinished copy " + copy1 + ": config.json.kept-2 holds what it was to hold"}},
      {"the copy cut short, the temporary cut shorter than config.json",
       {{"config.json.kept-1", current.substr(0, 5)}, {temp, current.substr(0, 9)}},
       {{"config.json.kept-1", current.substr(0, 5)}}, {}},
      {"the copy equal to the temporary (between the link and the unlink)",
       {{"config.json.kept-1", users}, {temp, "=config.json.kept-1"}}, {{"config.json.kept-1", users}}, {}},
      {"the copy equal to the temporary, config.json holding the same",
       {{"config.json.kept-1", current}, {temp, current}}, {{"config.json.kept-1", current}}, {}},
      {"the copy longer than the temporary", {{"config.json.kept-1", users}, {temp, users.substr(0, 9)}},
       {{"config.json.kept-1", users}}, {}},
      {"bytes nowhere else, the copy missing", {{temp, users}}, {{"config.json.kept-1", users}},
       {"finished an interrupted copy of config.json as " + copy1}, "config.json.kept-1"},
      {"bytes nowhere else, the copy empty (killed as it was filled in place)",
       {{"config.json.kept-1", ""}, {temp, users}}, {{"config.json.kept-1", users}},
       {"finished an interrupted copy of config.json as " + copy1}, "config.json.kept-1"},
      {"bytes nowhere else, the copy cut short", {{"config.json.kept-1", users.substr(0, 9)}, {temp, users}},
       {{"config.json.kept-1", users}}, {"finished an interrupted copy of config.json as " + copy1},
       "config.json.kept-1"},
      {"bytes nowhere else, the copy holding others",
       {{"config.json.kept-1", "older"}, {"config.json.kept-4", "old"}, {temp, users}},
       {{"config.json.kept-1", "older"}, {"config.json.kept-4", "old"}, {"config.json.kept-5", users}},
       {"kept the bytes of an interrupted copy of config.json as " + Config::keptCopyPath(5).string()},
       "config.json.kept-5"},
      {"a move from one temporary to another cut off",
       {{"config.json.kept-1", "older"}, {temp, users}, {".config.json.kept-2.tmp-beef", users.substr(0, 9)}},
       {{"config.json.kept-1", "older"}, {"config.json.kept-3", users}},
       {"kept the bytes of an interrupted copy of config.json as " + Config::keptCopyPath(3).string()},
       "config.json.kept-3"},
      {"not a copy's temporary",
       {{".config.json.kept-x.tmp-5eed", users}, {".config.json.kept-1.tmp-5eedz", users}, {".notes.tmp-1", users}},
       {{".config.json.kept-1.tmp-5eedz", users}, {".config.json.kept-x.tmp-5eed", users}, {".notes.tmp-1", users}},
       {}},
  };
  const auto folder = [] {
    Files files;
    for (const auto& entry : fs::directory_iterator(Config::supportDirectory()))
      if (entry.path().filename() != "config.json")
        files.emplace_back(entry.path().filename().string(), readFile(entry.path()));
    std::sort(files.begin(), files.end());
    return files;
  };
  static const auto refusedRename = [](int, const char*, int, const char*, unsigned) {
    errno = EINVAL;  // no RENAME_NOREPLACE here
    return -1;
  };
  static const auto noHardLinks = [](const char*, const char*) {
    errno = EPERM;
    return -1;
  };
  for (const bool renamesReplace : {false, true}) {
    const testing::FileSystemCallsRestored restored;
    if (renamesReplace) {
      platform::files::fileSystemCalls().renameat2 = refusedRename;
      platform::files::fileSystemCalls().link = noHardLinks;
    }
    for (const Case& c : cases) {
      const std::string what = std::string(c.what) + (renamesReplace ? ", no renaming without replacing" : "");
      fs::remove_all(Config::supportDirectory());
      writeConfig(current);
      for (const auto& [name, bytes] : c.before) {
        if (bytes.starts_with("=")) {  // a hard link to that file
          fs::create_hard_link(Config::supportDirectory() / bytes.substr(1), Config::supportDirectory() / name);
          continue;
        }
        std::ofstream(Config::supportDirectory() / name) << bytes;
        // A temporary has the bits the copy was given; the copy made in place was
        // still private.
        ::chmod((Config::supportDirectory() / name).c_str(), name.starts_with(".") ? 0640 : 0600);
      }
      log.clear();
      EXPECT_EQ(Config::load().chains.at(0).name, "Now") << what;
      EXPECT_EQ(folder(), c.after) << what;
      EXPECT_EQ(log.texts(), c.lines) << what;
      EXPECT_EQ(configText(), current) << what;
      // A copy finished from the temporary has the bits the temporary was given.
      if (!c.finished.empty())
        EXPECT_EQ(fs::status(Config::supportDirectory() / c.finished).permissions(), static_cast<fs::perms>(0640))
            << what;
    }
  }

  // A writer still at work holds its temporary locked: it is left as it is.
  fs::remove_all(Config::supportDirectory());
  writeConfig(current);
  std::ofstream(Config::supportDirectory() / temp) << users;
  const int held = ::open((Config::supportDirectory() / temp).c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  Config::load();
  EXPECT_EQ(folder(), (Files{{temp, users}}));
  ::close(held);
}

// A save takes none of the temporaries a load left alone (one a live writer held, one
// too large to be read): each may hold the only bytes of a copy. The save's copy is
// numbered after them.
TEST_F(ConfigFileTest, ASaveLeavesTheTemporariesOfCopiesAndNumbersItsCopyAfterThem) {
  const std::string handEdit = R"({"chains":[{"name":"By hand"}]})";
  const std::string held = ".config.json.kept-1.tmp-5eed";
  const std::string large = ".config.json.kept-1.tmp-1a4e";
  const std::string later = ".config.json.kept-2.tmp-beef";
  writeConfig(handEdit);
  std::ofstream(Config::supportDirectory() / held) << "a live writer's";
  std::ofstream(Config::supportDirectory() / large) << std::string((4u << 20) + 1, 'x');
  std::ofstream(Config::supportDirectory() / later) << "a live writer's too";
  std::vector<int> locks;
  for (const std::string& name : {held, later}) {
    locks.push_back(::open((Config::supportDirectory() / name).c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_GE(locks.back(), 0);
    ASSERT_EQ(::flock(locks.back(), LOCK_EX), 0);
  }
  Config edit;
  edit.chains = {chainOn("A")};
  ConfigFileRecord record;
  ASSERT_TRUE(edit.save(record));
  EXPECT_EQ(record.keptCopies, std::vector<std::string>{"config.json.kept-3"});
  EXPECT_EQ(readFile(Config::keptCopyPath(3)), handEdit);
  EXPECT_EQ(readFile(Config::supportDirectory() / held), "a live writer's");
  EXPECT_EQ(fs::file_size(Config::supportDirectory() / large), (4u << 20) + 1);
  EXPECT_EQ(readFile(Config::supportDirectory() / later), "a live writer's too");
  for (const int fd : locks) ::close(fd);
}

// Which copies of the run are still where they were kept: one moved back over
// config.json (or replaced by a folder) is not.
TEST_F(ConfigFileTest, KeptCopiesOnDiskAreThoseStillThere) {
  fs::create_directories(Config::supportDirectory());
  for (int n : {1, 2, 3}) std::ofstream(Config::keptCopyPath(n)) << n;
  fs::rename(Config::keptCopyPath(2), configFile());
  fs::remove(Config::keptCopyPath(3));
  fs::create_directories(Config::keptCopyPath(3));
  EXPECT_EQ(Config::keptCopiesOnDisk({"config.json.kept-3", "config.json.kept-2", "config.json.kept-1"}),
            std::vector<std::string>{"config.json.kept-1"});
  EXPECT_EQ(Config::keptCopiesOnDisk({}), std::vector<std::string>{});
}

// A config.json its owner may not write (a show locked before the doors open) is never
// replaced, by whoever saves, and nothing of it is copied first; the refusal may pass
// (the lock is lifted). A file that could not be read is refused for that first.
TEST_F(ConfigFileTest, AReadOnlyFileIsNeverReplaced) {
  const std::string mine = R"({"chains":[{"id":"a","name":"Mine"}]})";
  const std::string byHand = R"({"chains":[{"id":"a","name":"By hand"}]})";
  Config edit;
  edit.chains = {chainOn("A")};
  struct Case {
    const char* what;
    std::string bytes;
    mode_t mode;
  } cases[] = {
      {"bytes the run loaded", mine, 0444},
      {"bytes the run never loaded", byHand, 0444},
      {"writable by all but its owner", mine, 0466},
      {"owner read only", byHand, 0400},
  };
  for (const Case& c : cases) {
    fs::remove_all(Config::supportDirectory());
    writeConfig(mine);
    LoadedConfig loaded = Config::loadWithFault();
    writeConfig(c.bytes);
    ASSERT_EQ(::chmod(configFile().c_str(), c.mode), 0);
    log.clear();
    const Config::SaveResult refused = edit.save(loaded.record);
    EXPECT_EQ(refused.kind, Config::SaveResult::Failure::readOnly) << c.what;
    EXPECT_EQ(refused.failure, "config.json is read-only") << c.what;
    EXPECT_TRUE(refused.mayPass()) << c.what;
    EXPECT_EQ(configText(), c.bytes) << c.what;
    EXPECT_EQ(fs::status(configFile()).permissions(), static_cast<fs::perms>(c.mode)) << c.what;
    EXPECT_FALSE(fs::exists(Config::keptCopyPath(1))) << c.what;
    EXPECT_EQ(log.texts(), std::vector<std::string>{"refusing to save over config.json: config.json is read-only"})
        << c.what;
  }
  fs::remove(configFile());
  EXPECT_TRUE(edit.save()) << "a missing file is written";
}

// The load's own writes (the earlier form converted, the global device moved onto
// chains) leave a read-only file as it is and say why; the configuration is the one
// they would have written.
TEST_F(ConfigFileTest, ALoadLeavesAReadOnlyFileAndSaysItsWriteWasRefused) {
  const char* texts[] = {
      R"({"routes":[{"name":"Vox","in":1,"out":3}]})",
      R"({"deviceUID":"X","chains":[{"name":"Vox"}]})",
  };
  for (const char* text : texts) {
    fs::remove_all(Config::supportDirectory());
    writeConfig(text);
    ::chmod(configFile().c_str(), 0444);
    const LoadedConfig loaded = Config::loadWithFault();
    EXPECT_FALSE(loaded.fault) << text;
    ASSERT_EQ(loaded.config.chains.size(), 1u) << text;
    EXPECT_EQ(loaded.ownWrite.kind, Config::SaveResult::Failure::readOnly) << text;
    EXPECT_EQ(configText(), text);
    EXPECT_TRUE(loaded.record.knows(text)) << "the file holds what the run loaded";
  }
  // Written, it says so.
  fs::remove_all(Config::supportDirectory());
  writeConfig(texts[0]);
  EXPECT_TRUE(Config::loadWithFault().ownWrite);
}

// A save keeps config.json's own bits and group, and a copy gets the bits of the file
// it copies: a file made private stays private. Saved as the file's owner, whom the
// modes bind; a group the owner is not in cannot be kept, and then the group may not
// reach the file at all, which the save says once for the file and its copy.
TEST_F(ConfigFileTest, ASaveKeepsTheFilesPermissionsAndItsCopyTheirBits) {
  const bool root = ::geteuid() == 0;
  const unsigned user = testing::unprivilegedUserId();
  const unsigned ownGroup = root ? user : ::getegid();
  Config edit;
  edit.chains = {chainOn("A")};
  struct Case {
    const char* what;
    mode_t mode;
    unsigned group;
    bool asRoot;  // saved by the superuser, who may give any group
    mode_t expected;
    unsigned expectedGroup;
  } cases[] = {
      {"private", 0600, ownGroup, false, 0600, ownGroup},
      {"shared with its group", 0640, ownGroup, false, 0640, ownGroup},
      {"open to a group its owner is not in", 0664, user + 1, false, 0604, ownGroup},
      {"a group given by the superuser", 0640, user + 1, true, 0640, user + 1},
  };
  for (const Case& c : cases) {
    if (!root && (c.asRoot || c.group != ownGroup)) continue;  // only the superuser gives another group
    fs::remove_all(Config::supportDirectory());
    writeConfig(R"({"chains":[{"name":"By hand"}]})");  // not the run's: copied first
    for (fs::path p = Config::supportDirectory(); p != home.path().parent_path(); p = p.parent_path())
      ASSERT_EQ(::chown(p.c_str(), user, ownGroup), 0) << p;
    ASSERT_EQ(::chown(configFile().c_str(), user, c.group), 0) << c.what;
    ASSERT_EQ(::chmod(configFile().c_str(), c.mode), 0) << c.what;
    const std::vector<std::string> notice =
        c.expected == c.mode ? std::vector<std::string>{}
                             : std::vector<std::string>{"config.json's group " + groupName(c.group) +
                                                        " could not be kept: its group bits are cleared"};
    const auto save = [&] {
      ConfigFileRecord record;
      log.clear();
      if (!edit.save(record)) return 1;
      std::vector<std::string> said;
      for (const std::string& line : log.texts())
        if (line.find("group") != std::string::npos) said.push_back(line);
      return said == notice ? 0 : 2;
    };
    ASSERT_EQ(c.asRoot ? save() : testing::exitStatusAs(user, save), 0) << c.what;
    ASSERT_EQ(Config::decode(configText()), edit) << c.what;
    for (const fs::path& p : {configFile(), Config::keptCopyPath(1)}) {
      struct stat st {};
      ASSERT_EQ(::stat(p.c_str(), &st), 0) << p;
      EXPECT_EQ(st.st_mode & 0777, c.expected) << c.what << ": " << p.filename();
      EXPECT_EQ(st.st_gid, c.expectedGroup) << c.what << ": " << p.filename();
    }
  }
}

// When the copy cannot be written the save is refused and the file stays as it is.
// (A file-size limit in a child process stops the copy, as a full disk would, whoever
// runs the test.)
TEST_F(ConfigFileTest, SaveIsRefusedWhenTheCopyCannotBeWritten) {
  const std::string broken = R"({"chains":[{"name":"Vox"},]})" + std::string(8192, ' ');
  writeConfig(broken);
  Config withChain;
  withChain.chains = {chainOn("A")};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{4096, 4096};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    ConfigFileRecord record;
    const Config::SaveResult result = withChain.save(record);
    ::_exit(result.kind == Config::SaveResult::Failure::copyFailed &&
                    result.failure == "config.json.kept-1 could not be written: file too large" && record.keptCopies.empty()
                ? 0
                : 1);
  }
  EXPECT_EQ(testing::exitStatusOf(pid), 0);
  EXPECT_EQ(configText(), broken);
  EXPECT_FALSE(fs::exists(Config::keptCopyPath(1)));
}

// A config.json that exists but cannot be read (here a symbolic link that loops,
// which even the superuser cannot open) may hold chains: it is never replaced.
TEST_F(ConfigFileTest, UnreadableFileIsNeverReplaced) {
  fs::create_directories(Config::supportDirectory());
  fs::create_symlink("config.json", configFile());

  const Config config = Config::load();
  EXPECT_EQ(config, Config{});
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_EQ(log.lines()[0].level, LogLevel::Fault);
  EXPECT_TRUE(fs::is_symlink(configFile())) << "loading must not write the defaults over it";

  for (Config attempt : {config, [] {
         Config c;
         c.chains = {chainOn("A")};
         return c;
       }()}) {
    log.clear();
    attempt.save();
    EXPECT_TRUE(fs::is_symlink(configFile()));
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0].level, LogLevel::Error);
    EXPECT_EQ(log.lines()[0].text.rfind("refusing to save over an unreadable config: ", 0), 0u);
  }
}

// Something that is no regular file, or far too large to be a configuration, is an
// unreadable config.json: loading neither waits on it nor reads it whole, and no save
// replaces it.
TEST_F(ConfigFileTest, FileThatIsNoConfigurationIsUnreadableAndKept) {
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> make;
  } cases[] = {
      {"a FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
      {"a link to /dev/zero", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }},
      {"a file of 5 MiB", [](const fs::path& p) { std::ofstream(p) << std::string(5u << 20, ' ') << "{}"; }},
  };
  for (const Case& c : cases) {
    fs::remove_all(Config::supportDirectory());
    fs::create_directories(Config::supportDirectory());
    c.make(configFile());
    const auto kind = fs::symlink_status(configFile()).type();
    log.clear();
    EXPECT_EQ(Config::load(), Config{}) << c.what;
    ASSERT_EQ(log.lines().size(), 1u) << c.what;
    EXPECT_EQ(log.lines()[0].level, LogLevel::Fault) << c.what;
    Config withChain;
    withChain.chains = {chainOn("A")};
    EXPECT_FALSE(withChain.save()) << c.what;
    EXPECT_EQ(fs::symlink_status(configFile()).type(), kind) << c.what;
  }
}

// A config.json kept elsewhere and linked into the support folder stays linked, and
// the file it leads to is the one updated.
TEST_F(ConfigFileTest, SaveWritesThroughASymbolicLink) {
  const fs::path real = home.path() / "dotfiles" / "vorlane.json";
  fs::create_directories(real.parent_path());
  std::ofstream(real) << R"({"chains":[{"deviceUID":"A"}]})";
  fs::create_directories(Config::supportDirectory());
  fs::create_symlink(real, configFile());

  Config config = Config::load();
  ASSERT_EQ(config.chains.size(), 1u);
  config.chains.push_back(chainOn("B"));
  ASSERT_TRUE(config.save());
  EXPECT_TRUE(fs::is_symlink(configFile()));
  EXPECT_EQ(readFile(real), config.encode());
  EXPECT_EQ(Config::load(), config);
}

TEST_F(ConfigFileTest, LoadingRemovesWhatAnInterruptedSaveLeft) {
  writeConfig(R"({"chains": []})");
  const fs::path stale = Config::supportDirectory() / ".config.json.tmp-5eed";
  std::ofstream(stale) << "half a conf";
  Config::load();
  EXPECT_FALSE(fs::exists(stale));
  EXPECT_EQ(std::distance(fs::directory_iterator(Config::supportDirectory()), {}), 1);
}

TEST_F(ConfigFileTest, SaveFailureIsLoggedAndNotReportedAsWritten) {
  // A plain file where the support folder should be: the folder cannot be created.
  fs::create_directories(Config::supportDirectory().parent_path());
  std::ofstream(Config::supportDirectory()) << "in the way";
  const Config config = Config::load();
  EXPECT_EQ(config, Config{});
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_EQ(log.lines()[0].level, LogLevel::Error);
  EXPECT_EQ(log.lines()[0].text.rfind("config save failed: ", 0), 0u);
}

class LegacyFolderTest : public ConfigFileTest {
 protected:
  fs::path earlier() const { return Config::earlierSupportDirectory(); }
  void writeEarlier(const std::string& name, const std::string& text) {
    fs::create_directories(earlier());
    std::ofstream(earlier() / name, std::ios::binary) << text;
  }
};

TEST_F(LegacyFolderTest, FilesMoveAndTheEmptiedFolderIsRemoved) {
  writeEarlier("config.json", R"({"chains":[{"deviceUID":"A","name":"Moved"}]})");
  writeEarlier("pad-state.plist", "pad");
  writeEarlier(".DS_Store", "junk");
  const Config config = Config::load();
  ASSERT_EQ(config.chains.size(), 1u);
  EXPECT_EQ(config.chains[0].name, "Moved");
  EXPECT_FALSE(fs::exists(earlier()));
  EXPECT_EQ(readFile(Config::supportDirectory() / "pad-state.plist"), "pad");
  EXPECT_EQ(log.texts(), (std::vector<std::string>{"migrated config.json to the bundle-id folder",
                                                   "migrated pad-state.plist to the bundle-id folder"}));
}

TEST_F(LegacyFolderTest, NothingIsOverwrittenAndTheFolderIsKept) {
  writeConfig(R"({"meterHz": 60})");
  writeEarlier("config.json", R"({"meterHz": 10})");
  writeEarlier("pad-state.previous.plist", "previous");
  EXPECT_EQ(Config::load().meterHz, 60);
  EXPECT_EQ(readFile(earlier() / "config.json"), R"({"meterHz": 10})");
  EXPECT_FALSE(fs::exists(earlier() / "pad-state.previous.plist"));
  EXPECT_EQ(readFile(Config::supportDirectory() / "pad-state.previous.plist"), "previous");
  EXPECT_EQ(log.texts(), std::vector<std::string>{"migrated pad-state.previous.plist to the bundle-id folder"});
}

TEST_F(LegacyFolderTest, OtherFilesKeepTheEarlierFolder) {
  writeEarlier("notes.txt", "mine");
  Config::migrateLegacyFolder();
  EXPECT_TRUE(fs::exists(earlier() / "notes.txt"));
  EXPECT_TRUE(fs::is_directory(Config::supportDirectory()));
}

TEST_F(LegacyFolderTest, NoEarlierFolderCreatesNothing) {
  Config::migrateLegacyFolder();
  EXPECT_FALSE(fs::exists(Config::supportDirectory()));
  EXPECT_TRUE(log.texts().empty());
}

TEST_F(LegacyFolderTest, FailedFolderCreationStopsTheMove) {
  writeEarlier("config.json", "{}");
  fs::create_directories(Config::supportDirectory().parent_path());
  std::ofstream(Config::supportDirectory()) << "in the way";
  Config::migrateLegacyFolder();
  EXPECT_TRUE(fs::exists(earlier() / "config.json"));
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_EQ(log.lines()[0].text.rfind("migration failed: ", 0), 0u);
}

}  // namespace
}  // namespace vorlane
