// The X display probe: the connection the X library makes for $DISPLAY
// (display_probe_x11_connect.h), the authority it sends and the connection setup it
// sends first, with every wait bounded. An X server says nothing until the client
// has sent its setup request; any complete reply (Success, Failed or Authenticate)
// is an answer.
#include <X11/Xauth.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <bit>
#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string_view>
#include <utility>

#include "platform/display_probe.h"
#include "platform/display_probe_connection.h"
#include "platform/display_probe_x11_connect.h"
#include "platform/files.h"

namespace vorlane::platform {
namespace {

using display::Connection;
using display::failureText;

// The first byte of the server's reply to the connection setup.
enum SetupStatus : uint8_t { kSetupFailed = 0, kSetupSuccess = 1, kSetupAuthenticate = 2 };

struct Cookie {
  std::string name, data;
};

// The authority file the X library reads: its bytes, or why the probe reads none.
struct AuthorityFile {
  std::string bytes;    // empty too when there is no file, or it cannot be read
  std::string refused;  // why a file that is there is not taken: the display does not open
};

// What a non-blocking descriptor gives until its end, up to a bound. A read that
// fails ends what the X library reads as well: what came before it is what there is.
struct Drained {
  enum class Outcome { ended, tooLarge, wouldWait } outcome = Outcome::ended;
  std::string bytes;  // when ended
};
Drained readWithoutWaiting(int fd, std::size_t bound) {
  Drained d;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      d.bytes.append(buffer, static_cast<std::size_t>(n));
      if (d.bytes.size() > bound) return {Drained::Outcome::tooLarge, {}};
    } else if (n == 0) {
      return d;
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
      return {Drained::Outcome::wouldWait, {}};
    } else if (errno != EINTR) {
      return d;
    }
  }
}

// The file the X library names ($XAUTHORITY, else ~/.Xauthority), taken as the X
// library takes it, which opens it and reads to its end, whatever it is: a missing or
// unreadable file, a folder and a socket give no authority (the display may still take
// the client without one), and so does a device that ends at once, as /dev/null. What
// would hold the X library (and the agent's launch) for ever is refused: a FIFO, a
// terminal, a device that waits or keeps giving bytes (/dev/zero); so is a regular
// file larger than kMaxAuthorityBytes. The probe itself never waits on any of them.
AuthorityFile readAuthorityFile() {
  const char* name = ::XauFileName();
  if (!name) return {};
  const char* set = std::getenv("XAUTHORITY");
  const std::string label = set ? std::string("XAUTHORITY=") + name : std::string(name);
  // O_NONBLOCK: the open of a FIFO without a writer, and the reads of a device, never wait.
  const files::Descriptor fd(::open(name, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  struct stat st {};
  if (!fd || ::fstat(fd.get(), &st) != 0) return {};  // a socket cannot be opened
  if (S_ISDIR(st.st_mode)) return {};
  if (S_ISFIFO(st.st_mode)) return {{}, label + " is a FIFO"};
  // A terminal is never read: a read from the terminal of a launch in the background
  // would stop it.
  if (::isatty(fd.get())) return {{}, label + " is a terminal"};
  if (S_ISREG(st.st_mode) && static_cast<std::uintmax_t>(st.st_size) > kMaxAuthorityBytes)
    return {{}, label + " is larger than 1 MiB"};
  Drained drained = readWithoutWaiting(fd.get(), kMaxAuthorityBytes);
  switch (drained.outcome) {
    case Drained::Outcome::ended:
      return {std::move(drained.bytes), {}};
    case Drained::Outcome::tooLarge:  // a regular file too, when it grew while it was read
      return {{}, label + (S_ISREG(st.st_mode) ? " is larger than 1 MiB" : " is a device that gives more than 1 MiB")};
    case Drained::Outcome::wouldWait:
      break;
  }
  return {{}, label + " is a device that waits for input"};
}

// The entry the X library would pick from `authority`: the first MIT-MAGIC-COOKIE-1
// entry whose family and address match (either family FamilyWild) and whose display
// number matches (either one empty), read by the X library's own reader.
Cookie bestEntry(const std::string& authority, unsigned short family, const std::string& address,
                 const std::string& number) {
  if (authority.empty()) return {};
  const std::unique_ptr<FILE, int (*)(FILE*)> file(::fmemopen(const_cast<char*>(authority.data()), authority.size(), "rb"),
                                                   &std::fclose);
  if (!file) return {};
  const std::string_view kind = "MIT-MAGIC-COOKIE-1";
  const auto same = [](const char* bytes, unsigned short length, std::string_view text) {
    return length == text.size() && std::memcmp(bytes, text.data(), length) == 0;
  };
  while (Xauth* entry = ::XauReadAuth(file.get())) {
    const bool matches =
        (family == FamilyWild || entry->family == FamilyWild ||
         (entry->family == family && same(entry->address, entry->address_length, address))) &&
        (number.empty() || entry->number_length == 0 || same(entry->number, entry->number_length, number)) &&
        same(entry->name, entry->name_length, kind);
    Cookie cookie{std::string(entry->name, entry->name_length), std::string(entry->data, entry->data_length)};
    ::XauDisposeAuth(entry);
    if (matches) return cookie;
  }
  return {};
}

// The authority the X library would send on `fd`: the best entry of the authority
// file for the server's address (this host's name for a local server) and `number`.
Cookie authorityFor(int fd, int number, const std::string& authority) {
  sockaddr_storage peer{};
  socklen_t length = sizeof peer;
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0) return {};
  unsigned short family = FamilyLocal;
  std::string address;
  auto internet = [&](const unsigned char* bytes) {
    in_addr_t value;
    std::memcpy(&value, bytes, sizeof value);
    if (value != htonl(INADDR_LOOPBACK)) {
      family = XCB_FAMILY_INTERNET;
      address.assign(reinterpret_cast<const char*>(bytes), sizeof value);
    }
  };
  switch (peer.ss_family) {
    case AF_INET6: {
      const in6_addr& a = reinterpret_cast<const sockaddr_in6*>(&peer)->sin6_addr;
      if (IN6_IS_ADDR_V4MAPPED(&a)) {
        internet(a.s6_addr + 12);
      } else if (!IN6_IS_ADDR_LOOPBACK(&a)) {
        family = XCB_FAMILY_INTERNET_6;
        address.assign(reinterpret_cast<const char*>(a.s6_addr), sizeof a.s6_addr);
      }
      break;
    }
    case AF_INET:
      internet(reinterpret_cast<const unsigned char*>(&reinterpret_cast<const sockaddr_in*>(&peer)->sin_addr));
      break;
    case AF_UNIX:
      break;
    default:
      return {};
  }
  if (family == FamilyLocal) {
    char host[256] = {};
    if (::gethostname(host, sizeof host - 1) != 0) return {};
    address = host;
  }
  return bestEntry(authority, family, address, std::to_string(number));
}

void appendPadded(std::string& out, std::string_view bytes) {
  out.append(bytes);
  out.append((4 - bytes.size() % 4) % 4, '\0');
}

std::string setupRequest(const Cookie& cookie) {
  xcb_setup_request_t head{};
  head.byte_order = std::endian::native == std::endian::little ? 'l' : 'B';
  head.protocol_major_version = X_PROTOCOL;
  head.protocol_minor_version = X_PROTOCOL_REVISION;
  head.authorization_protocol_name_len = static_cast<uint16_t>(cookie.name.size());
  head.authorization_protocol_data_len = static_cast<uint16_t>(cookie.data.size());
  std::string request(reinterpret_cast<const char*>(&head), sizeof head);
  appendPadded(request, cookie.name);
  appendPadded(request, cookie.data);
  return request;
}

// 0 once `size` bytes have come into `out`, else an errno value (ETIMEDOUT: not by
// `deadline`; EPIPE: the server closed the connection first).
int receive(int fd, char* out, size_t size, SteadyTime deadline) {
  while (size > 0) {
    const ssize_t n = ::recv(fd, out, size, 0);
    if (n > 0) {
      out += n;
      size -= static_cast<size_t>(n);
    } else if (n == 0) {
      return EPIPE;
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
      if (!waitFor(fd, POLLIN, deadline)) return ETIMEDOUT;
    } else if (errno != EINTR) {
      return errno;
    }
  }
  return 0;
}

// The server's own words, as a log line can carry them.
std::string serverText(std::string_view text) {
  std::string out;
  for (const char c : text) out += (c >= 0x20 && c < 0x7f) ? c : ' ';
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out.empty() ? "no reason given" : out;
}

// What the server's reply to the setup request says: empty when it took the client.
std::string judgeReply(uint8_t status, const xcb_setup_failed_t& head, const std::string& rest, int screen) {
  switch (status) {
    case kSetupSuccess: {
      const size_t headSize = sizeof head;
      if (rest.size() + headSize < sizeof(xcb_setup_t)) return "the server's answer could not be read";
      xcb_setup_t setup;
      std::memcpy(&setup, &head, headSize);
      std::memcpy(reinterpret_cast<char*>(&setup) + headSize, rest.data(), sizeof setup - headSize);
      return screen < setup.roots_len ? std::string() : "the display has no such screen";
    }
    case kSetupFailed:
      return "the server refused the connection: " + serverText(std::string_view(rest).substr(0, head.reason_len));
    case kSetupAuthenticate:
      return "the server asks for an authentication the X library does not offer: " + serverText(rest);
    default:
      return "the server's answer could not be read";
  }
}

}  // namespace

std::string whyX11DisplayFails(Duration limit, files::Descriptor* keepOpen) {
  const char* text = std::getenv("DISPLAY");
  if (!text || !*text) return "DISPLAY is not set";
  return whyX11DisplayFails(text, std::string("DISPLAY=") + text, limit, keepOpen);
}

std::string whyX11DisplayFails(const std::string& name, const std::string& label, Duration limit,
                               files::Descriptor* keepOpen) {
  const auto named = [&label](const std::string& why) { return label + ": " + why; };
  const auto d = display::parseXDisplay(name.c_str());
  if (!d) return named("the display name could not be read");
  const SteadyTime deadline = deadlineIn(limit);
  Connection c = display::openXDisplay(*d, deadline, limit);
  if (!c.socket) return named(failureText(c, limit));
  const int fd = c.socket.get();

  // Read once connected, as the X library reads it.
  const AuthorityFile authority = readAuthorityFile();
  if (!authority.refused.empty()) return authority.refused;
  if (const int error = sendBefore(fd, setupRequest(authorityFor(fd, d->number, authority.bytes)), deadline))
    return named(failureText(error, limit));
  xcb_setup_failed_t head{};
  if (const int error = receive(fd, reinterpret_cast<char*>(&head), sizeof head, deadline))
    return named(failureText(error, limit));
  // The rest of the reply, in units of four bytes: at most 256 KiB.
  std::string rest(size_t{head.length} * 4, '\0');
  if (const int error = receive(fd, rest.data(), rest.size(), deadline)) return named(failureText(error, limit));
  const std::string why = judgeReply(head.status, head, rest, d->screen);
  if (!why.empty()) return named(why);
  if (keepOpen) *keepOpen = std::move(c.socket);
  return why;
}

}  // namespace vorlane::platform
