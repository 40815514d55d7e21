#pragma once

#ifndef ASIO_STANDALONE
#define ASIO_STANDALONE 1  // Asio without Boost
#endif
#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "platform/net/tcp_stream.h"

namespace vorlane::platform::net {

// A TCP listener on the loopback addresses only: 127.0.0.1, and ::1 with IPv6-only
// set, both on the same port. No other program (a second agent included) can listen
// on that port while this one does. Use it on the thread that runs its I/O context.
// Accepting is non-blocking: once the listening socket is readable, every waiting
// connection is taken (a few at a time, letting other work run in between) until
// none is left, so only an emptied queue costs a failed accept. A connection comes
// non-blocking and outside the reactor, which it joins only if it has to wait.
// The listening sockets and the connections are close-on-exec from the start, so no
// program this process starts holds the port.
class LoopbackListener {
 public:
  // A new connection and the address it comes from.
  using Accepted = std::function<void(TcpStream, const asio::ip::tcp::endpoint& peer)>;
  // A failed accept: `fatal` when the listener has stopped accepting for good, else
  // it tries again shortly (out of file descriptors, say).
  using Failed = std::function<void(const std::error_code&, bool fatal)>;

  // Binds and listens; port 0 picks a free port. Throws std::system_error when
  // 127.0.0.1 cannot be bound, or ::1 can be tried but not bound. A machine without
  // IPv6 loopback listens on 127.0.0.1 alone.
  LoopbackListener(asio::io_context& io, uint16_t port);
  ~LoopbackListener();

  uint16_t port() const { return port_; }
  void start(Accepted onAccept, Failed onFailed);
  // Stops accepting; the sockets already handed out are not touched.
  void cancel();

 private:
  struct Acceptor;
  // Waits until a connection is waiting.
  static void acceptNext(std::shared_ptr<Acceptor> acceptor);
  // Takes the connections waiting now.
  static void acceptReady(std::shared_ptr<Acceptor> acceptor);

  asio::io_context& io_;
  uint16_t port_ = 0;
  std::vector<std::shared_ptr<Acceptor>> acceptors_;
  Accepted onAccept_;
  Failed onFailed_;
};

}  // namespace vorlane::platform::net
