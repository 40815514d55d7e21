// A message to the user's socket goes only to a listener of the user's own: one that
// another user set up where the socket is looked for receives nothing.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "platform/ipc/local_message_client.h"
#include "support/local_sockets.h"
#include "support/other_user.h"
#include "support/temp_home.h"

namespace vorlane::platform::ipc {
namespace {

TEST(ListenerOwner, AnotherUsersListenerIsSentNothing) {
  vorlane::testing::TempHome home;
  const auto path = home.path() / "agent.socket";
  if (::geteuid() != 0) GTEST_SKIP() << "only root can listen as another user";
  const unsigned stranger = vorlane::testing::unprivilegedUserId();
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    // Bound here, then listening as the stranger: the kernel takes the listener's
    // credentials when it starts to listen.
    sockaddr_un address{};
    const int fd = vorlane::testing::unixSocketFor(path, address);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) ::_exit(100);
    if (!vorlane::testing::becomeUser(stranger) || ::listen(fd, 4) != 0) ::_exit(101);
    (void)!::write(ready[1], "x", 1);
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 5000) <= 0) ::_exit(102);
    const int peer = ::accept(fd, nullptr, nullptr);
    ::send(peer, "ok\n", 3, MSG_NOSIGNAL);
    // What arrives before the client goes: the exit status counts it (at most 99).
    char buffer[4096];
    size_t received = 0;
    for (ssize_t n; (n = ::recv(peer, buffer, sizeof buffer, 0)) > 0;) received += static_cast<size_t>(n);
    ::_exit(received > 99 ? 99 : static_cast<int>(received));
  }
  ::close(ready[1]);
  char c;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  ::close(ready[0]);

  const auto exchange = LocalExchange::run(path, std::string("vorlane://pair?token=") + std::string(40, 't') + '\0');
  EXPECT_EQ(exchange.outcome, LocalExchange::Outcome::otherUser);
  EXPECT_EQ(exchange.reason, "the socket at " + path.string() + " belongs to another user");
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);  // not a byte of the message
}

}  // namespace
}  // namespace vorlane::platform::ipc
