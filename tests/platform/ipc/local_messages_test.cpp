// Messages over the user's local socket: what a server takes and hands on, and what
// a client waiting on it can count on, with clients that hold connections open.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/ipc/instance_lock.h"
#include "platform/ipc/local_message_client.h"
#include "platform/ipc/local_message_server.h"
#include "support/local_sockets.h"
#include "support/temp_home.h"
#include "support/wait_until.h"

namespace vorlane::platform::ipc {
namespace {

using namespace std::chrono_literals;
using Outcome = LocalExchange::Outcome;

// A client that connects and then does only what the test tells it to.
struct RawClient {
  int fd = -1;
  explicit RawClient(const std::filesystem::path& path) : fd(vorlane::testing::connectTo(path, SOCK_CLOEXEC)) {}
  ~RawClient() {
    if (fd >= 0) ::close(fd);
  }
  void send(const std::string& bytes) const { ASSERT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), ssize_t(bytes.size())); }
  // Whether the server has ended this connection, waiting at most `limit` for it.
  bool endedBy(std::chrono::milliseconds limit) const {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(limit.count())) <= 0) return false;
    char c;
    return ::recv(fd, &c, 1, MSG_DONTWAIT) <= 0;
  }
};

struct Handed {
  std::mutex mutex;
  std::vector<std::string> messages;
  std::vector<PeerCredentials> peers;
  LocalMessageServer::Handler handler() {
    return [this](std::string message, const PeerCredentials& peer) {
      std::lock_guard g(mutex);
      messages.push_back(message);
      peers.push_back(peer);
      return "took " + message;
    };
  }
  std::vector<std::string> all() {
    std::lock_guard g(mutex);
    return messages;
  }
};

// Waits (in real time, generously) until the server has taken `n` connections.
bool waitForOpen(const LocalMessageServer& server, size_t n) { return WAIT_UNTIL(server.openConnections() == n); }

struct LocalMessages : ::testing::Test {
  vorlane::testing::TempHome home;
  std::filesystem::path path = home.path() / "agent.socket";
  Handed handed;
};

TEST_F(LocalMessages, AnswersACompleteMessageAndTellsWhoSentIt) {
  {
    LocalMessageServer server(path, handed.handler());
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const auto e = LocalExchange::run(path, "vorlane://show");
    ASSERT_EQ(e.outcome, Outcome::answered) << e.reason;
    EXPECT_EQ(e.answer, "took vorlane://show");
    ASSERT_EQ(handed.peers.size(), 1u);
    EXPECT_EQ(handed.peers[0].pid, ::getpid());
    EXPECT_EQ(handed.peers[0].uid, ::getuid());
  }
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_EQ(LocalExchange::run(path, "vorlane://show").outcome, Outcome::noServer);
}

TEST_F(LocalMessages, AStaleSocketIsReplacedAndALiveOneIsNot) {
  // A socket file whose server died: connecting is refused.
  ASSERT_TRUE(vorlane::testing::leaveStaleSocket(path));
  EXPECT_EQ(LocalExchange::run(path, "x").outcome, Outcome::noServer);

  LocalMessageServer first(path, handed.handler());
  EXPECT_THROW(LocalMessageServer second(path, handed.handler()), std::system_error);
  const auto e = LocalExchange::run(path, "still here");
  ASSERT_EQ(e.outcome, Outcome::answered) << e.reason;
  EXPECT_EQ(e.answer, "took still here");
}

TEST_F(LocalMessages, AHeldConnectionIsDroppedAfterItsTimeAndNeverHandedOn) {
  ManualClock clock;
  LocalMessageServer server(path, handed.handler(), clock);
  RawClient holder(path);
  ASSERT_GE(holder.fd, 0);
  holder.send("vorlane://pair?token=");
  ASSERT_TRUE(waitForOpen(server, 1));

  // While it holds its connection, other clients are served.
  const auto other = LocalExchange::run(path, "vorlane://show");
  ASSERT_EQ(other.outcome, Outcome::answered) << other.reason;

  clock.advance(999ms);
  holder.send("a");  // a byte now and then renews nothing
  EXPECT_EQ(server.openConnections(), 1u);
  clock.advance(1ms);
  EXPECT_EQ(server.openConnections(), 0u);
  EXPECT_TRUE(holder.endedBy(5s));
  EXPECT_EQ(handed.all(), std::vector<std::string>{"vorlane://show"});
}

// Clients on several threads against the server's own.
struct LocalMessagesConcurrency : LocalMessages {};

TEST_F(LocalMessagesConcurrency, ANewcomerBeyondTheLimitTakesTheOldestSlot) {
  ManualClock clock;
  LocalMessageServer server(path, handed.handler(), clock);
  std::vector<std::unique_ptr<RawClient>> idle;
  for (int i = 0; i < 16; ++i) {
    idle.push_back(std::make_unique<RawClient>(path));
    ASSERT_TRUE(waitForOpen(server, idle.size()));  // taken in this order
  }
  // A seventeenth connection ends the oldest, not itself.
  idle.push_back(std::make_unique<RawClient>(path));
  EXPECT_TRUE(idle[0]->endedBy(5s));
  EXPECT_FALSE(idle[1]->endedBy(0ms));
  EXPECT_EQ(server.openConnections(), 16u);

  // A client that keeps opening new connections cannot keep a launch out.
  std::atomic<bool> stop{false};
  std::thread flood([&] {
    while (!stop) {
      RawClient c(path);
      std::this_thread::sleep_for(1ms);
    }
  });
  const auto e = LocalExchange::run(path, "vorlane://update");
  stop = true;
  flood.join();
  ASSERT_EQ(e.outcome, Outcome::answered) << e.reason;
  EXPECT_EQ(e.answer, "took vorlane://update");
}

TEST_F(LocalMessages, AnOversizedMessageIsDroppedUnanswered) {
  LocalMessageServer::Limits limits;
  limits.messageBytes = 1024;
  LocalMessageServer server(path, handed.handler(), Clock::system(), limits);
  const auto e = LocalExchange::run(path, std::string(2048, 'x'));
  // Cut off while sending, or closed without a word.
  EXPECT_TRUE(e.outcome == Outcome::failed || e.answer.empty()) << e.answer;
  EXPECT_TRUE(handed.all().empty());
}

TEST_F(LocalMessages, OnTheSystemClockAHeldConnectionEndsUnanswered) {
  LocalMessageServer server(path, handed.handler());
  RawClient holder(path);
  ASSERT_GE(holder.fd, 0);
  holder.send("vorlane://show");
  EXPECT_TRUE(holder.endedBy(10s));
  EXPECT_TRUE(handed.all().empty());
}

TEST_F(LocalMessages, AClientGivesUpOnASocketThatTakesNothing) {
  // Listening, but never accepting, with its queue of waiting connections full.
  sockaddr_un a{};
  const int listener = vorlane::testing::unixSocketFor(path, a);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(listener, 0), 0);
  std::vector<int> queued;
  for (;;) {
    const int fd = vorlane::testing::connectTo(path, SOCK_NONBLOCK);
    if (fd < 0) break;
    queued.push_back(fd);
  }
  const auto full = LocalExchange::run(path, "vorlane://show");
  EXPECT_EQ(full.outcome, Outcome::failed);
  EXPECT_EQ(full.reason, "it took no connection within 1 s");

  // Room again, but nobody ever reads: the message goes into the socket's buffer and
  // no answer comes.
  for (int fd : queued) ::close(fd);
  const int taken = ::accept(listener, nullptr, nullptr);
  ::close(taken);
  const auto silent = LocalExchange::run(path, "vorlane://show");
  EXPECT_EQ(silent.outcome, Outcome::failed);
  EXPECT_EQ(silent.reason, "it did not answer within 2 s");
  ::close(listener);
}

TEST(InstanceLock, OneHolderAtATime) {
  vorlane::testing::TempHome home;
  const auto file = home.path() / "agent.lock";
  auto first = InstanceLock::tryTake(file);
  ASSERT_TRUE(first.lock) << first.error;
  auto second = InstanceLock::tryTake(file);
  EXPECT_FALSE(second.lock);
  EXPECT_TRUE(second.busy);
  first.lock.reset();
  EXPECT_TRUE(InstanceLock::tryTake(file).lock);

  const auto nowhere = InstanceLock::tryTake(home.path() / "missing" / "agent.lock");
  EXPECT_FALSE(nowhere.lock);
  EXPECT_FALSE(nowhere.busy);
  EXPECT_NE(nowhere.error.find("No such file"), std::string::npos) << nowhere.error;
}

TEST(InstanceLock, AProbeFindsAHolderAndLeavesTheLockAndTheFolderAsTheyWere) {
  vorlane::testing::TempHome home;
  const auto file = home.path() / "agent.lock";
  EXPECT_FALSE(InstanceLock::isHeld(file));
  EXPECT_FALSE(std::filesystem::exists(file));  // a missing lock file is not made
  const auto unmade = home.path() / "unmade";
  EXPECT_FALSE(InstanceLock::isHeld(unmade / "agent.lock"));
  EXPECT_FALSE(std::filesystem::exists(unmade));  // nor its folder

  // Held by another open file description, even of this same process.
  auto held = InstanceLock::tryTake(file);
  ASSERT_TRUE(held.lock) << held.error;
  EXPECT_TRUE(InstanceLock::isHeld(file));
  EXPECT_TRUE(held.lock->holds(file));
  EXPECT_TRUE(held.lock->holds(home.path() / "." / "agent.lock"));  // under any name
  EXPECT_FALSE(held.lock->holds(home.path() / "other.lock"));
  held.lock.reset();
  EXPECT_FALSE(InstanceLock::isHeld(file));
  // The probe let it go at once.
  EXPECT_TRUE(InstanceLock::tryTake(file).lock);
}

}  // namespace
}  // namespace vorlane::platform::ipc
