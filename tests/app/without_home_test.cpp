// A user without a usable home (a relative HOME, and no account in the user database
// to give an absolute one, as a container's arbitrary user has): everything that
// lives in the home does without it and says why, and nothing is made in the working
// folder, where a relative home would put it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/login_item.h"
#include "control/control_pairing.h"
#include "model/config.h"
#include "platform/files.h"
#include "platform/ipc/runtime_folder.h"
#include "platform/log.h"
#include "support/missing_home.h"
#include "support/other_user.h"
#include "support/temp_home.h"

namespace vorlane {
namespace {

namespace fs = std::filesystem;
namespace files = platform::files;

std::string contentsOf(const fs::path& file) {
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The Trash and the login item, both in the home: each refuses, naming why.
template <typename Expect>
void expectNoTrashNorLoginItem(const fs::path& doomed, const std::string& why, const Expect& expect) {
  std::string trashError;
  expect(!files::moveToTrash(doomed, &trashError) && fs::exists(doomed), "moved to a Trash");
  expect(trashError == doomed.string() + ": there is no Trash: " + why, trashError);

  app::LoginItem item{{.executable = "/usr/bin/vorlane", .isInstalled = [](const fs::path&) { return true; }}};
  const auto switched = item.setEnabled(true);
  expect(switched.state == LoginItemState::notRegistered, "the login item is not off");
  expect(switched.error == "there is no autostart folder: " + why, switched.error.value_or("(no error)"));
}

TEST(WithoutAHome, EachUserOfTheHomeDoesWithoutItSaysWhyAndMakesNothingInTheWorkingFolder) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can run as a user the user database does not know";
  testing::TempHome home;
  const fs::path work = home.path() / "work", outside = home.path() / "outside";
  for (const auto& f : {work, outside}) {
    fs::create_directory(f);
    ::chmod(f.c_str(), 0777);  // the user could make anything there
  }
  ::chmod(home.path().c_str(), 0755);
  const fs::path doomed = outside / "doomed.txt", report = outside / "report.txt";
  std::ofstream(doomed) << "x";
  const unsigned uid = testing::unprivilegedUserId();
  const std::string why =
      "HOME is not an absolute path, and the user database has no entry for uid " + std::to_string(uid);

  const int status = testing::exitStatusAs(uid, [&] {
    std::ofstream out(report);
    const auto expect = [&out](bool holds, const std::string& what) {
      if (!holds) out << what << "\n";
    };
    ::setenv("HOME", "home", 1);
    for (const char* v : {"XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME"}) ::unsetenv(v);
    fs::current_path(work);
    LogCapture log;

    expect(!files::homeDirectory() && files::whyNoHomeDirectory() == why, "a home: " + files::whyNoHomeDirectory());
    const LoadedConfig loaded = Config::loadWithFault();
    // One cause, one line, said by the launch's load: the earlier support folder,
    // which needs the home too, is not named apart.
    const std::string noFolder = "no support folder: " + why +
                                 ": config.json, the pairing, sounds, plug-in states and window frames are not kept";
    expect(log.texts() == std::vector<std::string>{noFolder}, "the load did not log the one line");
    expect(loaded.config == Config{}, "the configuration is not the defaults");
    expect(!loaded.fault, "a fault: " + (loaded.fault ? loaded.fault->summaryWithReason() : std::string()));
    // The reason the user is shown names what is missing, not a path that stands for nowhere.
    const Config::SaveResult saved = Config{}.save(Config::EmptyChains::allow);
    expect(!saved && saved.kind == Config::SaveResult::Failure::noFolder, "config.json saved");
    expect(saved.failure == "no support folder: " + why, "refused as: " + saved.failure);
    expect(Config::whyNoSupportDirectory() == "no support folder: " + why, Config::whyNoSupportDirectory());
    // What --help, --list and "Reveal Config" show: no path that stands for nowhere.
    expect(Config::fileLocation() == "none (no support folder: " + why + ")", Config::fileLocation());

    expectNoTrashNorLoginItem(doomed, why, expect);

    expect(!platform::ipc::RuntimeFolders::userCacheFolder(), "a runtime folder in the cache folder");
    (void)platform::ipc::RuntimeFolders::forThisUser("vorlane-agent.socket");

    for (const std::string& line : {
             noFolder,
             "login item register failed: there is no autostart folder: " + why,
             "runtime folder in the cache folder not used: " + why,
         })
      expect(log.contains(line), "not logged: " + line);
    expect(!log.contains("the earlier support folder is not looked for: " + why), "the earlier folder named apart");
    // With a data folder of its own the support folder is there, and only the earlier
    // one is not looked for.
    ::setenv("XDG_DATA_HOME", (outside / "data").c_str(), 1);
    (void)Config::earlierSupportDirectory();
    expect(log.contains("the earlier support folder is not looked for: " + why), "the earlier folder not named");
    ::unsetenv("XDG_DATA_HOME");
    std::error_code ec;
    for (const auto& made : fs::recursive_directory_iterator(work, ec)) out << "made: " << made.path() << "\n";
    if (out.tellp() > 0)
      for (const std::string& line : log.texts()) out << "logged: " << line << "\n";
    return out.tellp() == 0 ? 0 : 1;
  });
  EXPECT_EQ(status, 0) << contentsOf(report);
}

// A home that does not exist (a service account's "/nonexistent", a HOME naming a
// removed folder) is no home, even where it could be made (as root): everything that
// lives in it does without it and says why, and it is never made. An absolute
// XDG_DATA_HOME still gives the support folder, made when missing.
TEST(WithAHomeThatDoesNotExist, EachUserOfTheHomeDoesWithoutItSaysWhyAndNeverMakesIt) {
  testing::TempHome outsideHome;
  testing::MissingHome missing;
  const fs::path outside = outsideHome.path(), report = outside / "report.txt", doomed = outside / "doomed.txt";
  std::ofstream(doomed) << "x";
  std::ofstream(outside / "a-file") << "x";
  const std::string why = missing.whyNoHome(), noSupport = missing.whyNoSupportFolder();

  // In a child, so that what the process logs once is logged in this test.
  const int status = testing::exitStatusAs(::geteuid(), [&] {
    std::ofstream out(report);
    const auto expect = [&out](bool holds, const std::string& what) {
      if (!holds) out << what << "\n";
    };
    LogCapture log;

    expect(!files::homeDirectory() && files::whyNoHomeDirectory() == why, "a home: " + files::whyNoHomeDirectory());
    const LoadedConfig loaded = Config::loadWithFault();
    const std::string noFolder =
        noSupport + ": config.json, the pairing, sounds, plug-in states and window frames are not kept";
    expect(log.texts() == std::vector<std::string>{noFolder}, "the load did not log the one line");
    expect(loaded.config == Config{} && !loaded.fault, "the load did not start from the defaults");
    const Config::SaveResult saved = Config{}.save(Config::EmptyChains::allow);
    expect(!saved && saved.kind == Config::SaveResult::Failure::noFolder, "config.json saved");
    expect(saved.failure == noSupport, "refused as: " + saved.failure);
    expect(Config::fileLocation() == "none (" + noSupport + ")", Config::fileLocation());

    // A pairing holds for this run.
    const auto pairing = ControlPairing::inSupportFolder();
    expect(pairing->whyNoFile() == noSupport, "the pairing has a file: " + pairing->whyNoFile());
    try {
      pairing->save(std::string(40, 'a'));
    } catch (const std::exception& e) {
      out << "the pairing was not kept: " << e.what() << "\n";
    }
    expect(pairing->token() == std::string(40, 'a'), "no pairing for the run");

    expectNoTrashNorLoginItem(doomed, why, expect);

    // The agent's lock: no folder in the cache, and none of the others usable here.
    using platform::ipc::RuntimeFolders;
    expect(!RuntimeFolders::userCacheFolder(), "a runtime folder in the cache folder");
    (void)RuntimeFolders::forThisUser("vorlane-agent.socket");
    RuntimeFolders folders(RuntimeFolders::candidates(std::nullopt, ::geteuid(), RuntimeFolders::userCacheFolder(),
                                                      outside / "no-run-user", outside / "a-file"),
                           ::geteuid(), "vorlane-agent.socket");
    expect(!folders.claim("vorlane-agent.lock"), "a lock claimed");

    for (const std::string& line : {"login item register failed: there is no autostart folder: " + why,
                                    "runtime folder in the cache folder not used: " + why})
      expect(log.contains(line), "not logged: " + line);

    // An absolute XDG_DATA_HOME gives the support folder, made when missing, and only
    // the earlier folder, in the home, is not looked for.
    ::setenv("XDG_DATA_HOME", (outside / "data").c_str(), 1);
    expect(static_cast<bool>(Config{}.save(Config::EmptyChains::allow)), "config.json not saved in the data folder");
    expect(fs::exists(outside / "data" / "com.quessa.agent" / "config.json"), "no config.json in the data folder");
    (void)Config::earlierSupportDirectory();
    expect(log.contains("the earlier support folder is not looked for: " + why), "the earlier folder not named");
    ::unsetenv("XDG_DATA_HOME");

    if (out.tellp() > 0)
      for (const std::string& line : log.texts()) out << "logged: " << line << "\n";
    return out.tellp() == 0 ? 0 : 1;
  });
  EXPECT_EQ(status, 0) << contentsOf(report);
  EXPECT_FALSE(missing.made()) << missing.path() << " was made";
}

}  // namespace
}  // namespace vorlane
