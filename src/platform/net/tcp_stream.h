#pragma once

#ifndef ASIO_STANDALONE
#define ASIO_STANDALONE 1  // Asio without Boost
#endif
#include <asio/ip/tcp.hpp>
#include <cstddef>
#include <span>
#include <system_error>
#include <utility>

namespace vorlane::platform::net {

// One connected TCP socket used without blocking. Reads and writes are tried at
// once; only a stream that has to wait for its peer is handed to the I/O context's
// reactor. A short exchange (the request already there when the connection is
// taken, an answer that fits the send buffer, a peer that closes soon after) so
// costs no reactor registration, no mode change and no wake-up of its own. Use it
// on the thread that runs its I/O context.
class TcpStream {
 public:
  // Takes `descriptor`, a connected socket of `protocol`, blocking or not: every
  // attempt here asks not to wait by itself.
  TcpStream(asio::io_context& io, int descriptor, const asio::ip::tcp& protocol);
  // A socket already in the reactor.
  explicit TcpStream(asio::ip::tcp::socket socket);
  TcpStream(TcpStream&& other) noexcept;
  TcpStream& operator=(TcpStream&&) = delete;
  TcpStream(const TcpStream&) = delete;
  TcpStream& operator=(const TcpStream&) = delete;
  ~TcpStream();

  // Reads what the peer has sent so far into `into`: sets `n` (> 0), or returns
  // asio::error::eof at the end of the stream, asio::error::would_block when
  // nothing is waiting, or the socket's error.
  std::error_code readNow(std::span<char> into, size_t& n);
  // Writes what fits now: sets `n` (> 0), or returns would_block or the error.
  std::error_code writeNow(std::span<const char> from, size_t& n);
  // Ends the sending side: the peer reads the end of the stream after what was written.
  void shutdownSend();

  // `handler(std::error_code)` runs on the I/O thread once the stream can be read
  // (or written) without waiting; operation_aborted when it is closed first.
  template <typename Handler>
  void waitReadable(Handler&& handler) {
    reactorSocket().async_wait(asio::socket_base::wait_read, std::forward<Handler>(handler));
  }
  template <typename Handler>
  void waitWritable(Handler&& handler) {
    reactorSocket().async_wait(asio::socket_base::wait_write, std::forward<Handler>(handler));
  }

  // Closes the socket; a pending wait ends with operation_aborted. Idempotent.
  void close();
  bool isOpen() const;
  // Whether the stream has ever been in the reactor (it had to wait, or came so).
  bool joinedReactor() const { return joinedReactor_; }
  asio::any_io_executor executor() { return socket_.get_executor(); }

 private:
  int descriptor() const;
  // The socket in the reactor, handed over on first use; left closed when that fails,
  // so that the wait fails at once.
  asio::ip::tcp::socket& reactorSocket();

  asio::ip::tcp::socket socket_;
  asio::ip::tcp protocol_;
  int descriptor_ = -1;  // owned here while not in the reactor
  bool joinedReactor_ = false;
};

}  // namespace vorlane::platform::net
