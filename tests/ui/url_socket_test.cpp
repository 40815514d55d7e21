// URLs from a second launch reach the running agent over its user-only socket.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <mutex>

#include "support/temp_home.h"
#include "ui/url_socket.h"

namespace vorlane::ui {
namespace {

using namespace std::chrono_literals;

// The socket's callback may run on another thread, so the mutex guards deliveries and the
// condition variable wakes waitFor.
struct Received {
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<std::vector<std::string>> deliveries;
  std::function<void(std::vector<std::string>)> sink() {
    return [this](std::vector<std::string> urls) {
      std::lock_guard g(mutex);
      deliveries.push_back(std::move(urls));
      cv.notify_all();
    };
  }
  // Gives up after 10 seconds and returns false, so a lost message fails the test instead of
  // hanging it.
  bool waitFor(size_t n) {
    std::unique_lock lock(mutex);
    return cv.wait_for(lock, 10s, [&] { return deliveries.size() >= n; });
  }
};

TEST(URLSocketConcurrency, ForwardsToTheListeningAgentOnly) {
  vorlane::testing::TempHome home;
  const auto path = home.path() / URLSocket::kFileName;
  EXPECT_FALSE(URLSocket::forward(path, {"vorlane://show"}));  // nobody listens: become the agent

  Received received;
  {
    URLSocket socket(path, received.sink());
    struct stat st{};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // Masking with 0777 drops the file-type bits, so only the permissions are compared: read and
    // write for the owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Both URLs from one forward arrive as a single delivery, in their order.
    EXPECT_TRUE(URLSocket::forward(path, {"vorlane://show", "vorlane://pair?token=abc"}));
    ASSERT_TRUE(received.waitFor(1));
    EXPECT_EQ(received.deliveries[0], (std::vector<std::string>{"vorlane://show", "vorlane://pair?token=abc"}));
  }
  EXPECT_FALSE(std::filesystem::exists(path));  // removed with the agent

  // A socket file left by an agent that died is taken over.
  const int stale = ::socket(AF_UNIX, SOCK_STREAM, 0);
  // Binding and then closing leaves the socket file on disk with nothing listening, as a crashed
  // agent would.
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, path.c_str());
  ASSERT_EQ(::bind(stale, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ::close(stale);
  // The new agent has to take over the leftover file; forward then reaches it, and its message is
  // the second delivery.
  URLSocket again(path, received.sink());
  EXPECT_TRUE(URLSocket::forward(path, {"vorlane://update"}));
  ASSERT_TRUE(received.waitFor(2));
  EXPECT_EQ(received.deliveries[1], (std::vector<std::string>{"vorlane://update"}));
}

// Only arguments in the vorlane scheme are kept, in any case; flags, other schemes and a bare
// "vorlane:" are dropped.
TEST(URLSocket, PicksTheURLArguments) {
  EXPECT_EQ(URLSocket::urlArguments({"--window", "VORLANE://show", "vorlane:", "https://x", "vorlane:pair?token=t"}),
            (std::vector<std::string>{"VORLANE://show", "vorlane:pair?token=t"}));
}

}  // namespace
}  // namespace vorlane::ui
