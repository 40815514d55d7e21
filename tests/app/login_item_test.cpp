/*
 * Checks LoginItem, which derives a state from an autostart desktop entry plus a rule for whether
 * the executable counts as installed. setEnabled writes or removes that entry and reports the new
 * state with an optional error. The fixture injects the installed rule as a lambda reading a flag,
 * so a test can change it after construction. execPathOf decodes the written Exec line to prove it
 * names exactly the executable. Other tests cover install-path checks, the default folder, racing
 * instances and the control route that drives the same item.
 */
#include "app/login_item.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "control/control_server.h"
#include "platform/files.h"
#include "platform/log.h"
#include "support/temp_home.h"

using vorlane::LoginItemState;
using vorlane::LogCapture;
using vorlane::LogLevel;
using vorlane::app::LoginItem;
using vorlane::testing::TempHome;
namespace files = vorlane::platform::files;
namespace fs = std::filesystem;

namespace {

// The path contains a space, so every write exercises the Exec quoting.
const fs::path kInstalledAgent = "/opt/Vorlane Agent/bin/vorlane";

// A login item in a temporary autostart folder whose installed-path rule the test sets.
struct Fixture {
  // Declaration order matters: `folder` is built from `home`, and `item` is built from `folder`.
  TempHome home;
  fs::path folder = home.path() / "config" / "autostart";
  // The lambda below reads this flag each time it is called, so changing it later changes the
  // state.
  bool installed = true;
  LoginItem item{{.autostartFolder = folder,
                  .executable = kInstalledAgent,
                  .isInstalled = [this](const fs::path&) { return installed; }}};

  void writeEntry(const std::string& text) {
    // The folder may not exist yet in a fresh home.
    fs::create_directories(folder);
    std::ofstream(item.entryFile()) << text;
  }
};

// Reads an Exec value back as a desktop environment does: string escapes first,
// then the quoting of one argument, then the doubled percent signs.
std::string execPathOf(const std::string& entry) {
  // The key must start a line, so an "Exec=" inside another value is not matched.
  const auto at = entry.find("\nExec=");
  if (at == std::string::npos) return {};
  const auto end = entry.find('\n', at + 1);
  const std::string value = entry.substr(at + 6, end - at - 6);
  std::string unescaped;
  for (size_t i = 0; i < value.size(); ++i) {
    // The first pass drops each backslash and keeps the character after it.
    if (value[i] == '\\' && i + 1 < value.size()) ++i;
    unescaped += value[i];
  }
  // The value must be exactly one double-quoted argument; otherwise the result is empty.
  if (unescaped.size() < 2 || unescaped.front() != '"' || unescaped.back() != '"') return {};
  std::string arg;
  for (size_t i = 1; i + 1 < unescaped.size(); ++i) {
    if (unescaped[i] == '\\') ++i;
    else if (unescaped[i] == '"') return {};  // an unescaped quote would end the argument
    arg += unescaped[i];
  }
  std::string path;
  for (size_t i = 0; i < arg.size(); ++i) {
    // The last pass folds "%%" to "%", so a quoted "/opt/100%%/v" yields "/opt/100%/v".
    if (arg[i] == '%' && i + 1 < arg.size() && arg[i + 1] == '%') ++i;
    path += arg[i];
  }
  return path;
}

}  // namespace

// When the executable is not installed, the state is notFound whatever the entry says. When it is
// installed, a missing entry or Hidden=true in the main group gives notRegistered, with spaces
// around '=' allowed. A Hidden key in another group is ignored.
TEST(LoginItem, StateFromTheEntryAndWhereTheAgentRuns) {
  struct Case {
    std::string name;
    bool installed;
    std::optional<std::string> entry;
    LoginItemState state;
  };
  const std::string plain = "[Desktop Entry]\nType=Application\nExec=/opt/x\n";
  const Case cases[] = {
      {"installed, no entry", true, std::nullopt, LoginItemState::notRegistered},
      {"installed, entry", true, plain, LoginItemState::enabled},
      {"installed, hidden entry", true, plain + "Hidden=true\n", LoginItemState::notRegistered},
      {"installed, hidden with spaces", true, plain + "Hidden = true\n", LoginItemState::notRegistered},
      {"installed, not hidden", true, plain + "Hidden=false\n", LoginItemState::enabled},
      {"installed, hidden only in another group", true, plain + "[Desktop Action x]\nHidden=true\n",
       LoginItemState::enabled},
      // Too long to be read whole, so never judged by a part of it.
      {"installed, hidden past 64 KiB", true, plain + "X-Padding=" + std::string(70000, 'x') + "\nHidden=true\n",
       LoginItemState::notRegistered},
      {"not installed, no entry", false, std::nullopt, LoginItemState::notFound},
      {"not installed, entry", false, plain, LoginItemState::notFound},
  };
  for (const auto& c : cases) {
    // A fresh fixture, and so a fresh home, for each case.
    Fixture f;
    f.installed = c.installed;
    if (c.entry) f.writeEntry(*c.entry);
    EXPECT_EQ(f.item.state(), c.state) << c.name;
  }
}

TEST(LoginItem, EntryIsNamedAfterTheBundleInTheAutostartFolder) {
  Fixture f;
  EXPECT_EQ(f.item.entryFile(), f.folder / "com.quessa.agent.desktop");
}

TEST(LoginItem, SwitchedOnAndOff) {
  Fixture f;
  LogCapture log;
  auto on = f.item.setEnabled(true);
  // With the item installed, switching on writes exactly desktopEntry of the executable and
  // reports no error.
  EXPECT_EQ(on.state, LoginItemState::enabled);
  EXPECT_FALSE(on.error);
  const auto entry = files::read(f.item.entryFile());
  ASSERT_TRUE(entry.ok());
  EXPECT_EQ(entry.bytes, LoginItem::desktopEntry(kInstalledAgent));
  EXPECT_EQ(execPathOf(entry.bytes), kInstalledAgent.string());
  EXPECT_TRUE(entry.bytes.starts_with("[Desktop Entry]\n"));
  EXPECT_NE(entry.bytes.find("\nType=Application\n"), std::string::npos);
  EXPECT_TRUE(log.contains("login item → enabled"));

  // On again: already enabled, nothing is written.
  fs::last_write_time(f.item.entryFile(), fs::file_time_type{});
  EXPECT_EQ(f.item.setEnabled(true).state, LoginItemState::enabled);
  EXPECT_EQ(fs::last_write_time(f.item.entryFile()), fs::file_time_type{});

  auto off = f.item.setEnabled(false);
  // Switching off removes the file and reports notRegistered.
  EXPECT_EQ(off.state, LoginItemState::notRegistered);
  EXPECT_FALSE(off.error);
  EXPECT_FALSE(fs::exists(f.item.entryFile()));
  EXPECT_TRUE(log.contains("login item → notRegistered"));
  // Off when never registered: nothing to do, nothing fails.
  EXPECT_EQ(f.item.setEnabled(false).state, LoginItemState::notRegistered);
  // Only the entry was ever in the folder (no temporary files left behind).
  EXPECT_TRUE(fs::is_empty(f.folder));
}

TEST(LoginItem, OnWhileNotInstalledWritesNothingAndSaysWhy) {
  Fixture f;
  f.installed = false;
  LogCapture log;
  auto on = f.item.setEnabled(true);
  EXPECT_EQ(on.state, LoginItemState::notFound);
  ASSERT_TRUE(on.error);
  // The refusal explains itself, and the same text is logged at Error level in the Lifecycle
  // category.
  EXPECT_NE(on.error->find("must be installed first"), std::string::npos) << *on.error;
  EXPECT_FALSE(fs::exists(f.item.entryFile()));
  bool loggedFailure = false;
  for (const auto& line : log.lines())
    if (line.text == "login item register failed: " + *on.error && line.level == LogLevel::Error &&
        line.category == "Lifecycle")
      loggedFailure = true;
  EXPECT_TRUE(loggedFailure);
  EXPECT_TRUE(log.contains("login item → notFound"));

  // An entry left from an installed copy is still removed by switching off.
  f.writeEntry("[Desktop Entry]\nExec=/elsewhere\n");
  // Removal does not depend on being installed, so the state stays notFound with no error.
  auto off = f.item.setEnabled(false);
  EXPECT_EQ(off.state, LoginItemState::notFound);
  EXPECT_FALSE(off.error);
  EXPECT_FALSE(fs::exists(f.item.entryFile()));
}

TEST(LoginItem, HiddenEntryIsReplacedBySwitchingOn) {
  Fixture f;
  f.writeEntry("[Desktop Entry]\nExec=/old\nHidden=true\n");
  EXPECT_EQ(f.item.setEnabled(true).state, LoginItemState::enabled);
  // A hidden entry is overwritten with a fresh one, not left as it was.
  EXPECT_EQ(files::read(f.item.entryFile()).bytes, LoginItem::desktopEntry(kInstalledAgent));
}

TEST(LoginItem, FailedWriteReportsTheFileError) {
  Fixture f;
  // A plain file where the autostart folder should be.
  fs::create_directories(f.folder.parent_path());
  // A plain file where the folder should be makes the write fail: the state stays notRegistered
  // and an error is returned.
  std::ofstream(f.folder) << "x";
  auto on = f.item.setEnabled(true);
  EXPECT_EQ(on.state, LoginItemState::notRegistered);
  EXPECT_TRUE(on.error);
}

TEST(LoginItem, ExecNamesExactlyTheAgentWhateverItsPath) {
  for (const std::string path : {"/opt/Vorlane/vorlane", "/opt/with space/vorlane", "/opt/q\"uote/v",
                                 "/opt/$HOME/`id`/v", "/opt/back\\slash/v", "/opt/100%/%f %u/v", "/opt/it's;|&/v"}) {
    // Quotes, '$', backticks, backslashes, percent signs and shell metacharacters all come back
    // unchanged from the Exec line.
    EXPECT_EQ(execPathOf(LoginItem::desktopEntry(path)), path) << path;
  }
}

TEST(LoginItem, StableInstallPaths) {
  TempHome home;
  // The process id keeps this file's name apart from other runs.
  const fs::path tmpAgent = fs::temp_directory_path() / ("vorlane-login-item-" + std::to_string(::getpid()));
  std::ofstream(tmpAgent) << "x";
  struct Case {
    fs::path path;
    bool stable;
  };
  // Stable means an absolute path to an existing file outside the build tree and the temporary
  // folder. A name ending in " (deleted)" is rejected.
  const Case cases[] = {
      {LoginItem::runningExecutable(), false},  // this test, in its build tree
      {tmpAgent, false},
      {"/bin/sh", true},
      {"/usr/bin/nonexistent-vorlane-agent", false},
      {"relative/vorlane", false},
      {"/usr/bin/env (deleted)", false},
  };
  for (const auto& c : cases) EXPECT_EQ(LoginItem::isStableInstallPath(c.path), c.stable) << c.path;
  fs::remove(tmpAgent);
}

TEST(LoginItem, DefaultFolderFollowsXdgConfigHome) {
  TempHome home;
  const char* old = std::getenv("XDG_CONFIG_HOME");
  const std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
  ::setenv("XDG_CONFIG_HOME", "/somewhere/config", 1);
  // An absolute XDG_CONFIG_HOME is used as given.
  EXPECT_EQ(LoginItem::defaultAutostartFolder(), fs::path("/somewhere/config/autostart"));
  ::setenv("XDG_CONFIG_HOME", "relative/config", 1);
  // A relative value is ignored, as is an unset one, and the folder falls back to
  // .config/autostart under the temporary home.
  EXPECT_EQ(LoginItem::defaultAutostartFolder(), home.path() / ".config" / "autostart");
  ::unsetenv("XDG_CONFIG_HOME");
  EXPECT_EQ(LoginItem::defaultAutostartFolder(), home.path() / ".config" / "autostart");
  // The caller's value, if there was one, is put back.
  if (saved) ::setenv("XDG_CONFIG_HOME", saved->c_str(), 1);
}

TEST(LoginItemConcurrency, RacingSwitchesLeaveAWholeEntryOrNone) {
  Fixture f;
  std::vector<std::thread> threads;
  // Four separate LoginItem instances share one folder, so any locking inside a single instance
  // cannot be what keeps the file whole.
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      // A second instance, as the menu and the control server each have their own.
      LoginItem other{{.autostartFolder = f.folder,
                       .executable = kInstalledAgent,
                       .isInstalled = [](const fs::path&) { return true; }}};
      for (int i = 0; i < 40; ++i) {
        // The offset makes the threads disagree: thread 0 starts by switching on and thread 1 by
        // switching off.
        auto r = other.setEnabled((i + t) % 2 == 0);
        EXPECT_FALSE(r.error) << *r.error;
      }
    });
  for (auto& t : threads) t.join();
  size_t entries = 0;
  for (const auto& e : fs::directory_iterator(f.folder)) {
    ++entries;
    EXPECT_EQ(e.path(), f.item.entryFile());
    EXPECT_EQ(files::read(e.path()).bytes, LoginItem::desktopEntry(kInstalledAgent));
  }
  // However the switches interleave, the folder ends with either no entry or one complete entry,
  // and no temporary file left behind.
  EXPECT_LE(entries, 1u);
}

namespace {

// The application's side of the control protocol's login-item routes.
class LoginItemApp : public vorlane::EngineLifecycle {
 public:
  // Forwards the two login-item calls to the shared item; quit does nothing here.
  explicit LoginItemApp(LoginItem& item) : item_(item) {}
  LoginItemState loginItemState() override { return item_.state(); }
  vorlane::LoginItemSwitch setLoginItem(bool on) override { return item_.setEnabled(on); }
  void quit() override {}

 private:
  LoginItem& item_;
};

}  // namespace

TEST(LoginItem, SwitchedThroughTheControlProtocol) {
  Fixture f;
  const std::string token = "Quessa-pairing-token_0123456789abcdef";
  auto pairing = std::make_shared<vorlane::ControlPairing>(f.home.path() / "control-token");
  pairing->save(token);
  auto app = std::make_shared<LoginItemApp>(f.item);
  // Port 0, and routes are called directly, so no socket is used.
  auto server = vorlane::ControlServer::create({.app = app}, pairing, 0);
  auto post = [&](bool on) {
    vorlane::HTTPRequest r;
    r.method = "POST";
    r.path = "/login-item";
    // The request carries the control header and the bearer token the pairing holds.
    r.headers = {{"x-vorlane-control", "1"}, {"authorization", "Bearer " + token}};
    r.body = on ? R"({"on":true})" : R"({"on":false})";
    r.isComplete = true;
    return server->route(r);
  };

  auto on = post(true);
  EXPECT_EQ(on.status, 200);
  // The body is the same JSON loginItemJson builds for the new state.
  EXPECT_EQ(nlohmann::json::parse(on.body), vorlane::loginItemJson(LoginItemState::enabled));
  EXPECT_TRUE(fs::exists(f.item.entryFile()));
  EXPECT_EQ(post(false).status, 200);
  EXPECT_FALSE(fs::exists(f.item.entryFile()));

  // From a build folder: refused with the reason, nothing written.
  f.installed = false;
  auto refused = post(true);
  EXPECT_EQ(refused.status, 500);
  auto expected = vorlane::loginItemJson(LoginItemState::notFound);
  // A refusal answers 500 with the notFound state plus the kNotInstalled reason, and writes no
  // file.
  expected["error"] = LoginItem::kNotInstalled;
  EXPECT_EQ(nlohmann::json::parse(refused.body), expected);
  EXPECT_FALSE(fs::exists(f.item.entryFile()));
}
