// The shipped program launched again and again for one user: one agent at most,
// launches that hand their URLs to it and end, an agent whose arguments keep no
// token, and a socket that a hostile local client cannot jam.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "control/control_exchange.h"
#include "control/control_server.h"
#include "platform/display_probe.h"
#include "platform/ipc/runtime_folder.h"
#include "process_waits.h"
#include "support/display_servers.h"
#include "support/local_sockets.h"
#include "support/other_user.h"
#include "support/private_temp.h"
#include "support/temp_home.h"
#include "support/virtual_display.h"
#include "support/wait_until.h"

namespace vorlane {
namespace {

using namespace std::chrono_literals;
using testing::contents;

const std::string kLaunchToken = "launch-test-token_0123456789abcdefABCD";

// What a session gives the program beyond a test's home: environment variables set
// (or unset, with none) after the test's own, whether it runs as a user without
// root's rights, and a folder that stands for /tmp in a mount namespace of its own
// (none: the machine's /tmp), where the machine's /run/user is hidden too.
struct Session {
  std::vector<std::pair<std::string, std::optional<std::string>>> environment;
  bool unprivileged = false;
  std::optional<std::filesystem::path> privateTemp;
  std::optional<std::filesystem::path> workingFolder;  // none: the test's own
};

class OneAgentPerUser : public ::testing::Test {
 protected:
  void SetUp() override {
    runtime = home.path() / "runtime";
    std::filesystem::create_directory(runtime);
    ::chmod(runtime.c_str(), 0700);
  }
  void TearDown() override {
    for (pid_t pid : started) testing::endProcess(pid, 5000ms);
    if (user) std::filesystem::remove_all(userTemporaryFolder());
  }

  // The program with `arguments`, without a display, in this test's home and runtime
  // folder; its standard output and error go to files named after `name`.
  pid_t start(const std::string& name, const std::vector<std::string>& arguments, const Session& session = Session()) {
    const auto out = home.path() / (name + ".out"), err = home.path() / (name + ".err");
    const auto noUserRuntimeFolders = home.path() / "no-run-user";
    std::filesystem::create_directories(noUserRuntimeFolders);
    if (session.unprivileged) becomeUnprivileged();
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::unsetenv("DISPLAY");
      ::unsetenv("WAYLAND_DISPLAY");
      ::unsetenv("XDG_SESSION_TYPE");  // a Wayland session's type alone has the agent try wayland-0
      ::unsetenv("QT_QPA_PLATFORM");
      ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
      for (const auto& [variable, value] : session.environment)
        value ? ::setenv(variable.c_str(), value->c_str(), 1) : ::unsetenv(variable.c_str());
      ::dup2(::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), 1);
      ::dup2(::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), 2);
      const std::filesystem::path programFolder = std::filesystem::path(VORLANE_BINARY).parent_path();
      if (session.privateTemp && (!testing::usePrivateTemp(*session.privateTemp, {home.path(), programFolder}) ||
                                  !testing::hideUserRuntimeFolders(noUserRuntimeFolders)))
        ::_exit(125);
      if (session.unprivileged && !testing::becomeUser(*user)) ::_exit(126);
      if (session.workingFolder && ::chdir(session.workingFolder->c_str()) != 0) ::_exit(124);
      std::vector<char*> argv{const_cast<char*>(VORLANE_BINARY)};
      for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      ::execv(VORLANE_BINARY, argv.data());
      ::_exit(127);
    }
    started.push_back(pid);
    return pid;
  }
  std::string out(const std::string& name) const { return contents(home.path() / (name + ".out")); }
  std::string err(const std::string& name) const { return contents(home.path() / (name + ".err")); }

  static int exitStatus(pid_t pid, std::chrono::milliseconds limit) { return testing::exitStatusWithin(pid, limit); }
  // Moves each launch of `running` that has ended, with its exit status, into `ended`;
  // how many have ended.
  static size_t moveEnded(std::map<std::string, pid_t>& running, std::map<std::string, int>& ended) {
    for (auto it = running.begin(); it != running.end();) {
      const int status = exitStatus(it->second, std::chrono::milliseconds(0));
      if (status == -1) {
        ++it;
        continue;
      }
      ended[it->first] = status;
      it = running.erase(it);
    }
    return ended.size();
  }
  bool socketUp(std::chrono::milliseconds limit = 20000ms) const { return socketUpIn(runtime, limit); }
  static bool socketUpIn(const std::filesystem::path& folder, std::chrono::milliseconds limit = 20000ms) {
    return testing::eventually([&] { return std::filesystem::exists(folder / "vorlane-agent.socket"); }, limit, 20ms);
  }

  // From now on the program runs as a user without root's rights (whom folder modes
  // bind), owning this test's home.
  void becomeUnprivileged() {
    if (user) return;
    user = testing::unprivilegedUserId();
    std::filesystem::remove_all(userTemporaryFolder());
    for (const auto& entry : std::filesystem::recursive_directory_iterator(home.path()))
      (void)!::lchown(entry.path().c_str(), *user, *user);
    (void)!::chown(home.path().c_str(), *user, *user);
  }
  // The runtime folder of last resort of the unprivileged user.
  std::filesystem::path userTemporaryFolder() const { return "/tmp/vorlane-" + std::to_string(*user); }

  // Whether the control port is free for the agent this test starts: none that
  // another test started answers there.
  static bool controlPortFree() {
    return testing::controlExchange(ControlServer::kDefaultPort, "GET", "/health", std::nullopt).status == 0;
  }
  static bool servesHealth() {
    return testing::eventually(
        [] { return testing::controlExchange(ControlServer::kDefaultPort, "GET", "/health", std::nullopt).status == 200; },
        20000ms);
  }

  vorlane::testing::TempHome home;
  std::filesystem::path runtime;
  std::vector<pid_t> started;
  std::optional<unsigned> user;
};

TEST_F(OneAgentPerUser, LaunchesAtOnceGiveOneAgentAndTheOthersAskItToShowItsWindow) {
  const pid_t a = start("a", {});
  const pid_t b = start("b", {"--window"});
  const pid_t c = start("c", {"--not-a-switch"});
  // Two of them hand over and end; one stays: the agent.
  std::map<std::string, pid_t> running{{"a", a}, {"b", b}, {"c", c}};
  std::map<std::string, int> ended;
  const auto twoEnded = [&] {
    return moveEnded(running, ended) >= 2;
  };
  WAIT_UNTIL_FOR(twoEnded(), 20s);
  ASSERT_EQ(ended.size(), 2u);
  // The agent has no display: it says it cannot show a window.
  for (const auto& [name, status] : ended) {
    EXPECT_EQ(status, 0) << name << ": " << err(name);
    EXPECT_EQ(out(name), "Vorlane is already running without a display: it cannot show a window.\n")
        << name << ": " << err(name);
  }
  ASSERT_EQ(running.size(), 1u);
  const std::string agent = running.begin()->first;
  EXPECT_EQ(exitStatus(running.begin()->second, 500ms), -1) << err(agent);  // still the agent
  EXPECT_EQ(out(agent), "");

  // A later launch with a URL hands it over too.
  const pid_t later = start("later", {"vorlane://update", "vorlane://bogus#" + kLaunchToken});
  EXPECT_EQ(exitStatus(later, 20000ms), 1);
  EXPECT_EQ(out("later"), "vorlane://update: handed to the running Vorlane\n");
  EXPECT_EQ(err("later"), "vorlane://bogus: not a Vorlane command\n");
}

TEST_F(OneAgentPerUser, TheAgentsArgumentsKeepNoToken) {
  const pid_t agent = start("agent", {"--window", "vorlane://pair?x=1&token=" + kLaunchToken});
  ASSERT_TRUE(socketUp()) << err("agent");
  std::ifstream in("/proc/" + std::to_string(agent) + "/cmdline", std::ios::binary);
  std::stringstream cmdline;
  cmdline << in.rdbuf();
  const std::string text = cmdline.str();
  // Only the URL's scheme, host and path are left.
  EXPECT_NE(text.find("vorlane://pair?" + std::string(10 + kLaunchToken.size(), '*')), std::string::npos) << text;
  for (size_t i = 0; i + 8 <= kLaunchToken.size(); ++i)
    EXPECT_EQ(text.find(kLaunchToken.substr(i, 8)), std::string::npos) << text;

  // A launch that hands a pair URL to an agent without a display says so.
  const pid_t pair = start("pair", {"vorlane://pair?token=" + kLaunchToken});
  EXPECT_EQ(exitStatus(pair, 20000ms), 1);
  EXPECT_EQ(err("pair"), "vorlane://pair?token=…: pairing needs the desktop session\n");
  EXPECT_EQ(out("pair"), "");
}

TEST_F(OneAgentPerUser, AClientHoldingTheSocketNeitherHangsALaunchNorMakesASecondAgent) {
  start("agent", {});
  ASSERT_TRUE(socketUp()) << err("agent");
  const auto path = runtime / "vorlane-agent.socket";
  auto connectTo = [&path] { return testing::connectTo(path); };
  // A same-user client that keeps a connection busy with a byte every 1.5 s, and
  // reconnects whenever it is cut off, beside twenty that connect and wait.
  std::atomic<bool> stop{false};
  std::thread holder([&] {
    while (!stop) {
      const int fd = connectTo();
      while (!stop && fd >= 0 && ::send(fd, "x", 1, MSG_NOSIGNAL) == 1)
        for (int i = 0; i < 15 && !stop; ++i) std::this_thread::sleep_for(100ms);
      if (fd >= 0) ::close(fd);
    }
  });
  std::vector<int> idle;
  for (int i = 0; i < 20; ++i) idle.push_back(connectTo());
  std::this_thread::sleep_for(200ms);

  const pid_t launch = start("launch", {"vorlane://update"});
  const int status = exitStatus(launch, 10000ms);
  stop = true;
  holder.join();
  for (int fd : idle)
    if (fd >= 0) ::close(fd);
  EXPECT_EQ(status, 0) << err("launch");  // -1: still running, as a second agent would
  EXPECT_EQ(out("launch"), "vorlane://update: handed to the running Vorlane\n");
  EXPECT_TRUE(testing::eventually([&] { return err("agent").find("opened by URL: vorlane://update") != std::string::npos; }))
      << err("agent");
}

TEST_F(OneAgentPerUser, ARuntimeFolderThatCannotBeUsedIsPassedOverAndTheAgentStarts) {
  const bool portFree = controlPortFree();
  becomeUnprivileged();
  const auto gone = home.path() / "gone";  // a stale variable after logout
  const auto readOnly = home.path() / "read-only";
  const auto theirs = home.path() / "theirs";  // what `su` keeps
  const auto deep = home.path() / std::string(100, 'd');
  for (const auto& [folder, mode] : {std::pair{readOnly, 0500}, {theirs, 0700}, {deep, 0700}}) {
    std::filesystem::create_directory(folder);
    ::chmod(folder.c_str(), mode);
    ASSERT_EQ(::chown(folder.c_str(), folder == theirs ? 0 : *user, folder == theirs ? 0 : *user), 0);
  }
  for (const auto& folder : {gone, readOnly, theirs, deep}) {
    const std::string name = folder.filename().string().substr(0, 10);
    // The socket of the agent before, if it was ended before it could take it away,
    // must not pass for this agent's.
    std::filesystem::remove(userTemporaryFolder() / "vorlane-agent.socket");
    const pid_t agent = start(name, {}, {{{"XDG_RUNTIME_DIR", folder.string()}}, true});
    EXPECT_TRUE(socketUpIn(userTemporaryFolder())) << folder << ":\n" << err(name);
    EXPECT_EQ(exitStatus(agent, 0ms), -1) << folder << ":\n" << err(name);  // the agent
    EXPECT_NE(err(name).find("runtime folder " + folder.string() + " not used: "), std::string::npos) << err(name);
    if (portFree) {
      EXPECT_TRUE(servesHealth()) << err(name);
    }
    testing::endProcess(agent, 5000ms);
    EXPECT_FALSE(std::filesystem::exists(folder / "vorlane-agent.lock")) << folder;
  }
}

TEST_F(OneAgentPerUser, WithoutXdgRuntimeDirASecondLaunchHandsOverToTheFirst) {
  const Session unset{{{"XDG_RUNTIME_DIR", std::nullopt}}, true};
  const pid_t agent = start("agent", {}, unset);
  becomeUnprivileged();
  ASSERT_TRUE(socketUpIn(userTemporaryFolder())) << err("agent");
  const pid_t second = start("second", {}, unset);
  EXPECT_EQ(exitStatus(second, 20000ms), 0) << err("second");  // -1: a second agent
  EXPECT_EQ(out("second"), "Vorlane is already running without a display: it cannot show a window.\n");
  EXPECT_EQ(exitStatus(agent, 0ms), -1) << err("agent");
}

TEST_F(OneAgentPerUser, WithAnotherUsersTemporaryFolderASecondLaunchHandsOverInTheCacheFolder) {
  becomeUnprivileged();
  // The machine's /tmp is left alone: the program sees this folder there instead,
  // holding another user's /tmp/vorlane-<uid>, open to all, as anyone may make it first.
  const auto privateTemp = home.path() / "tmp";
  std::filesystem::create_directory(privateTemp);
  ::chmod(privateTemp.c_str(), 01777);
  const auto planted = privateTemp / ("vorlane-" + std::to_string(*user));
  std::filesystem::create_directory(planted);
  ::chmod(planted.c_str(), 0777);
  ASSERT_EQ(::chown(planted.c_str(), *user + 1, *user + 1), 0);
  // The cache folder under this test's home, which the program is given too.
  const auto cache = platform::ipc::RuntimeFolders::userCacheFolder();
  ASSERT_TRUE(cache && cache->string().starts_with(home.path().string())) << cache.value_or("");

  const Session session{{{"XDG_RUNTIME_DIR", std::nullopt}}, true, privateTemp};
  const pid_t agent = start("agent", {}, session);
  ASSERT_TRUE(socketUpIn(*cache)) << err("agent");
  EXPECT_NE(err("agent").find("runtime folder " + userTemporaryFolder().string() + " not used: it belongs to another user"),
            std::string::npos)
      << err("agent");
  const pid_t second = start("second", {}, session);
  EXPECT_EQ(exitStatus(second, 20000ms), 0) << err("second");  // -1: a second agent
  EXPECT_EQ(out("second"), "Vorlane is already running without a display: it cannot show a window.\n");
  EXPECT_EQ(exitStatus(agent, 0ms), -1) << err("agent");
  EXPECT_FALSE(std::filesystem::exists(userTemporaryFolder()));  // nothing in the machine's /tmp
}

// Launches from two environments whose first runtime folders differ: one without
// XDG_RUNTIME_DIR (its first is /tmp/vorlane-<uid>), one with it. Each holds its lock
// while it probes a display that never answers (3 s) before it listens. Started at
// once, the second's folder is one the first names last (its cache folder); started
// once the first holds its lock, it is a folder the first never names.
TEST_F(OneAgentPerUser, LaunchesFromEnvironmentsWhoseFirstFoldersDifferGiveOneAgent) {
  const std::string uid = std::to_string(::geteuid());
  testing::FakeXServer silent(false, testing::Manner::silent);
  ASSERT_NE(silent.number(), 0);
  const auto cache = platform::ipc::RuntimeFolders::userCacheFolder();
  ASSERT_TRUE(cache && cache->string().starts_with(home.path().string())) << cache.value_or("");
  std::filesystem::create_directories(*cache);
  ::chmod(cache->c_str(), 0700);
  for (const bool atOnce : {true, false}) {
    const std::string a = atOnce ? "a" : "later-a", b = atOnce ? "b" : "later-b";
    // The machine's /tmp is left alone: both see this folder there instead.
    const auto privateTemp = home.path() / ("tmp-" + a);
    std::filesystem::create_directory(privateTemp);
    ::chmod(privateTemp.c_str(), 01777);
    const auto temporaryFolder = privateTemp / ("vorlane-" + uid);
    const Session unset{{{"XDG_RUNTIME_DIR", std::nullopt}, {"DISPLAY", silent.display()}}, false, privateTemp};
    const Session set{{{"XDG_RUNTIME_DIR", (atOnce ? *cache : runtime).string()}, {"DISPLAY", silent.display()}},
                      false,
                      privateTemp};
    std::map<std::string, pid_t> running{{a, start(a, {}, unset)}};
    if (!atOnce) ASSERT_TRUE(WAIT_UNTIL(platform::ipc::InstanceLock::isHeld(temporaryFolder / "vorlane-agent.lock")));
    running[b] = start(b, {}, set);
    std::map<std::string, int> ended;
    const auto someEnded = [&] {
      return moveEnded(running, ended) > 0;
    };
    // The one that does not become the agent gives up after 10 s.
    ASSERT_TRUE(WAIT_UNTIL_FOR(someEnded(), 15000ms)) << err(a) << err(b);
    ASSERT_EQ(ended.size(), 1u) << err(a) << err(b);
    const auto& [launch, status] = *ended.begin();
    EXPECT_EQ(status, 0) << launch << ": " << err(launch);
    EXPECT_EQ(out(launch), "Vorlane is already running without a display: it cannot show a window.\n")
        << launch << ": " << err(launch);
    const auto& [agent, pid] = *running.begin();
    if (!atOnce) EXPECT_EQ(agent, a);
    EXPECT_EQ(exitStatus(pid, 500ms), -1) << err(agent);  // still the agent
    EXPECT_TRUE(socketUpIn(agent == a ? temporaryFolder : *cache, 0ms)) << err(agent);
    testing::endProcess(pid, 5000ms);
  }
}

TEST_F(OneAgentPerUser, AnAgentWithoutADisplayCarriesOutWhatNeedsNone) {
  const pid_t agent = start("agent", {"vorlane://update", "vorlane://start", "vorlane://show"});
  ASSERT_TRUE(socketUp()) << err("agent");
  ASSERT_TRUE(testing::eventually([&] { return err("agent").find("URL(s) not handled") != std::string::npos; }))
      << err("agent");
  std::string log = err("agent");
  // Its launch prints nothing for what it carried out.
  EXPECT_EQ(log.find("handed to the running Vorlane"), std::string::npos) << log;
  EXPECT_NE(log.find("vorlane://show: needs the desktop session\n"), std::string::npos) << log;
  EXPECT_NE(log.find("opened by URL: vorlane://update"), std::string::npos) << log;
  EXPECT_NE(log.find("opened by URL: vorlane://start"), std::string::npos) << log;
  EXPECT_EQ(testing::occurrences(log, "update: checking for a newer Vorlane"), 1u) << log;
  EXPECT_NE(log.find("1 URL(s) not handled: no display to ask on"), std::string::npos) << log;
  EXPECT_EQ(out("agent"), "");

  // A later launch's update is carried out too: its answer is true.
  const pid_t later = start("later", {"vorlane://update"});
  EXPECT_EQ(exitStatus(later, 20000ms), 0) << err("later");
  EXPECT_EQ(out("later"), "vorlane://update: handed to the running Vorlane\n");
  EXPECT_TRUE(testing::eventually(
      [&] { return testing::occurrences(err("agent"), "update: checking for a newer Vorlane") == 2; }))
      << err("agent");
  EXPECT_EQ(testing::occurrences(err("agent"), "URL(s) not handled"), 1u) << err("agent");
  EXPECT_EQ(exitStatus(agent, 0ms), -1);
}

TEST_F(OneAgentPerUser, ADisplayThatDoesNotOpenLeavesTheAgentWithoutAStatusItem) {
  // A display number without a server: no socket file for it.
  int number = 900;
  while (std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(number))) ++number;
  const std::string display = ":" + std::to_string(number);
  struct Case {
    const char* name;
    Session session;
    std::string why;
    std::vector<std::string> arguments = {};
  };
  std::vector<Case> cases{
      {"gone", {{{"DISPLAY", display}}}, "cannot open the display: DISPLAY=" + display + ": "},
      {"wayland", {{{"WAYLAND_DISPLAY", "vorlane-test-gone"}}},
       "cannot open the display: WAYLAND_DISPLAY=vorlane-test-gone: "},
      // Qt's own switch names the platform in place of QT_QPA_PLATFORM.
      {"-platform", {{{"DISPLAY", display}, {"QT_QPA_PLATFORM", "offscreen"}}},
       "cannot open the display: DISPLAY=" + display + ": ", {"-platform", "xcb"}},
      // Qt finds a platform's plug-in by its name in any case: the name is probed.
      {"-platform XCB", {{{"DISPLAY", display}}}, "cannot open the display: DISPLAY=" + display + ": ",
       {"-platform", "XCB"}},
      {"QT_QPA_PLATFORM=Xcb", {{{"DISPLAY", display}, {"QT_QPA_PLATFORM", "Xcb"}}},
       "cannot open the display: DISPLAY=" + display + ": "},
  };
  // A display that opens, but not the one Qt's "-display" names; and one whose
  // authority file is a FIFO, which the X library would wait on for ever.
  std::optional<testing::VirtualDisplay> open;
  if (testing::onPath("Xvfb")) open.emplace();
  const auto fifo = home.path() / "authority-fifo";
  if (open && !open->display().empty() && ::mkfifo(fifo.c_str(), 0600) == 0) {
    cases.push_back({"-display", {{{"DISPLAY", open->display()}}}, "cannot open the display: -display " + display + ": ",
                     {"--display", display}});
    cases.push_back({"authority FIFO",
                     {{{"DISPLAY", open->display()}, {"XAUTHORITY", fifo.string()}}},
                     "cannot open the display: XAUTHORITY=" + fifo.string() + " is a FIFO"});
    cases.push_back({"authority FIFO, -platform XCB",
                     {{{"DISPLAY", open->display()}, {"XAUTHORITY", fifo.string()}}},
                     "cannot open the display: XAUTHORITY=" + fifo.string() + " is a FIFO", {"-platform", "XCB"}});
  }
  // A server that wants a cookie the session does not have ("Authorization required").
  const auto cookies = home.path() / "xauthority";
  std::optional<testing::VirtualDisplay> guarded;
  const std::string addCookie =
      "xauth -q -f '" + cookies.string() + "' add :0 . 0123456789abcdef0123456789abcdef 2>/dev/null";
  if (testing::onPath("Xvfb") && testing::onPath("xauth") && std::system(addCookie.c_str()) == 0)
    guarded.emplace(std::vector<std::string>{"-auth", cookies.string()});
  if (guarded && !guarded->display().empty())
    cases.push_back({"refused",
                     {{{"DISPLAY", guarded->display()}, {"XAUTHORITY", (home.path() / "none").string()}}},
                     "cannot open the display: DISPLAY=" + guarded->display() + ": "});
  for (const auto& c : cases) {
    const bool portFree = controlPortFree();
    const pid_t agent = start(c.name, c.arguments, c.session);
    int status = -1;  // until the agent is up, or has ended
    testing::eventually([&] { return (status = exitStatus(agent, 0ms)) != -1 || socketUp(0ms); });
    EXPECT_EQ(status, -1) << c.name << ":\n" << err(c.name);  // 134: Qt aborted
    if (status != -1) continue;
    if (portFree) {
      EXPECT_TRUE(servesHealth()) << c.name << ":\n" << err(c.name);
    }
    EXPECT_EQ(exitStatus(agent, 0ms), -1) << c.name << ":\n" << err(c.name);
    // Without the control server to wait for (another program holds its port), the
    // verdict may still be on its way to the log.
    EXPECT_TRUE(testing::eventually([&] { return err(c.name).find(c.why) != std::string::npos; })) << err(c.name);
    EXPECT_NE(err(c.name).find(": running without a status item"), std::string::npos) << err(c.name);
    testing::endProcess(agent, 5000ms);
  }
}

// Qt's own "-display" names the display its windows open on, whatever DISPLAY says.
TEST_F(OneAgentPerUser, TheDisplayQtsSwitchNamesIsTheOneTheAgentOpens) {
  if (!testing::onPath("Xvfb")) GTEST_SKIP() << "no Xvfb here";
  testing::VirtualDisplay open;
  if (open.display().empty()) GTEST_SKIP() << "Xvfb did not start";
  const pid_t agent = start("agent", {"-display", open.display()}, Session{{{"DISPLAY", ":987"}}});
  ASSERT_TRUE(socketUp()) << err("agent");
  EXPECT_TRUE(testing::eventually([&] { return err("agent").find("agent launched") != std::string::npos; }))
      << err("agent");
  EXPECT_EQ(err("agent").find("running without a status item"), std::string::npos) << err("agent");
  EXPECT_EQ(exitStatus(agent, 0ms), -1) << err("agent");
}

// What the X library reads as no cookie (/dev/null, a folder) leaves a display that
// takes clients without one open; and a "-platform" or "-display" that ends the
// arguments without its value is ignored, as Qt ignores it, and never takes the
// agent's own switches for its value.
TEST_F(OneAgentPerUser, AnXDisplayOpensWhereQtsOwnWouldOpen) {
  if (!testing::onPath("Xvfb")) GTEST_SKIP() << "no Xvfb here";
  testing::VirtualDisplay open;
  if (open.display().empty()) GTEST_SKIP() << "Xvfb did not start";
  struct Case {
    const char* name;
    Session session;
    std::vector<std::string> arguments = {};
  };
  const std::vector<Case> cases{
      {"authority dev-null", {{{"DISPLAY", open.display()}, {"XAUTHORITY", "/dev/null"}}}},
      {"authority folder", {{{"DISPLAY", open.display()}, {"XAUTHORITY", home.path().string()}}}},
      {"-platform last", {{{"DISPLAY", open.display()}}}, {"--window", "-platform"}},
      {"-display last", {{{"DISPLAY", open.display()}}}, {"--window", "-display"}},
  };
  for (const auto& c : cases) {
    const pid_t agent = start(c.name, c.arguments, c.session);
    int status = -1;
    EXPECT_TRUE(testing::eventually([&] {
      return (status = exitStatus(agent, 0ms)) != -1 || err(c.name).find("agent launched") != std::string::npos;
    })) << c.name << ":\n" << err(c.name);
    EXPECT_EQ(status, -1) << c.name << ":\n" << err(c.name);  // 134: Qt aborted
    EXPECT_EQ(err(c.name).find("running without a status item"), std::string::npos) << c.name << ":\n" << err(c.name);
    if (status == -1) testing::endProcess(agent, 5000ms);
  }
}

// A relative XDG_RUNTIME_DIR names no fixed place: neither the agent nor Qt, which
// makes its runtime folder when it is missing, makes anything under the working folder.
TEST_F(OneAgentPerUser, ARelativeRuntimeFolderIsMadeNowhere) {
  const auto privateTemp = home.path() / "tmp";
  const auto working = home.path() / "working";
  std::filesystem::create_directory(privateTemp);
  ::chmod(privateTemp.c_str(), 01777);
  std::filesystem::create_directory(working);
  Session session{{{"XDG_RUNTIME_DIR", "relative-runtime"}, {"QT_QPA_PLATFORM", "offscreen"}}, false, privateTemp};
  session.workingFolder = working;
  const pid_t agent = start("agent", {}, session);
  // Its socket is made once Qt's application is.
  ASSERT_TRUE(socketUpIn(privateTemp / ("vorlane-" + std::to_string(::geteuid())))) << err("agent");
  EXPECT_NE(err("agent").find("runtime folder relative-runtime not used: it is not an absolute path"),
            std::string::npos)
      << err("agent");
  EXPECT_TRUE(std::filesystem::is_empty(working)) << std::filesystem::directory_iterator(working)->path();
  EXPECT_EQ(exitStatus(agent, 0ms), -1) << err("agent");
}

// An X server that takes the connection and never answers (a stopped server, a stale
// forward): the agent gives it the probe's limit, runs without a status item, and a
// later launch finds it there.
TEST_F(OneAgentPerUser, ADisplayThatNeverAnswersLeavesAnAgentThatLaterLaunchesFind) {
  testing::FakeXServer silent(false, testing::Manner::silent);
  ASSERT_NE(silent.number(), 0);
  const bool portFree = controlPortFree();
  const Session session{{{"DISPLAY", silent.display()}}};
  const pid_t agent = start("agent", {}, session);
  if (portFree) {
    EXPECT_TRUE(testing::eventually(
        [] { return testing::controlExchange(ControlServer::kDefaultPort, "GET", "/health", std::nullopt).status == 200; },
        std::chrono::duration_cast<std::chrono::milliseconds>(platform::kDisplayAnswerLimit) + 3000ms))
        << err("agent");
  }
  ASSERT_TRUE(socketUp()) << err("agent");
  EXPECT_NE(err("agent").find("cannot open the display: DISPLAY=" + silent.display() +
                              ": no answer within 3 s: running without a status item"),
            std::string::npos)
      << err("agent");
  const pid_t later = start("later", {}, session);
  EXPECT_EQ(exitStatus(later, 20000ms), 0) << err("later");
  EXPECT_EQ(out("later"), "Vorlane is already running without a display: it cannot show a window.\n");
  EXPECT_EQ(exitStatus(agent, 0ms), -1) << err("agent");
}

TEST_F(OneAgentPerUser, AnAgentWithoutADisplaySaysWhatBecameOfItsOwnURLs) {
  const pid_t agent = start("agent", {"vorlane://pair?token=" + kLaunchToken, "vorlane://show"});
  ASSERT_TRUE(socketUp()) << err("agent");
  // Its launch says so at once; the agent logs them once its engine has started.
  ASSERT_TRUE(testing::eventually([&] { return err("agent").find("URL(s) not handled") != std::string::npos; }))
      << err("agent");
  const std::string log = err("agent");
  EXPECT_NE(log.find("2 URL(s) not handled: no display to ask on"), std::string::npos) << log;
  EXPECT_NE(log.find("vorlane://pair?token=…: pairing needs the desktop session\n"
                     "vorlane://show: needs the desktop session\n"),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find(kLaunchToken), std::string::npos);
  EXPECT_EQ(exitStatus(agent, 0ms), -1);

  // A later launch's show is not taken either.
  const pid_t show = start("show", {"vorlane://show"});
  EXPECT_EQ(exitStatus(show, 20000ms), 1);
  EXPECT_EQ(err("show"), "vorlane://show: needs the desktop session\n");
}

}  // namespace
}  // namespace vorlane
