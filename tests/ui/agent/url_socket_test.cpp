// URLs from a later launch reach the running agent over its user-only socket, and
// the launch says what became of them; a launch with nothing to hand on asks the
// agent to show its window, and only one launch ever becomes the agent.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <sstream>
#include <thread>

#include "platform/ipc/local_message_client.h"
#include "platform/log.h"
#include "platform/process_tree.h"
#include "support/local_sockets.h"
#include "support/temp_home.h"
#include "support/wait_until.h"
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
  // What was handed on once at least `n` deliveries came (they come off the socket's
  // thread, after its answer), or after 10 s.
  std::vector<std::vector<std::string>> waitFor(size_t n) {
    std::unique_lock lock(mutex);
    cv.wait_for(lock, std::chrono::seconds(10), [&] { return deliveries.size() >= n; });
    return deliveries;
  }
  std::vector<std::optional<RequestingApplication>> sendersOnceThereAre(size_t n) {
    waitFor(n);
    std::lock_guard g(mutex);
    return senders;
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
  URLSocket::SenderLookup noSender{[](int) { return std::nullopt; }, {}};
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
  ASSERT_EQ(received.waitFor(1).size(), 1u);
  EXPECT_EQ(received.all()[0], (std::vector<std::string>{"vorlane://show", "vorlane://pair?token=" + kSocketToken}));

  const auto bogus = launch(runtime, {"vorlane://bogus#" + kSocketToken, "vorlane://update"});
  EXPECT_EQ(bogus.status, 1);
  EXPECT_EQ(bogus.out, "vorlane://update: handed to the running Vorlane\n");
  EXPECT_EQ(bogus.err, "vorlane://bogus: not a Vorlane command\n");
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
  ASSERT_EQ(received.waitFor(1).size(), 1u);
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
  EXPECT_EQ(early.err.rfind("vorlane: not started: another launch holds the agent lock", 0), 0u)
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
    EXPECT_EQ(received.waitFor(racing.size()).size(), racing.size());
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
  // message, after twenty that only connect. The server keeps the newest connections,
  // so the holder comes last: made before it, the idle ones cannot push it out before
  // its first send, whichever thread the machine runs first.
  std::vector<int> idle;
  for (int i = 0; i < 20; ++i) {
    const int fd = vorlane::testing::connectTo(path);
    ASSERT_GE(fd, 0);
    idle.push_back(fd);
  }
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
  if (!WAIT_UNTIL(held.load())) {
    holder.join();
    for (int fd : idle) ::close(fd);
    return;
  }
  const auto handed = launch(runtime, {"vorlane://update"});
  const bool stillHolding = !dropped;  // the launch did not wait for the holder to be dropped
  holder.join();
  for (int fd : idle) ::close(fd);
  EXPECT_TRUE(stillHolding);
  EXPECT_EQ(handed.status, 0) << handed.err;
  EXPECT_FALSE(handed.becameAgent);
  // Only the launch's URL was handed on, never the holder's bytes.
  EXPECT_EQ(received.waitFor(1), std::vector<std::vector<std::string>>{{"vorlane://update"}});
}

TEST_F(URLSocketTest, WhoSentAPairURLIsLookedUpFromThePeer) {
  std::mutex mutex;
  std::vector<int> walked;
  std::vector<std::string> named;
  URLSocket::SenderLookup lookup{
      [&](int pid) {
        std::lock_guard g(mutex);
        walked.push_back(pid);
        return std::optional<platform::ProcessInfo>(platform::ProcessInfo{.pid = 4242, .executable = "/opt/quessa/quessa"});
      },
      [&](const platform::ProcessInfo& asker) {
        std::lock_guard g(mutex);
        named.push_back(asker.executable.string());
        return RequestingApplication{"com.quessa.app", "Quessa"};
      }};
  URLSocket socket(path, true, received.sink(), platform::Clock::system(), lookup);
  launch(runtime, {"vorlane://show"});
  launch(runtime, {"vorlane://show", "vorlane://pair?token=" + kSocketToken});
  const auto senders = received.sendersOnceThereAre(2);
  std::lock_guard g(mutex);
  // Every connection is walked from its peer's own id; only a pair URL is named.
  EXPECT_EQ(walked, (std::vector<int>{::getpid(), ::getpid()}));
  EXPECT_EQ(named, std::vector<std::string>{"/opt/quessa/quessa"});
  ASSERT_EQ(senders.size(), 2u);
  EXPECT_FALSE(senders[0]);
  ASSERT_TRUE(senders[1]);
  EXPECT_EQ(senders[1]->bundleIdentifier, "com.quessa.app");
  EXPECT_EQ(senders[1]->pid, 4242);
  EXPECT_EQ(senders[1]->executable, "/opt/quessa/quessa");
}

// Reading the desktop entries can take a while (thousands of them): the launch has
// its answer first, and an agent that cannot ask reads none.
TEST_F(URLSocketConcurrency, TheSenderIsNamedAfterTheLaunchHasItsAnswer) {
  std::mutex mutex;
  std::condition_variable cv;
  bool release = false;
  int walks = 0, names = 0;
  auto lookup = [&](bool blocks) {
    return URLSocket::SenderLookup{[&](int pid) {
                                     std::lock_guard g(mutex);
                                     ++walks;
                                     return std::optional<platform::ProcessInfo>(platform::ProcessInfo{.pid = pid});
                                   },
                                   [&, blocks](const platform::ProcessInfo&) {
                                     std::unique_lock lock(mutex);
                                     ++names;
                                     if (blocks) cv.wait(lock, [&] { return release; });
                                     return RequestingApplication{"com.quessa.app", "Quessa"};
                                   }};
  };
  {
    URLSocket socket(path, true, received.sink(), platform::Clock::system(), lookup(true));
    const auto pair = launch(runtime, {"vorlane://pair?token=" + kSocketToken});
    EXPECT_EQ(pair.status, 0) << pair.err;
    EXPECT_EQ(pair.out, "vorlane://pair?token=…: handed to the running Vorlane\n");
    {
      std::lock_guard g(mutex);
      release = true;
    }
    cv.notify_all();
    const auto senders = received.sendersOnceThereAre(1);
    ASSERT_EQ(senders.size(), 1u);
    EXPECT_TRUE(senders[0]);
  }
  {
    URLSocket headless(path, false, received.sink(), platform::Clock::system(), lookup(false));
    EXPECT_EQ(launch(runtime, {"vorlane://pair?token=" + kSocketToken, "vorlane://show"}).status, 1);
    const auto senders = received.sendersOnceThereAre(2);
    ASSERT_EQ(senders.size(), 2u);
    EXPECT_FALSE(senders[1]);
  }
  std::lock_guard g(mutex);
  EXPECT_EQ(walks, 1) << "an agent that cannot ask walks nothing";
  EXPECT_EQ(names, 1) << "an agent that cannot ask names nothing";
}

// A message of many pieces: empty ones are passed over; one of more than 16 URLs is
// closed unanswered, logged once, and none of it is handed on.
TEST_F(URLSocketTest, AMessageOfManyPiecesIsRefusedWhole) {
  LogCapture log;
  URLSocket socket(path, true, received.sink(), platform::Clock::system(), noSender);
  const auto repeat = [](const std::string& piece, size_t times) {
    std::string text;
    for (size_t i = 0; i < times; ++i) text += piece;
    return text;
  };
  const std::vector<std::string> sixteen(16, "vorlane://update");
  struct Case {
    std::string what, message, answer;  // an empty answer: closed without one
  };
  const std::vector<Case> cases{
      {"64 KiB of NULs", std::string(64 * 1024, '\0'), ""},
      {"empty pieces around URLs", std::string("\0vorlane://show\0\0\0vorlane://update\0\0", 37), "ok\nok\n"},
      {"16 URLs", URLSocket::encode(sixteen), repeat("ok\n", 16)},
      {"17 URLs", repeat(std::string("vorlane://update") + '\0', 17), ""},
      {"32768 pieces of x", repeat(std::string("x") + '\0', 32768), ""},
  };
  for (const auto& c : cases) {
    const auto e = platform::ipc::LocalExchange::run(path, c.message);
    EXPECT_EQ(e.outcome, platform::ipc::LocalExchange::Outcome::answered) << c.what << ": " << e.reason;
    EXPECT_EQ(e.answer, c.answer) << c.what;
  }
  EXPECT_EQ(launch(runtime, {"vorlane://start"}).status, 0);  // handed on after all the others
  EXPECT_EQ(received.waitFor(3), (std::vector<std::vector<std::string>>{
                                     {"vorlane://show", "vorlane://update"}, sixteen, {"vorlane://start"}}));
  const auto texts = log.texts();
  EXPECT_EQ(std::count(texts.begin(), texts.end(), "URL socket: a message of more than 16 URLs dropped"), 2);
  EXPECT_LE(texts.size(), 4u);
}

// Another user's connection is refused and logged, at most once a second: a user
// who keeps knocking cannot flood the log.
TEST_F(URLSocketTest, ARefusedPeerIsLoggedAtMostOnceASecond) {
  LogCapture log;
  platform::ManualClock clock;
  // The socket serves another user, so this process's connections are the stranger's.
  URLSocket socket(path, true, received.sink(), clock, noSender, ::getuid() + 1);
  const auto knock = [&] { return launch(runtime, {"vorlane://show"}); };
  const auto refusals = [&] {
    const auto texts = log.texts();
    return std::count(texts.begin(), texts.end(), "URL socket: refused a connection from another user");
  };
  for (int i = 0; i < 3; ++i) EXPECT_EQ(knock().status, 1);
  EXPECT_EQ(refusals(), 1);
  clock.advance(URLSocket::kRefusalLogInterval - std::chrono::milliseconds(1));
  knock();
  EXPECT_EQ(refusals(), 1);
  clock.advance(std::chrono::milliseconds(1));
  knock();
  EXPECT_EQ(refusals(), 2);
  EXPECT_TRUE(received.all().empty());
}

TEST_F(URLSocketTest, OnTheSystemClockABurstOfRefusedPeersIsLoggedOnce) {
  LogCapture log;
  URLSocket socket(path, true, received.sink(), platform::Clock::system(), noSender, ::getuid() + 1);
  for (int i = 0; i < 5; ++i) launch(runtime, {"vorlane://show"});
  const auto texts = log.texts();
  const auto n = std::count(texts.begin(), texts.end(), "URL socket: refused a connection from another user");
  EXPECT_GE(n, 1);
  EXPECT_LE(n, 2);  // the burst may straddle one second's end, on a slow machine
}

}  // namespace
}  // namespace vorlane::ui
