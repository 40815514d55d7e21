// URLs from a later launch reach the running agent over its user-only socket, and
// the launch says what became of them; a launch with nothing to hand on asks the
// agent to show its window, and only one launch ever becomes the agent.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <sstream>
#include <thread>

#include "support/local_sockets.h"
#include "support/temp_home.h"
#include "ui/agent/agent_launch.h"
#include "ui/agent/url_socket.h"

namespace vorlane::ui {
namespace {

using namespace std::chrono_literals;

const std::string kSocketToken = "socket-test-token_0123456789abcdef0123";

struct Received {
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<std::vector<std::string>> deliveries;
  std::vector<std::optional<RequestingApplication>> senders;
  URLSocket::Received sink() {
    return [this](std::vector<std::string> urls, std::optional<RequestingApplication> sender) {
      std::lock_guard g(mutex);
      deliveries.push_back(std::move(urls));
      senders.push_back(std::move(sender));
      cv.notify_all();
    };
  }
  std::vector<std::vector<std::string>> all() {
    std::lock_guard g(mutex);
    return deliveries;
  }
};

struct Launch {
  int status = -1;
  bool becameAgent = false;
  std::string out, err;
};

Launch launch(const std::filesystem::path& runtime, const std::vector<std::string>& urls,
              platform::Duration lockWait = AgentLaunch::kLockWait) {
  std::ostringstream out, err;
  platform::ipc::RuntimeFolders folders({{runtime}}, ::geteuid(), URLSocket::kFileName);
  auto l = AgentLaunch::reach(folders, urls, out, err, lockWait);
  Launch result;
  result.status = l.exitStatus.value_or(-1);
  result.becameAgent = l.lock != nullptr;
  result.out = out.str();
  result.err = err.str();
  return result;
}

struct URLSocketTest : ::testing::Test {
  // A runtime folder is used only when nobody else may enter it.
  URLSocketTest() { std::filesystem::permissions(runtime, std::filesystem::perms::owner_all); }
  vorlane::testing::TempHome home;
  std::filesystem::path runtime = home.path();
  std::filesystem::path path = runtime / URLSocket::kFileName;
  Received received;
  // Nobody is asked who sent a URL: this process is both ends.
  URLSocket::SenderLookup noSender = [](int) { return std::nullopt; };
};

// The socket's own thread, the launches' threads and the agent's callback meet here.
struct URLSocketConcurrency : URLSocketTest {};

TEST_F(URLSocketConcurrency, HandsTheURLsOnAndSaysWhatBecameOfEach) {
  URLSocket socket(path, true, received.sink(), platform::Clock::system(), noSender);
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  const auto handed = launch(runtime, {"vorlane://show", "vorlane://pair?token=" + kSocketToken});
  EXPECT_EQ(handed.status, 0);
  EXPECT_FALSE(handed.becameAgent);
  EXPECT_EQ(handed.out, "vorlane://show: handed to the running Vorlane\n"
                        "vorlane://pair?token=…: handed to the running Vorlane\n");
  EXPECT_EQ(handed.err, "");
  ASSERT_EQ(received.all().size(), 1u);
  EXPECT_EQ(received.all()[0], (std::vector<std::string>{"vorlane://show", "vorlane://pair?token=" + kSocketToken}));

  const auto bogus = launch(runtime, {"vorlane://bogus#" + kSocketToken, "vorlane://update"});
  EXPECT_EQ(bogus.status, 1);
  EXPECT_EQ(bogus.out, "vorlane://update: handed to the running Vorlane\n");
  EXPECT_EQ(bogus.err, "vorlane://bogus#…: not a Vorlane command\n");
}

TEST_F(URLSocketTest, AnAgentWithoutADisplayCannotBeAskedToPair) {
  URLSocket socket(path, false, received.sink(), platform::Clock::system(), noSender);
  const auto pair = launch(runtime, {"vorlane://pair?token=" + kSocketToken, "vorlane://start"});
  EXPECT_EQ(pair.status, 1);
  EXPECT_EQ(pair.err, "vorlane://pair?token=…: pairing needs the desktop session\n");
  EXPECT_EQ(pair.out, "vorlane://start: handed to the running Vorlane\n");
}

TEST_F(URLSocketTest, ASecondPlainLaunchAsksTheAgentToShowItsWindow) {
  URLSocket socket(path, true, received.sink(), platform::Clock::system(), noSender);
  const auto plain = launch(runtime, {});
  EXPECT_EQ(plain.status, 0);
  EXPECT_EQ(plain.out, "Vorlane is already running: asked it to show its window.\n");
  ASSERT_EQ(received.all().size(), 1u);
  EXPECT_EQ(received.all()[0], std::vector<std::string>{"vorlane://show"});
}

TEST_F(URLSocketConcurrency, OnlyOneLaunchBecomesTheAgent) {
  // Nobody runs: the first launch takes the lock and becomes the agent.
  std::ostringstream out, err;
  platform::ipc::RuntimeFolders folders({{runtime}}, ::geteuid(), URLSocket::kFileName);
  auto first = AgentLaunch::reach(folders, {}, out, err);
  ASSERT_TRUE(first.lock) << err.str();
  EXPECT_FALSE(first.exitStatus);

  // Another launch finds the lock held and waits for the agent's socket.
  const auto early = launch(runtime, {"vorlane://show"}, 100ms);
  EXPECT_FALSE(early.becameAgent);
  EXPECT_EQ(early.status, 1);
  EXPECT_EQ(early.err.rfind("vorlane: the running agent did not take the URL: another launch holds the agent lock", 0), 0u)
      << early.err;

  // Launches at the same time as the agent comes up reach it once it listens.
  {
    std::vector<Launch> racing(4);
    std::vector<std::thread> threads;
    for (auto& r : racing) threads.emplace_back([&r, this] { r = launch(runtime, {"vorlane://update"}); });
    std::this_thread::sleep_for(50ms);
    URLSocket socket(path, true, received.sink(), platform::Clock::system(), noSender);
    for (auto& t : threads) t.join();
    for (const auto& r : racing) {
      EXPECT_FALSE(r.becameAgent);
      EXPECT_EQ(r.status, 0) << r.err;
    }
    EXPECT_EQ(received.all().size(), racing.size());
  }

  // The agent gone (its socket removed, its lock released), the next launch becomes it.
  first.lock.reset();
  EXPECT_TRUE(launch(runtime, {}).becameAgent);
}

TEST_F(URLSocketTest, AStaleSocketIsTakenOver) {
  ASSERT_TRUE(vorlane::testing::leaveStaleSocket(path));
  const auto none = launch(runtime, {"vorlane://update"});
  EXPECT_TRUE(none.becameAgent);  // a refused connection: nobody runs
  URLSocket again(path, true, received.sink(), platform::Clock::system(), noSender);
  EXPECT_EQ(launch(runtime, {"vorlane://update"}).status, 0);
}

TEST_F(URLSocketConcurrency, AClientThatHoldsItsConnectionKeepsNoLaunchOut) {
  URLSocket socket(path, true, received.sink(), platform::Clock::system(), noSender);
  // A client of the same user that sends a byte now and then and never ends its
  // message, alongside twenty that only connect.
  std::atomic<bool> held{false}, dropped{false};
  std::thread holder([&] {
    const int fd = vorlane::testing::connectTo(path);
    if (fd < 0) return;
    // Until the agent ends the connection (a message must be complete within 1 s).
    for (int i = 0; i < 100 && ::send(fd, "vorlane://show", 14, MSG_NOSIGNAL) > 0; ++i) {
      held = true;
      std::this_thread::sleep_for(300ms);
    }
    dropped = true;
    ::close(fd);
  });
  std::vector<int> idle;
  for (int i = 0; i < 20; ++i) {
    const int fd = vorlane::testing::connectTo(path);
    ASSERT_GE(fd, 0);
    idle.push_back(fd);
  }
  while (!held) std::this_thread::sleep_for(10ms);
  const auto handed = launch(runtime, {"vorlane://update"});
  const bool stillHolding = !dropped;  // the launch did not wait for the holder to be dropped
  holder.join();
  for (int fd : idle) ::close(fd);
  EXPECT_TRUE(stillHolding);
  EXPECT_EQ(handed.status, 0) << handed.err;
  EXPECT_FALSE(handed.becameAgent);
  // Only the launch's URL was handed on, never the holder's bytes.
  EXPECT_EQ(received.all(), std::vector<std::vector<std::string>>{{"vorlane://update"}});
}

TEST_F(URLSocketTest, WhoSentAPairURLIsLookedUpFromThePeer) {
  std::vector<int> asked;
  URLSocket socket(path, true, received.sink(), platform::Clock::system(), [&asked](int pid) {
    asked.push_back(pid);
    return std::optional<RequestingApplication>(RequestingApplication{"com.quessa.app", "Quessa"});
  });
  launch(runtime, {"vorlane://show"});
  launch(runtime, {"vorlane://show", "vorlane://pair?token=" + kSocketToken});
  EXPECT_EQ(asked, std::vector<int>{::getpid()});  // only for a pair URL, and the peer's own id
  ASSERT_EQ(received.senders.size(), 2u);
  EXPECT_FALSE(received.senders[0]);
  ASSERT_TRUE(received.senders[1]);
  EXPECT_EQ(received.senders[1]->bundleIdentifier, "com.quessa.app");
}

}  // namespace
}  // namespace vorlane::ui
