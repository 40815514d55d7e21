/*
 * Implements TcpStream by keeping a raw descriptor and calling recv and send with MSG_DONTWAIT
 * directly until a wait is asked for. reactorSocket then moves the descriptor into the Asio socket
 * once, and from then on descriptor() reads the socket's native handle. Reads and writes retry on
 * EINTR and turn EAGAIN or EWOULDBLOCK into would_block, so a caller tries readNow or writeNow
 * first and calls waitReadable or waitWritable only after would_block. The descriptor is owned in
 * at most one place at a time: descriptor_ while it is non-negative, otherwise socket_.
 */
#include "platform/net/tcp_stream.h"

#include <asio/error.hpp>
#include <cerrno>
#include <sys/socket.h>
#include <unistd.h>

namespace vorlane::platform::net {

namespace {

// Reads errno at the moment of the call, so it has to run before anything else that may change
// errno.
std::error_code lastError() { return {errno, asio::error::get_system_category()}; }

// EAGAIN and EWOULDBLOCK can be the same value or differ by platform, so both are tested.
bool wouldBlock(int error) { return error == EAGAIN || error == EWOULDBLOCK; }

}  // namespace

TcpStream::TcpStream(asio::io_context& io, int descriptor, const asio::ip::tcp& protocol)
    : socket_(io), protocol_(protocol), descriptor_(descriptor) {}

// The protocol only matters for a descriptor still to be handed to the reactor.
TcpStream::TcpStream(asio::ip::tcp::socket socket)
    : socket_(std::move(socket)), protocol_(asio::ip::tcp::v4()), joinedReactor_(socket_.is_open()) {}

// The moved-from stream gets -1 as its descriptor and a moved-from socket, so its destructor
// closes nothing this stream now owns.
TcpStream::TcpStream(TcpStream&& other) noexcept
    : socket_(std::move(other.socket_)),
      protocol_(other.protocol_),
      descriptor_(std::exchange(other.descriptor_, -1)),
      joinedReactor_(other.joinedReactor_) {}

TcpStream::~TcpStream() { close(); }

// The raw descriptor comes first; after the handover the socket's handle is used. A result of -1
// means neither is open, which readNow and writeNow report as bad_descriptor.
int TcpStream::descriptor() const {
  if (descriptor_ >= 0) return descriptor_;
  // Not const in Asio, though it only reads.
  return socket_.is_open() ? const_cast<asio::ip::tcp::socket&>(socket_).native_handle() : -1;
}

std::error_code TcpStream::readNow(std::span<char> into, size_t& n) {
  n = 0;
  const int fd = descriptor();
  if (fd < 0) return asio::error::bad_descriptor;
  for (;;) {
    const ssize_t got = ::recv(fd, into.data(), into.size(), MSG_DONTWAIT);
    if (got > 0) {
      n = static_cast<size_t>(got);
      return {};
    }
    // Zero means the peer closed, unless the buffer is empty: then zero is the only possible
    // result, and it counts as success with n = 0.
    if (got == 0) return into.empty() ? std::error_code{} : asio::error::eof;
    if (errno == EINTR) continue;
    if (wouldBlock(errno)) return asio::error::would_block;
    return lastError();
  }
}

std::error_code TcpStream::writeNow(std::span<const char> from, size_t& n) {
  n = 0;
  const int fd = descriptor();
  if (fd < 0) return asio::error::bad_descriptor;
  for (;;) {
    // MSG_NOSIGNAL stops a send to a closed peer from raising SIGPIPE, so the failure comes back
    // as an error code instead.
    const ssize_t put = ::send(fd, from.data(), from.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (put >= 0) {
      n = static_cast<size_t>(put);
      return {};
    }
    if (errno == EINTR) continue;
    if (wouldBlock(errno)) return asio::error::would_block;
    return lastError();
  }
}

void TcpStream::shutdownSend() {
  if (const int fd = descriptor(); fd >= 0) ::shutdown(fd, SHUT_WR);
}

asio::ip::tcp::socket& TcpStream::reactorSocket() {
  if (descriptor_ >= 0) {
    joinedReactor_ = true;
    std::error_code ec;
    // If assign fails, the descriptor is closed here and socket_ stays closed, so the wait that
    // follows fails at once. In both cases descriptor_ is cleared so ownership never sits in two
    // places.
    socket_.assign(protocol_, descriptor_, ec);
    if (ec) ::close(descriptor_);
    descriptor_ = -1;
  }
  return socket_;
}

void TcpStream::close() {
  // Either step may find nothing open, so repeated calls are harmless; closing the socket ends a
  // pending wait with operation_aborted.
  if (descriptor_ >= 0) ::close(std::exchange(descriptor_, -1));
  std::error_code ignored;
  if (socket_.is_open()) socket_.close(ignored);
}

bool TcpStream::isOpen() const { return descriptor_ >= 0 || socket_.is_open(); }

}  // namespace vorlane::platform::net
