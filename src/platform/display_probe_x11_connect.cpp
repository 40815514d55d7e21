#include "platform/display_probe_x11_connect.h"

#include <netinet/in.h>
#include <sys/un.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>

namespace vorlane::platform::display {
namespace {

constexpr int kTcpPortBase = 6000;

Connection failed(int error, std::string detail = {}) {
  Connection c;
  c.error = error;
  c.detail = std::move(detail);
  return c;
}

bool isTcp(const std::string& protocol) { return protocol == "tcp" || protocol == "inet" || protocol == "inet6"; }

// `limit` is the length of the wait that ends at `deadline`.
Connection openTcp(const XDisplayName& d, SteadyTime deadline, Duration limit, const HostLookup& lookUp) {
  // Every address of the host, of either family, whatever the protocol's name.
  addrinfo hints{};
  hints.ai_flags = AI_NUMERICSERV;
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  const std::string written = d.host.empty() ? "localhost" : d.host;
  std::string host = written;
  // "[::1]": an IPv6 address, without its brackets and never looked up as a name.
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
    hints.ai_flags |= AI_NUMERICHOST;
    hints.ai_family = AF_INET6;
  }
  const std::string port = std::to_string(kTcpPortBase + d.number);
  // A name server that does not answer holds the lookup for far longer than the
  // display's limit (5 s a try by default).
  const auto looked =
      resultBefore<HostAddresses>([lookUp, host, port, hints] { return lookUp(host, port, hints); }, deadline);
  if (!looked) return failed(ETIMEDOUT, "the host " + written + " was not found within " + secondsText(limit));
  if (looked->error)
    return failed(EHOSTUNREACH, "the host " + written + " was not found (" + ::gai_strerror(looked->error) + ")");
  Connection c = failed(EHOSTUNREACH);
  for (auto it = looked->found.begin(); it != looked->found.end() && !c.socket && c.error != ETIMEDOUT; ++it)
    c = connectBefore(reinterpret_cast<const sockaddr*>(&it->first), it->second, deadline);
  return c;
}

Connection openLocal(const XDisplayName& d, SteadyTime deadline) {
  const std::string file = "/tmp/.X11-unix/X" + std::to_string(d.number);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The abstract name first (the path after a zero byte), then the socket file.
  std::memcpy(address.sun_path + 1, file.data(), file.size());
  Connection c = connectBefore(reinterpret_cast<const sockaddr*>(&address),
                               static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + file.size()), deadline);
  if (c.socket || (c.error != ENOENT && c.error != ECONNREFUSED)) return c;
  std::memcpy(address.sun_path, file.c_str(), file.size() + 1);
  return connectBefore(reinterpret_cast<const sockaddr*>(&address), sizeof address, deadline);
}

}  // namespace

std::optional<XDisplayName> parseXDisplay(const char* text) {
  XDisplayName d;
  char* host = nullptr;
  if (!::xcb_parse_display(text, &host, &d.number, &d.screen)) return std::nullopt;
  d.host = host;
  std::free(host);
  if (const char* slash = std::strrchr(text, '/')) d.protocol.emplace(text, slash);
  return d;
}

HostAddresses lookUpHost(const std::string& host, const std::string& port, const addrinfo& hints) {
  HostAddresses out;
  addrinfo* found = nullptr;
  out.error = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &found);
  if (out.error) return out;
  for (const addrinfo* a = found; a; a = a->ai_next) {
    sockaddr_storage address{};
    std::memcpy(&address, a->ai_addr, std::min<size_t>(a->ai_addrlen, sizeof address));
    out.found.emplace_back(address, a->ai_addrlen);
  }
  ::freeaddrinfo(found);
  return out;
}

Connection openXDisplay(const XDisplayName& d, SteadyTime deadline, Duration limit, const HostLookup& lookUp) {
  const bool noHost = d.host.empty() || d.host == "unix";
  if (d.protocol == "unix" || (!d.protocol && noHost)) {
    Connection c = openLocal(d, deadline);
    if (!c.socket && c.error != ETIMEDOUT && !d.protocol && d.host.empty()) {
      Connection tcp = openTcp(d, deadline, limit, lookUp);
      if (tcp.socket || tcp.error == ETIMEDOUT) return tcp;
    }
    return c;
  }
  // From here on a protocol is given, or there is a host to reach over TCP.
  if (d.protocol && !isTcp(*d.protocol))
    return failed(EPROTONOSUPPORT,
                  "the X library knows no protocol \"" + *d.protocol + "/\" (tcp/, inet/, inet6/ or unix/)");
  if (noHost)  // and so a protocol: with none, the local socket was tried above
    return failed(EPROTONOSUPPORT, "the X library opens the local socket only with \"unix/\" or no protocol, and \"" +
                                       *d.protocol + "/\" needs a host" + (d.host.empty() ? "" : " other than unix"));
  return openTcp(d, deadline, limit, lookUp);
}

}  // namespace vorlane::platform::display
