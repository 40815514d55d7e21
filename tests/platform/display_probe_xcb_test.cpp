// The X probe judges a display name as the X library does: over a table of names,
// against servers of the test's own listening where an X server listens, the probe
// opens exactly the displays that libxcb's own xcb_connect opens.
#include <gtest/gtest.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "platform/display_probe.h"
#include "support/display_servers.h"
#include "support/scoped_env.h"

namespace vorlane::platform {
namespace {

using namespace std::chrono_literals;
using testing::FakeXServer;
using testing::Manner;
using testing::ScopedEnv;
using testing::XListener;

// Servers of one display number, one on each of `where`, the others of `kinds`
// held without a server (a client is refused there): the first number from 300
// where all of that could be had.
struct XServersOfOneNumber {
  XServersOfOneNumber(const std::vector<XListener>& kinds, const std::vector<XListener>& where) {
    for (int n = 300; n < 900 && number == 0; ++n) {
      release();
      bool all = true;
      for (const XListener kind : kinds) {
        if (std::find(where.begin(), where.end(), kind) == where.end()) {
          const int fd = testing::listenForXClients(kind, n, n + 1, false).first;
          if (fd >= 0) held.push_back(fd);
          all = all && fd >= 0;
        } else {
          servers.push_back(std::make_unique<FakeXServer>(
              kind, n, Manner::answers, [](const std::string&) { return testing::xSuccess(1); }));
          all = all && servers.back()->number() == n;
        }
      }
      if (all) number = n;
    }
  }
  ~XServersOfOneNumber() { release(); }
  XServersOfOneNumber(const XServersOfOneNumber&) = delete;
  XServersOfOneNumber& operator=(const XServersOfOneNumber&) = delete;

  void release() {
    servers.clear();
    for (const int fd : held) ::close(fd);
    held.clear();
  }

  int number = 0;
  std::vector<std::unique_ptr<FakeXServer>> servers;
  std::vector<int> held;
};

// Asked for the screen, as a toolkit asks, the X library checks that the display has it.
bool xcbConnects(const std::string& display) {
  int screen = 0;
  xcb_connection_t* c = ::xcb_connect(display.c_str(), &screen);
  const bool connected = ::xcb_connection_has_error(c) == 0;
  ::xcb_disconnect(c);
  return connected;
}

TEST(DisplayProbeAgainstXcb, TheProbeOpensTheDisplaysTheXLibraryOpens) {
  const bool ipv6 = testing::hasIpv6Loopback();
  struct Case {
    const char* name;  // "N" stands for the display number
    bool opens;
    bool needsIpv6 = false;
  };
  struct Listeners {
    const char* what;
    std::vector<XListener> where;
    std::vector<Case> cases;
  };
  std::vector<XListener> all{XListener::local, XListener::tcp};
  if (ipv6) all.push_back(XListener::tcp6);
  const std::vector<XListener> tcp{all.begin() + 1, all.end()};
  const std::vector<Listeners> table{
      {"local socket and TCP",
       all,
       {
           {":N", true},
           {":N.0", true},
           {":N.1", false},
           {"unix:N", true},
           {"unix/:N", true},
           {"unix/unix:N", true},
           {"unix/localhost:N", true},
           {"unix/elsewhere:N", true},
           {"localhost:N", true},
           {"127.0.0.1:N", true},
           {"tcp/localhost:N", true},
           {"inet/localhost:N", true},
           {"inet6/localhost:N", true},
           {"inet6/127.0.0.1:N", true},
           {"[::1]:N", true, true},
           {"inet/[::1]:N", true, true},
           {"[127.0.0.1]:N", false},
           // A protocol rules out the local socket unless it is "unix"; TCP needs a host.
           {"tcp/:N", false},
           {"inet/:N", false},
           {"inet6/:N", false},
           {"foo/:N", false},
           {"tcp/unix:N", false},
           {"inet6/unix:N", false},
           {"tcp/:N.0", false},
           {"a/b/:N", false},
           // A protocol given empty is still one, and one of another case another.
           {"/:N", false},
           {"/localhost:N", false},
           {"foo/localhost:N", false},
           {"TCP/localhost:N", false},
           {"UNIX/:N", false},
       }},
      {"TCP only",
       tcp,
       {
           {":N", true},  // TCP at localhost once the local socket takes no one
           {"unix:N", false},
           {"unix/:N", false},
           {"localhost:N", true},
           {"tcp/:N", false},
       }},
      {"local socket only",
       {XListener::local},
       {
           {":N", true},
           {"unix:N", true},
           {"localhost:N", false},
           {"tcp/:N", false},
           {"foo/:N", false},
       }},
  };
  // Neither sends an authority: the servers here take every client.
  ScopedEnv authority("XAUTHORITY", "/nonexistent/authority");
  for (const auto& listeners : table) {
    XServersOfOneNumber servers(all, listeners.where);
    ASSERT_NE(servers.number, 0) << listeners.what;
    for (const auto& c : listeners.cases) {
      if (c.needsIpv6 && !ipv6) continue;
      std::string display = c.name;
      display.replace(display.rfind('N'), 1, std::to_string(servers.number));
      ScopedEnv env("DISPLAY", display);
      const std::string why = whyX11DisplayFails(2s);
      const std::string where = display + " with " + listeners.what;
      EXPECT_EQ(xcbConnects(display), c.opens) << where << ": libxcb itself";
      EXPECT_EQ(why.empty(), c.opens) << where << ": " << why;
    }
  }
}

}  // namespace
}  // namespace vorlane::platform
