#pragma once

// Display servers as the display probes meet them, on sockets of a test's own: an X
// server on TCP port 6000 + n, a Wayland compositor on a Unix socket. Each takes
// every connection and meets it in the test's chosen manner: answering as a server
// does, staying silent (a stopped server, a stale forward), sending a few bytes and
// then nothing, or closing.

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/local_sockets.h"

namespace vorlane::testing {

enum class Manner { answers, silent, fewBytes, closes };

inline void sendBytes(int fd, const std::string& bytes) { (void)!::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL); }

// Serves connections on `listener` (listening already, owned from here) on a thread
// of its own until it goes, keeping each open: `answer` meets each one of an
// answering server; one that sends a few bytes sends `someBytes`.
class FakeDisplayServer {
 public:
  FakeDisplayServer(int listener, Manner manner, std::string someBytes, std::function<void(int)> answer)
      : listener_(listener),
        manner_(manner),
        someBytes_(std::move(someBytes)),
        answer_(std::move(answer)),
        thread_([this] { run(); }) {}
  ~FakeDisplayServer() {
    stop_ = true;
    thread_.join();
    for (int fd : connections_) ::close(fd);
    ::close(listener_);
  }
  FakeDisplayServer(const FakeDisplayServer&) = delete;
  FakeDisplayServer& operator=(const FakeDisplayServer&) = delete;

  // What the last connection sent before it was answered.
  std::string received() const {
    std::lock_guard lock(mutex_);
    return received_;
  }
  void setReceived(std::string bytes) {
    std::lock_guard lock(mutex_);
    received_ = std::move(bytes);
  }
  // How many of the connections taken so far the client has not closed.
  size_t clientsConnected() const {
    std::lock_guard lock(mutex_);
    size_t open = 0;
    for (int fd : connections_) {
      char c;
      const ssize_t n = ::recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT);
      if (n > 0 || (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))) ++open;
    }
    return open;
  }

 private:
  void run() {
    while (!stop_) {
      pollfd p{listener_, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      timeval limit{5, 0};  // a client that sends less than it should does not hold the server
      ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
      {
        std::lock_guard lock(mutex_);
        connections_.push_back(fd);
      }
      meet(fd);
    }
  }
  void meet(int fd) {
    switch (manner_) {
      case Manner::answers:
        return answer_(fd);
      case Manner::silent:
        return;
      case Manner::fewBytes:
        return sendBytes(fd, someBytes_);
      case Manner::closes:
        ::shutdown(fd, SHUT_RDWR);
        return;
    }
  }

  int listener_;
  Manner manner_;
  std::string someBytes_;
  std::function<void(int)> answer_;
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  std::string received_;
  std::vector<int> connections_;
  std::thread thread_;
};

// Reads exactly `size` bytes from `fd`; fewer when it closes or times out.
inline std::string readBytes(int fd, size_t size) {
  std::string out(size, '\0');
  size_t done = 0;
  while (done < size) {
    const ssize_t n = ::recv(fd, out.data() + done, size - done, 0);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  out.resize(done);
  return out;
}


inline uint16_t word16(const std::string& bytes, size_t at) {
  uint16_t v = 0;
  if (bytes.size() >= at + 2) std::memcpy(&v, bytes.data() + at, 2);
  return v;
}

// Where a fake X server listens for display n: TCP port 6000 + n of 127.0.0.1 or of
// ::1, or the abstract Unix socket of display :n, as a local X server has.
enum class XListener { tcp, tcp6, local };

// Whether this machine has an IPv6 loopback address to listen on.
inline bool hasIpv6Loopback() {
  const int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  address.sin6_addr = in6addr_loopback;
  const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return bound;
}

// The abstract Unix socket a local X server of display :n listens on, and its length.
inline std::pair<sockaddr_un, socklen_t> abstractXAddress(int n) {
  const std::string name = "/tmp/.X11-unix/X" + std::to_string(n);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path + 1, name.data(), name.size());
  return {address, static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size())};
}

// A listener for X clients on display number n, the first free of [first, end),
// `where` says. The listening socket and n; -1 and 0 when none is free. Not
// `listening`, the socket is only bound: it holds the address, and refuses clients.
inline std::pair<int, int> listenForXClients(XListener where, int first = 300, int end = 900, bool listening = true) {
  for (int n = first; n < end; ++n) {
    int fd = -1;
    bool bound = false;
    if (where == XListener::local) {
      fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      const auto [address, length] = abstractXAddress(n);
      bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0;
    } else if (where == XListener::tcp6) {
      sockaddr_in6 address{};
      address.sin6_family = AF_INET6;
      address.sin6_port = htons(static_cast<uint16_t>(6000 + n));
      address.sin6_addr = in6addr_loopback;
      fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
      bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    } else {
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_port = htons(static_cast<uint16_t>(6000 + n));
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    if (bound && (!listening || ::listen(fd, 16) == 0)) return {fd, n};
    ::close(fd);
  }
  return {-1, 0};
}

// An X server's answers to the connection setup, in this machine's byte order (the
// order the client names).
inline std::string xReply(uint8_t status, uint8_t reasonLength, std::string body) {
  body.append((4 - body.size() % 4) % 4, '\0');
  const uint16_t version[2] = {11, 0}, length = static_cast<uint16_t>(body.size() / 4);
  std::string out{static_cast<char>(status), static_cast<char>(reasonLength)};
  out.append(reinterpret_cast<const char*>(version), 4);
  out.append(reinterpret_cast<const char*>(&length), 2);
  return out + body;
}
inline std::string xSuccess(uint8_t screens) {
  std::string body(32, '\0');  // release number, ids, sizes, then the number of screens
  body[20] = static_cast<char>(screens);
  return xReply(1, 0, body);
}
inline std::string xFailed(const std::string& reason) { return xReply(0, static_cast<uint8_t>(reason.size()), reason); }

// An X server for display `display()` (127.0.0.1:n, [::1]:n or :n, by where it
// listens), in the manner given; an answering one gives `answer(request)` for the
// setup request it received.
class FakeXServer {
 public:
  FakeXServer(XListener where, Manner manner, std::function<std::string(const std::string&)> answer = {})
      : FakeXServer(where, listenForXClients(where), manner, std::move(answer)) {}
  // For display `number` alone: number() is 0 when that one is taken.
  FakeXServer(XListener where, int number, Manner manner, std::function<std::string(const std::string&)> answer = {})
      : FakeXServer(where, listenForXClients(where, number, number + 1), manner, std::move(answer)) {}
  // On TCP (127.0.0.1:n) or, `local`, on the abstract socket of :n.
  FakeXServer(bool local, Manner manner, std::function<std::string(const std::string&)> answer = {})
      : FakeXServer(local ? XListener::local : XListener::tcp, manner, std::move(answer)) {}
  int number() const { return number_; }
  const std::string& display() const { return display_; }
  std::string received() const { return server_.received(); }
  size_t clientsConnected() const { return server_.clientsConnected(); }

 private:
  FakeXServer(XListener where, std::pair<int, int> listener, Manner manner,
              std::function<std::string(const std::string&)> answer)
      : number_(listener.second),
        server_(listener.first, manner, std::string("\1\0\13", 3), [this, answer](int fd) {
          // The request: 12 bytes, then the authority's name and data, each padded to four.
          std::string request = readBytes(fd, 12);
          const auto padded = [](size_t n) { return (n + 3) / 4 * 4; };
          request += readBytes(fd, padded(word16(request, 6)) + padded(word16(request, 8)));
          server_.setReceived(request);
          sendBytes(fd, answer(request));
        }) {
    const char* host = where == XListener::local ? "" : where == XListener::tcp6 ? "[::1]" : "127.0.0.1";
    display_ = host + (":" + std::to_string(number_));
  }

  int number_;
  std::string display_;
  FakeDisplayServer server_;
};

// A Wayland compositor on a Unix socket at `path`, in the manner given; an
// answering one answers a sync request with its callback's "done".
class FakeWaylandCompositor {
 public:
  FakeWaylandCompositor(const std::filesystem::path& path, Manner manner)
      : server_(listenAt(path), manner, std::string("\2\0", 2), [](int fd) {
          // wl_display.sync: the display (object 1), opcode 0, 12 bytes, the callback's new id.
          const std::string sync = readBytes(fd, 12);
          if (sync.size() < 12) return;
          const uint32_t header = 12u << 16;  // size 12, opcode 0: wl_callback.done
          const uint32_t serial = 1;
          std::string done = sync.substr(8, 4);
          done.append(reinterpret_cast<const char*>(&header), 4);
          done.append(reinterpret_cast<const char*>(&serial), 4);
          sendBytes(fd, done);
        }) {}

 private:
  static int listenAt(const std::filesystem::path& path) {
    sockaddr_un address{};
    // A socket that could not be bound takes nothing: the probes then find no server.
    const int fd = unixSocketFor(path, address, SOCK_CLOEXEC);
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) ::listen(fd, 16);
    return fd;
  }

  FakeDisplayServer server_;
};

}  // namespace vorlane::testing
