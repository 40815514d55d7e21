#pragma once

#ifndef ASIO_STANDALONE
#define ASIO_STANDALONE 1  // Asio without Boost
#endif
#include <array>
#include <asio/ip/tcp.hpp>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "control/request_reader.h"

namespace vorlane {

// One connection of the control server: reads one request, writes one answer, and
// closes. Runs on the thread of its socket's I/O context.
class ControlConnection : public std::enable_shared_from_this<ControlConnection> {
 public:
  // The whole answer as written, or none to close without one (the server is going away).
  using Router = std::function<std::optional<std::string>(const HTTPRequest&)>;
  using Closed = std::function<void(ControlConnection*)>;
  // The answer has gone out; the connection now waits a little for the peer to close.
  using Answered = std::function<void(ControlConnection*)>;

  // After the answer, at most this many bytes from the peer are read and dropped.
  static constexpr size_t kMaxDrain = 256 * 1024;

  ControlConnection(asio::ip::tcp::socket socket, Router router, Answered answered, Closed closed);

  void start();
  // Ends the connection without an answer (time limit, shutdown). Idempotent.
  void close();
  bool isClosed() const { return closed_; }
  asio::any_io_executor executor() { return socket_.get_executor(); }

 private:
  void readMore();
  void received(const std::error_code& ec, size_t n);
  void respond(const HTTPRequest& request);
  void drain();

  asio::ip::tcp::socket socket_;
  Router router_;
  Answered onAnswered_;
  Closed onClosed_;
  RequestReader reader_;
  // Part of the connection's own allocation and never cleared: each read fills what it uses.
  std::array<char, RequestReader::kReadSize> readBuffer_;
  std::string answer_;
  size_t drained_ = 0;
  bool closed_ = false;
};

}  // namespace vorlane
