// A message to the user's socket goes only to a listener of the user's own: one that
// another user set up where the socket is looked for receives nothing.
#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/ipc/local_message_client.h"
#include "support/other_user.h"
#include "support/temp_home.h"

namespace vorlane::platform::ipc {
namespace {

TEST(ListenerOwner, AnotherUsersListenerIsSentNothing) {
  vorlane::testing::TempHome home;
  const auto path = home.path() / "agent.socket";
  if (::geteuid() != 0) GTEST_SKIP() << "only root can listen as another user";
  vorlane::testing::ForeignListener stranger(path, vorlane::testing::unprivilegedUserId());
  ASSERT_TRUE(stranger.listening());

  const auto exchange = LocalExchange::run(path, std::string("vorlane://pair?token=") + std::string(40, 't') + '\0');
  EXPECT_EQ(exchange.outcome, LocalExchange::Outcome::otherUser);
  EXPECT_EQ(exchange.reason, "the socket at " + path.string() + " belongs to another user");
  EXPECT_EQ(stranger.bytesReceived(), 0);  // not a byte of the message
}

}  // namespace
}  // namespace vorlane::platform::ipc
