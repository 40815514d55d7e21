// The display probes against servers of the test's own: what each manner of answer
// makes of the display, and that a server that takes the connection and says
// nothing costs the probe its limit and no more.
#include "platform/display_probe.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <netdb.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <future>
#include <memory>

#include "platform/display_probe_x11_connect.h"
#include "support/display_servers.h"
#include "support/scoped_env.h"
#include "support/temp_home.h"
#include "support/wait_until.h"

namespace vorlane::platform {
namespace {

using namespace std::chrono_literals;
using testing::FakeWaylandCompositor;
using testing::FakeXServer;
using testing::Manner;
using testing::XListener;
using testing::ScopedEnv;

constexpr Duration kLimit = 500ms;

struct Timed {
  std::string why;
  std::chrono::steady_clock::duration took;
};
template <class Probe>
Timed timed(Probe probe) {
  const auto start = std::chrono::steady_clock::now();
  std::string why = probe();
  return {why, std::chrono::steady_clock::now() - start};
}

// An authority file with one MIT-MAGIC-COOKIE-1 entry for this host's display `number`.
void writeAuthority(const std::filesystem::path& file, int number, const std::string& cookie) {
  char host[256] = {};
  ::gethostname(host, sizeof host - 1);
  std::string bytes;
  const auto field = [&bytes](const std::string& text) {
    bytes += static_cast<char>(text.size() >> 8);
    bytes += static_cast<char>(text.size() & 0xff);
    bytes += text;
  };
  bytes += std::string("\1\0", 2);  // FamilyLocal, 256, big-endian
  field(host);
  field(std::to_string(number));
  field("MIT-MAGIC-COOKIE-1");
  field(cookie);
  std::ofstream(file, std::ios::binary) << bytes;
}

TEST(DisplayProbe, AnXServerIsJudgedByItsAnswerToTheConnectionSetup) {
  struct Case {
    const char* name;
    bool local;
    Manner manner;
    std::string answer;  // for an answering server
    std::string screen;  // after the display name
    std::string why;     // after "DISPLAY=<name>: "; empty: it opens
  };
  const std::vector<Case> cases{
      {"opens", false, Manner::answers, testing::xSuccess(1), "", ""},
      {"opens locally", true, Manner::answers, testing::xSuccess(1), ".0", ""},
      {"no such screen", false, Manner::answers, testing::xSuccess(1), ".1", "the display has no such screen"},
      {"refuses", false, Manner::answers, testing::xFailed("No protocol specified\n"), "",
       "the server refused the connection: No protocol specified"},
      {"silent", false, Manner::silent, "", "", "no answer within 0.5 s"},
      {"silent locally", true, Manner::silent, "", "", "no answer within 0.5 s"},
      {"a few bytes", false, Manner::fewBytes, "", "", "no answer within 0.5 s"},
      {"closes", false, Manner::closes, "", "", "the server closed the connection without an answer"},
  };
  for (const auto& c : cases) {
    FakeXServer server(c.local, c.manner, [&c](const std::string&) { return c.answer; });
    ASSERT_NE(server.number(), 0);
    const std::string display = server.display() + c.screen;
    ScopedEnv env("DISPLAY", display);
    const Timed probe = timed([] { return whyX11DisplayFails(kLimit); });
    EXPECT_EQ(probe.why, c.why.empty() ? "" : "DISPLAY=" + display + ": " + c.why) << c.name;
    EXPECT_LT(probe.took, kLimit + 2s) << c.name;
    if (c.manner == Manner::silent) {
      EXPECT_GE(probe.took, kLimit) << c.name;
    }
  }
}

// A server resets when its last client leaves, and a connection made meanwhile
// fails: a caller can keep the probe's connection to a display that opened until its
// own is up. A display that does not open leaves nothing held.
TEST(DisplayProbe, TheConnectionToAnXDisplayThatOpenedCanBeKept) {
  FakeXServer opens(true, Manner::answers, [](const std::string&) { return testing::xSuccess(1); });
  ScopedEnv env("DISPLAY", opens.display());
  files::Descriptor held;
  EXPECT_EQ(whyX11DisplayFails(kLimit, &held), "");
  ASSERT_TRUE(held);
  EXPECT_EQ(opens.clientsConnected(), 1u);
  held = {};
  EXPECT_TRUE(WAIT_UNTIL(opens.clientsConnected() == 0));

  EXPECT_EQ(whyX11DisplayFails(kLimit), "");
  EXPECT_TRUE(WAIT_UNTIL(opens.clientsConnected() == 0)) << "a probe not asked to keep its connection closes it";

  FakeXServer refuses(true, Manner::answers, [](const std::string&) { return testing::xFailed("no"); });
  ScopedEnv refused("DISPLAY", refuses.display());
  EXPECT_NE(whyX11DisplayFails(kLimit, &held), "");
  EXPECT_FALSE(held);
}

// A host in brackets is an IPv6 address, taken without them and only as an address;
// the protocol before a "/" names no address family.
TEST(DisplayProbe, AnXHostIsResolvedAsTheXLibraryResolvesIt) {
  if (!testing::hasIpv6Loopback()) GTEST_SKIP() << "this machine has no IPv6 loopback address (::1) to listen on";
  struct Case {
    XListener where;
    std::string before;  // the protocol
    std::string host;
    std::string after;   // the screen
    std::string why;     // after "DISPLAY=<name>: "; empty: it opens
  };
  const std::vector<Case> cases{
      {XListener::tcp6, "", "[::1]", "", ""},
      {XListener::tcp6, "tcp/", "[::1]", ".1", ""},
      {XListener::tcp6, "inet6/", "[::1]", "", ""},
      {XListener::tcp, "inet6/", "127.0.0.1", "", ""},
      {XListener::tcp, "", "[127.0.0.1]", "", "the host [127.0.0.1] was not found ("},
  };
  for (const auto& c : cases) {
    FakeXServer server(c.where, Manner::answers, [](const std::string&) { return testing::xSuccess(2); });
    ASSERT_NE(server.number(), 0);
    const std::string display = c.before + c.host + ":" + std::to_string(server.number()) + c.after;
    ScopedEnv env("DISPLAY", display);
    const std::string why = whyX11DisplayFails(kLimit);
    if (c.why.empty())
      EXPECT_EQ(why, "") << display;
    else
      EXPECT_EQ(why.rfind("DISPLAY=" + display + ": " + c.why, 0), 0u) << display << " gives " << why;
  }
}

// A protocol the X library does not know, or a TCP one with no host to reach, is
// refused before any socket, though a server listens on the display's local socket.
TEST(DisplayProbe, AnXDisplayNameTheXLibraryConnectsToNothingIsNamedSo) {
  FakeXServer server(true, Manner::answers, [](const std::string&) { return testing::xSuccess(1); });
  ASSERT_NE(server.number(), 0);
  const std::string n = std::to_string(server.number());
  const std::string local = "the X library opens the local socket only with \"unix/\" or no protocol, and ";
  const std::vector<std::pair<std::string, std::string>> cases{
      {"tcp/:" + n, local + "\"tcp/\" needs a host"},
      {"inet6/:" + n + ".0", local + "\"inet6/\" needs a host"},
      {"inet/unix:" + n, local + "\"inet/\" needs a host other than unix"},
      {"foo/:" + n, "the X library knows no protocol \"foo/\" (tcp/, inet/, inet6/ or unix/)"},
      {"/localhost:" + n, "the X library knows no protocol \"/\" (tcp/, inet/, inet6/ or unix/)"},
  };
  for (const auto& [display, why] : cases) {
    ScopedEnv env("DISPLAY", display);
    EXPECT_EQ(whyX11DisplayFails(kLimit), "DISPLAY=" + display + ": " + why);
  }
  EXPECT_EQ(server.clientsConnected(), 0u);
}

// The host name lookup has no deadline of its own (a name server that does not
// answer holds it 5 s a try): the probe gives it up at its own limit.
TEST(DisplayProbe, AnXHostNameNotLookedUpWithinTheLimitEndsTheProbeThere) {
  struct Lookup {
    std::string host, port;
    std::atomic<bool> ended{false};
  };
  auto seen = std::make_shared<Lookup>();
  std::promise<void> release;
  const std::shared_future<void> released = release.get_future().share();
  const display::HostLookup hanging = [seen, released](const std::string& host, const std::string& port,
                                                        const addrinfo&) {
    seen->host = host;
    seen->port = port;
    // Answers once released, or late in any case, so that a probe without a bound ends.
    released.wait_for(kLimit + 2s);
    seen->ended = true;
    return display::HostAddresses{EAI_AGAIN, {}};
  };
  const auto name = display::parseXDisplay("tcp/slow.example:5.0");
  ASSERT_TRUE(name);
  const auto start = std::chrono::steady_clock::now();
  const display::Connection c = display::openXDisplay(*name, deadlineIn(kLimit), kLimit, hanging);
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_FALSE(c.socket);
  EXPECT_EQ(c.error, ETIMEDOUT);
  EXPECT_EQ(display::failureText(c, kLimit), "the host slow.example was not found within 0.5 s");
  EXPECT_GE(took, kLimit);
  EXPECT_LT(took, kLimit + 2s);
  // The lookup, left to end alone, ends without harm once it is answered.
  release.set_value();
  ASSERT_TRUE(WAIT_UNTIL(seen->ended.load()));
  EXPECT_EQ(seen->host, "slow.example");
  EXPECT_EQ(seen->port, "6005");
}

TEST(DisplayProbe, TheXSetupCarriesTheCookieOfTheAuthorityFile) {
  testing::TempHome home;
  const std::string cookie = "0123456789abcdef";
  // The server takes the client only with the cookie, as one started with "-auth" does.
  FakeXServer server(false, Manner::answers, [&cookie](const std::string& request) {
    return request.find("MIT-MAGIC-COOKIE-1") != std::string::npos && request.find(cookie) != std::string::npos
               ? testing::xSuccess(1)
               : testing::xFailed("Authorization required, but no authorization protocol specified");
  });
  ScopedEnv display("DISPLAY", server.display());
  const auto authority = home.path() / "authority";
  writeAuthority(authority, server.number(), cookie);
  {
    ScopedEnv file("XAUTHORITY", authority.string());
    EXPECT_EQ(whyX11DisplayFails(kLimit), "");
  }
  ScopedEnv none("XAUTHORITY", (home.path() / "none").string());
  EXPECT_EQ(whyX11DisplayFails(kLimit), "DISPLAY=" + server.display() +
                                            ": the server refused the connection: Authorization required, but no "
                                            "authorization protocol specified");
  EXPECT_EQ(server.received().find("MIT-MAGIC-COOKIE-1"), std::string::npos);
}

// The X library opens the authority file and reads it to its end, whatever it is: a
// FIFO holds it until a writer comes, /dev/zero and a terminal for ever. The probe
// refuses those, and a regular file over 1 MiB, and says why the display does not
// open, within its limit. What the X library reads as no authority (nothing there, a
// folder, a socket, /dev/null) is none for the probe too: a server that takes clients
// without one opens.
TEST(DisplayProbe, AnAuthorityFileIsTakenAsTheXLibraryTakesIt) {
  testing::TempHome home;
  FakeXServer server(false, Manner::answers, [](const std::string&) { return testing::xSuccess(1); });
  ScopedEnv display("DISPLAY", server.display());
  const auto fifo = home.path() / "authority-fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const auto large = home.path() / "large";
  std::ofstream(large, std::ios::binary) << std::string(kMaxAuthorityBytes + 1, '\0');
  const auto unreadable = home.path() / "unreadable";
  std::ofstream(unreadable) << "x";
  std::filesystem::permissions(unreadable, std::filesystem::perms::none);
  const auto socketPath = home.path() / "authority-socket";
  const files::Descriptor listening(::socket(AF_UNIX, SOCK_STREAM, 0));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
  ASSERT_EQ(::bind(listening.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listening.get(), 1), 0);
  struct Case {
    std::filesystem::path file;
    std::string why;  // after "XAUTHORITY=<file> "; empty: no authority, and the display opens
  };
  const std::vector<Case> cases{
      {fifo, "is a FIFO"},
      {"/dev/zero", "is a device that gives more than 1 MiB"},
      {"/dev/ptmx", "is a terminal"},
      {large, "is larger than 1 MiB"},
      {"/dev/null", ""},
      {home.path(), ""},
      {socketPath, ""},
      {unreadable, ""},
      {home.path() / "none", ""},
  };
  for (const auto& c : cases) {
    ScopedEnv file("XAUTHORITY", c.file.string());
    auto probe = std::async(std::launch::async, [] { return timed([] { return whyX11DisplayFails(kLimit); }); });
    const bool ended = probe.wait_for(kLimit + 5s) == std::future_status::ready;
    if (!ended) ::close(::open(fifo.c_str(), O_WRONLY | O_NONBLOCK));  // lets a reader waiting on it go
    ASSERT_TRUE(ended) << "the probe waited on " << c.file;
    const Timed result = probe.get();
    EXPECT_EQ(result.why, c.why.empty() ? "" : "XAUTHORITY=" + c.file.string() + " " + c.why) << c.file;
    EXPECT_LT(result.took, kLimit + 2s) << c.file;
  }
  // Without XAUTHORITY the file is ~/.Xauthority, named by its path.
  ScopedEnv unset("XAUTHORITY", std::nullopt);
  ASSERT_EQ(::mkfifo((home.path() / ".Xauthority").c_str(), 0600), 0);
  EXPECT_EQ(whyX11DisplayFails(kLimit), (home.path() / ".Xauthority").string() + " is a FIFO");
}

// A file of 1 MiB is read: its entry is sent.
TEST(DisplayProbe, AnAuthorityFileOfOneMebibyteIsRead) {
  testing::TempHome home;
  const std::string cookie = "0123456789abcdef";
  FakeXServer server(false, Manner::answers, [&cookie](const std::string& request) {
    return request.find(cookie) != std::string::npos ? testing::xSuccess(1) : testing::xFailed("no cookie");
  });
  ScopedEnv display("DISPLAY", server.display());
  const auto authority = home.path() / "authority";
  writeAuthority(authority, server.number(), cookie);
  std::filesystem::resize_file(authority, kMaxAuthorityBytes);
  ScopedEnv file("XAUTHORITY", authority.string());
  EXPECT_EQ(whyX11DisplayFails(kLimit), "");
}

TEST(DisplayProbe, AWaylandCompositorIsJudgedByARoundTrip) {
  testing::TempHome home;
  ScopedEnv runtime("XDG_RUNTIME_DIR", home.path().string());
  struct Case {
    const char* name;
    std::optional<std::string> variable;  // WAYLAND_DISPLAY
    Manner manner;
    std::string why;  // empty: it opens
  };
  const std::vector<Case> cases{
      {"answers", "wayland-x", Manner::answers, ""},
      {"wayland-0 when unset", std::nullopt, Manner::answers, ""},
      {"an absolute path", (home.path() / "wayland-x").string(), Manner::answers, ""},
      {"silent", "wayland-x", Manner::silent, "WAYLAND_DISPLAY=wayland-x: no answer within 0.5 s"},
      {"silent wayland-0", std::nullopt, Manner::silent, "wayland-0: no answer within 0.5 s"},
      {"a few bytes", "wayland-x", Manner::fewBytes, "WAYLAND_DISPLAY=wayland-x: no answer within 0.5 s"},
  };
  for (const auto& c : cases) {
    const auto socket = home.path() / (c.variable ? "wayland-x" : "wayland-0");
    FakeWaylandCompositor compositor(socket, c.manner);
    ScopedEnv env("WAYLAND_DISPLAY", c.variable);
    const Timed probe = timed([] { return whyWaylandDisplayFails(kLimit); });
    EXPECT_EQ(probe.why, c.why) << c.name;
    EXPECT_LT(probe.took, kLimit + 2s) << c.name;
    std::filesystem::remove(socket);
  }
  ScopedEnv gone("WAYLAND_DISPLAY", "wayland-gone");
  EXPECT_NE(whyWaylandDisplayFails(kLimit).find("WAYLAND_DISPLAY=wayland-gone: no server there"), std::string::npos);
}

}  // namespace
}  // namespace vorlane::platform
