// Nothing the agent listens or talks on is inherited by a program it starts (the
// file manager that "Reveal Config in File Manager" opens, say), which would keep
// the control port and the URL socket taken after the agent is gone.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <set>
#include <string>
#include <thread>

#include "../agent_fixture.h"
#include "support/local_sockets.h"
#include "support/wait_until.h"
#include "ui/agent/url_socket.h"

namespace vorlane::ui {
namespace {

using namespace std::chrono_literals;

// The sockets this process has open, by the inode /proc names them with.
std::set<std::string> ownSockets() {
  std::set<std::string> sockets;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
    const auto target = std::filesystem::read_symlink(entry.path(), ec).string();
    if (!ec && target.rfind("socket:", 0) == 0) sockets.insert(target);
  }
  return sockets;
}

// What a program started through a shell has open, as `ls -l` shows it.
std::string childDescriptors() {
  FILE* child = ::popen("sh -c 'ls -l /proc/self/fd'", "r");
  if (!child) return {};
  std::string listing;
  char buffer[4096];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, child)) > 0;) listing.append(buffer, n);
  ::pclose(child);
  return listing;
}

struct InheritedDescriptorsTest : testing::DesktopAgentFixture {};

TEST_F(InheritedDescriptorsTest, AChildOfTheAgentHoldsNoneOfItsSockets) {
  const auto before = ownSockets();
  auto agent = std::make_shared<app::HeadlessAgent>(agentSetup());
  agent->startEngine(Config{});
  ASSERT_TRUE(agent->controlServer());
  const auto path = home.path() / URLSocket::kFileName;
  URLSocket socket(path, true, [](std::vector<std::string>, std::optional<RequestingApplication>) {});
  // One URL connection held open, as a launch's while the agent reads it.
  const int held = vorlane::testing::connectTo(path, SOCK_CLOEXEC);
  ASSERT_GE(held, 0);
  WAIT_UNTIL(socket.openConnections() != 0);
  ASSERT_EQ(socket.openConnections(), 1u);

  std::set<std::string> opened;
  for (const auto& s : ownSockets())
    if (!before.count(s)) opened.insert(s);
  // Both control listeners, the URL socket's listener and its connection (the test's
  // own end is close-on-exec).
  EXPECT_GE(opened.size(), 4u);
  const std::string listing = childDescriptors();
  ASSERT_NE(listing.find("/proc/"), std::string::npos) << listing;  // ls ran
  for (const auto& s : opened) EXPECT_EQ(listing.find(s), std::string::npos) << s << " inherited:\n" << listing;

  ::close(held);
  agent->terminate();
}

}  // namespace
}  // namespace vorlane::ui
