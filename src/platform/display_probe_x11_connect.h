#pragma once

// The connection the X library makes for a display name: the same sockets in the
// same order, and none where it makes none. Its rules, as libxcb keeps them:
// - a protocol is the text before the last '/', and one given names the manner even
//   when empty: "tcp", "inet" and "inet6" are TCP, "unix" the local socket, any
//   other (case counts) none;
// - the local socket (the abstract name, then the socket file) serves "unix/" with
//   any host, and no protocol with no host or the host "unix"; no protocol with no
//   host goes on to TCP at localhost when the local socket takes no one;
// - TCP serves a host other than "unix" with no protocol or a TCP one, at port
//   6000 + the display number, at every address of the host of either family; a
//   host in brackets is an IPv6 address, never looked up;
// - so a TCP protocol with no host, or the host "unix", reaches nothing.

#include <netdb.h>
#include <sys/socket.h>

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/clock.h"
#include "platform/deadline_wait.h"
#include "platform/display_probe_connection.h"

namespace vorlane::platform::display {

struct XDisplayName {
  std::optional<std::string> protocol;  // before the last '/'; none without one
  std::string host;
  int number = 0;
  int screen = 0;
};

// The display name as the X library reads it; none when it cannot.
std::optional<XDisplayName> parseXDisplay(const char* text);

// What a host name lookup gives: getaddrinfo's error, or the addresses found.
struct HostAddresses {
  int error = 0;
  std::vector<std::pair<sockaddr_storage, socklen_t>> found;
};
// A lookup of `host` and the numeric `port`, as getaddrinfo with `hints`.
using HostLookup = std::function<HostAddresses(const std::string& host, const std::string& port, const addrinfo& hints)>;
HostAddresses lookUpHost(const std::string& host, const std::string& port, const addrinfo& hints);

// The connection to `d`'s server by `deadline`, tried as the X library tries it;
// `limit` is the length of the wait that ends there. A host name that `lookUp` has
// not looked up by then fails with ETIMEDOUT, the lookup left to end alone.
Connection openXDisplay(const XDisplayName& d, SteadyTime deadline, Duration limit,
                        const HostLookup& lookUp = lookUpHost);

}  // namespace vorlane::platform::display
