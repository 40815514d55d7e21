// A launch finds the user's agent in any usable runtime folder, passes over a folder
// that fails and becomes the agent in the next, becomes no agent while another
// launch holds the lock of a usable folder, and reports what an agent without a
// display or a listener of another user made of its URLs.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <future>
#include <sstream>

#include "app/command_line.h"
#include "platform/ipc/local_message_server.h"
#include "platform/log.h"
#include "support/other_user.h"
#include "support/temp_home.h"
#include "support/wait_until.h"
#include "ui/agent/agent_launch.h"
#include "ui/agent/url_socket.h"

namespace vorlane::ui {
namespace {

namespace fs = std::filesystem;
using platform::ipc::RuntimeFolders;

const std::string kLaunchUnitToken = "launch-unit-token_0123456789abcdef0123";

struct Reached {
  int status = -1;
  bool becameAgent = false;
  std::optional<fs::path> folder;
  std::string out, err;
};

struct AgentLaunchTest : ::testing::Test {
  vorlane::testing::TempHome home;
  fs::path folder(const std::string& name, unsigned mode = 0700) {
    const fs::path p = home.path() / name;
    fs::create_directory(p);
    ::chmod(p.c_str(), mode);
    return p;
  }
  Reached launch(const std::vector<fs::path>& candidates, const std::vector<std::string>& urls,
                 std::chrono::milliseconds lockWait = std::chrono::milliseconds(200)) {
    std::vector<RuntimeFolders::Candidate> all;
    for (const auto& c : candidates) all.push_back({c});
    RuntimeFolders folders(all, ::geteuid(), URLSocket::kFileName);
    std::ostringstream out, err;
    auto l = AgentLaunch::reach(folders, urls, out, err, lockWait);
    held.push_back(std::move(l.lock));
    return {l.exitStatus.value_or(-1), held.back() != nullptr, l.folder, out.str(), err.str()};
  }
  std::unique_ptr<URLSocket> agent(const fs::path& in, bool canAsk) {
    return std::make_unique<URLSocket>(
        in / URLSocket::kFileName, canAsk, [](auto, auto) {}, platform::Clock::system(),
        URLSocket::SenderLookup{[](int) { return std::nullopt; }, {}});
  }
  std::vector<std::unique_ptr<platform::ipc::InstanceLock>> held;
};

TEST_F(AgentLaunchTest, AFolderThatFailsIsPassedOverAndTheAgentStartsInTheNext) {
  const fs::path good = folder("good");
  const fs::path theirs = folder("theirs");
  ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);  // what `su` keeps
  fs::create_directory_symlink(good, home.path() / "link");
  const std::vector<fs::path> failing{home.path() / "missing", theirs, folder("open", 01777), home.path() / "link",
                                      folder(std::string(100, 'l'))};
  for (const auto& first : failing) {
    const auto l = launch({first, good}, {"vorlane://update"});
    EXPECT_TRUE(l.becameAgent) << first << ": " << l.err;
    EXPECT_EQ(l.status, -1) << first;
    EXPECT_EQ(l.folder, good) << first;
    EXPECT_EQ(l.err, "") << first;
    held.clear();
  }
}

TEST_F(AgentLaunchTest, AnAgentInAnyUsableFolderIsFoundBeforeALockIsTaken) {
  const fs::path first = folder("first"), second = folder("second");
  const auto running = agent(second, true);
  const auto l = launch({home.path() / "missing", first, second}, {"vorlane://update"});
  EXPECT_EQ(l.status, 0) << l.err;
  EXPECT_EQ(l.out, "vorlane://update: handed to the running Vorlane\n");
  EXPECT_FALSE(fs::exists(first / URLSocket::kLockFileName));  // asking makes nothing
}

// Another launch (of another environment, whose first folder this one's list names
// later) holds its lock and does not listen yet: it is becoming the agent there.
TEST_F(AgentLaunchTest, ALockHeldInAnotherUsableFolderKeepsALaunchFromBecomingTheAgent) {
  const fs::path first = folder("first"), second = folder("second");
  auto other = platform::ipc::InstanceLock::tryTake(second / URLSocket::kLockFileName);
  ASSERT_TRUE(other.lock) << other.error;
  const auto l = launch({first, second}, {"vorlane://update"});
  EXPECT_FALSE(l.becameAgent);
  EXPECT_EQ(l.status, 1);
  EXPECT_EQ(l.err, "vorlane: not started: another launch holds the agent lock in " + second.string() +
                       ", and nothing answers at " + (second / URLSocket::kFileName).string() + "\n");
  // It let its own lock go.
  EXPECT_TRUE(platform::ipc::InstanceLock::tryTake(first / URLSocket::kLockFileName).lock);
}

TEST_F(AgentLaunchTest, ALaunchThatMetAnotherLaunchsLockHandsOverOnceThatOneListens) {
  const fs::path first = folder("first"), second = folder("second");
  auto other = platform::ipc::InstanceLock::tryTake(second / URLSocket::kLockFileName);
  ASSERT_TRUE(other.lock) << other.error;
  auto reached = std::async(std::launch::async, [&] {
    return launch({first, second}, {"vorlane://update"}, std::chrono::seconds(10));
  });
  // It has tried its own folder's lock, and goes on trying.
  ASSERT_TRUE(WAIT_UNTIL(fs::exists(first / URLSocket::kLockFileName)));
  const auto running = agent(second, true);
  ASSERT_TRUE(WAIT_UNTIL_FOR(reached.wait_for(std::chrono::seconds(0)) == std::future_status::ready,
                             std::chrono::seconds(20)));
  const auto l = reached.get();
  EXPECT_FALSE(l.becameAgent);
  EXPECT_EQ(l.status, 0) << l.err;
  EXPECT_EQ(l.out, "vorlane://update: handed to the running Vorlane\n");
}

// XDG_RUNTIME_DIR may name a folder that comes again later in the list.
TEST_F(AgentLaunchTest, AFolderNamedTwiceIsOneFolder) {
  const fs::path runtime = folder("runtime");
  for (const auto& again : {runtime, runtime / "."}) {
    const auto l = launch({runtime, again}, {"vorlane://update"});
    EXPECT_TRUE(l.becameAgent) << again << ": " << l.err;
    EXPECT_EQ(l.folder, runtime) << again;
    held.clear();
  }
}

TEST_F(AgentLaunchTest, WithNoUsableFolderTheAgentRunsWithoutTheGuardAndSaysSo) {
  LogCapture log;
  const auto l = launch({home.path() / "missing", folder("open", 0755)}, {});
  EXPECT_EQ(l.status, -1);
  EXPECT_FALSE(l.becameAgent);
  EXPECT_FALSE(l.folder);
  EXPECT_TRUE(log.contains("no usable runtime folder: running without the one-agent guard"));
}

TEST_F(AgentLaunchTest, AnAgentWithoutADisplaySaysItCannotShowAWindow) {
  const fs::path runtime = folder("runtime");
  const auto headless = agent(runtime, false);
  const auto plain = launch({runtime}, {});
  EXPECT_EQ(plain.status, 0);
  EXPECT_EQ(plain.out, "Vorlane is already running without a display: it cannot show a window.\n");
  EXPECT_EQ(plain.err, "");

  const auto urls =
      launch({runtime}, {"vorlane://show", "vorlane://pair?token=" + kLaunchUnitToken, "vorlane://start"});
  EXPECT_EQ(urls.status, 1);
  EXPECT_EQ(urls.err,
            "vorlane://show: needs the desktop session\n"
            "vorlane://pair?token=…: pairing needs the desktop session\n");
  EXPECT_EQ(urls.out, "vorlane://start: handed to the running Vorlane\n");
}

// A launch that gives up says what happened: nothing was started, or what the running
// agent did not take (its URLs, or with none the request to show its window).
TEST_F(AgentLaunchTest, ALaunchThatGivesUpSaysWhatHappened) {
  const fs::path busy = folder("busy"), running = folder("running");
  auto other = platform::ipc::InstanceLock::tryTake(busy / URLSocket::kLockFileName);
  ASSERT_TRUE(other.lock) << other.error;
  const std::string notStarted = "vorlane: not started: another launch holds the agent lock in " + busy.string() +
                                 ", and nothing answers at " + (busy / URLSocket::kFileName).string() + "\n";
  // An agent that reads the request and closes without a word.
  platform::ipc::LocalMessageServer mute(running / URLSocket::kFileName,
                                         [](std::string, const platform::ipc::PeerCredentials&) { return std::nullopt; });
  struct Case {
    fs::path folder;
    std::vector<std::string> urls;
    std::string err;
  };
  const std::vector<Case> cases{
      {busy, {}, notStarted},
      {busy, {"vorlane://update"}, notStarted},
      {running, {}, "vorlane: the running agent did not take the request to show its window: it closed without answering\n"},
      {running, {"vorlane://update"}, "vorlane: the running agent did not take the URL: it closed without answering\n"},
  };
  for (const auto& c : cases) {
    const auto l = launch({c.folder}, c.urls, std::chrono::milliseconds(0));
    EXPECT_EQ(l.status, 1) << c.folder;
    EXPECT_FALSE(l.becameAgent) << c.folder;
    EXPECT_EQ(l.err, c.err);
    EXPECT_EQ(l.out, "");
  }
}

// The process entry hides the secrets of the launch's own arguments before the
// launch reaches the agent; the launch works with the URLs of the copy taken before
// that, so that a running agent is handed each URL with its token, not the mask,
// whether it hands over or gives up.
TEST_F(AgentLaunchTest, ALaunchHandsTheRunningAgentItsURLsAsGiven) {
  const fs::path listening = folder("listening"), busy = folder("busy");
  std::promise<std::vector<std::string>> received;
  const auto running = std::make_unique<URLSocket>(
      listening / URLSocket::kFileName, true,
      [&received](std::vector<std::string> urls, auto) { received.set_value(std::move(urls)); },
      platform::Clock::system(), URLSocket::SenderLookup{[](int) { return std::nullopt; }, {}});
  auto other = platform::ipc::InstanceLock::tryTake(busy / URLSocket::kLockFileName);
  ASSERT_TRUE(other.lock) << other.error;
  const std::string pair = "vorlane://pair?token=" + kLaunchUnitToken;
  const std::vector<std::string> given{"--window", pair};
  struct Case {
    const char* name;
    fs::path candidate;
    int status;
  };
  for (const Case& c : {Case{"hands over", listening, 0}, Case{"gives up", busy, 1}}) {
    std::ostringstream out, err;
    RuntimeFolders folders({{c.candidate}}, ::geteuid(), URLSocket::kFileName);
    const auto l = AgentLaunch::reach(folders, app::urlArguments(given), out, err, std::chrono::milliseconds(0));
    EXPECT_EQ(l.exitStatus, c.status) << c.name << ": " << err.str();
  }
  auto urls = received.get_future();
  ASSERT_EQ(urls.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(urls.get(), std::vector<std::string>{pair});
}

TEST_F(AgentLaunchTest, AListenerOfAnotherUserIsSentNothing) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can listen as another user";
  const fs::path runtime = folder("runtime");
  vorlane::testing::ForeignListener stranger(runtime / URLSocket::kFileName, vorlane::testing::unprivilegedUserId());
  ASSERT_TRUE(stranger.listening());
  const auto l = launch({runtime}, {"vorlane://pair?token=" + kLaunchUnitToken});
  EXPECT_EQ(l.status, 1);
  EXPECT_EQ(l.err,
            "vorlane: the socket at " + (runtime / URLSocket::kFileName).string() + " belongs to another user\n");
  EXPECT_EQ(l.out, "");
  EXPECT_EQ(stranger.bytesReceived(), 0);
}

}  // namespace
}  // namespace vorlane::ui
