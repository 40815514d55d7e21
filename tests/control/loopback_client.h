#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>


namespace vorlane::testing {

// A bare `GET /health` with the marker header, and whether a raw answer is its 200.
inline const std::string kHealth = "GET /health HTTP/1.1\r\nx-vorlane-control: 1\r\n\r\n";
inline bool answeredOk(const std::string& raw) { return raw.rfind("HTTP/1.1 200 OK\r\n", 0) == 0; }

// A blocking TCP client on a loopback address. Reads give up after a few seconds,
// so a server that never answers fails the test instead of hanging it.
class LoopbackClient {
 public:
  // `host` is a loopback address: 127.0.0.x or ::1; `from`, when given, the
  // loopback address the connection comes from.
  LoopbackClient(const std::string& host, uint16_t port, const std::string& from = {}, int receiveBuffer = 0) {
    sockaddr_storage addr{};
    socklen_t len = 0;
    if (host.find(':') != std::string::npos) {
      auto* a6 = reinterpret_cast<sockaddr_in6*>(&addr);
      a6->sin6_family = AF_INET6;
      a6->sin6_port = htons(port);
      ::inet_pton(AF_INET6, host.c_str(), &a6->sin6_addr);
      len = sizeof *a6;
    } else {
      auto* a4 = reinterpret_cast<sockaddr_in*>(&addr);
      a4->sin_family = AF_INET;
      a4->sin_port = htons(port);
      ::inet_pton(AF_INET, host.c_str(), &a4->sin_addr);
      len = sizeof *a4;
    }
    fd_ = ::socket(addr.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    timeval tv{5, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    // A small receive buffer keeps an answer waiting on the server's side.
    if (receiveBuffer > 0) ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    if (!from.empty() && addr.ss_family == AF_INET) {
      sockaddr_in src{};
      src.sin_family = AF_INET;
      ::inet_pton(AF_INET, from.c_str(), &src.sin_addr);
      ::bind(fd_, reinterpret_cast<sockaddr*>(&src), sizeof src);
    }
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), len) == 0;
  }
  explicit LoopbackClient(int fd) : fd_(fd), connected_(true) {
    timeval tv{5, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  }
  ~LoopbackClient() {
    if (fd_ >= 0) ::close(fd_);
  }
  LoopbackClient(const LoopbackClient&) = delete;
  LoopbackClient& operator=(const LoopbackClient&) = delete;

  bool connected() const { return connected_; }

  bool send(const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
    }
    return true;
  }
  void finishSending() { ::shutdown(fd_, SHUT_WR); }

  enum class End { closed, reset, timedOut };
  struct Reply {
    std::string bytes;
    End end;
  };
  // Everything until the server closes (or the read gives up).
  Reply readToEnd() {
    Reply r{{}, End::closed};
    char buf[65536];
    for (;;) {
      const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n > 0) {
        r.bytes.append(buf, static_cast<size_t>(n));
        continue;
      }
      if (n == 0) return r;
      if (errno == EINTR) continue;
      r.end = (errno == EAGAIN || errno == EWOULDBLOCK) ? End::timedOut : End::reset;
      return r;
    }
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
};

}  // namespace vorlane::testing
