#pragma once

#ifndef ASIO_STANDALONE
#define ASIO_STANDALONE 1  // Asio without Boost
#endif
#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

#include "control/request_reader.h"
#include "platform/net/tcp_stream.h"

namespace vorlane {

// One connection of the control server: reads one request, writes one answer, and
// closes. Runs on the thread of its stream's I/O context. Every step is tried at
// once and waits only when the peer is not ready, so a request that is already
// there is answered in the turn that takes the connection.
class ControlConnection : public std::enable_shared_from_this<ControlConnection> {
 public:
  // The whole answer as written, or none to close without one (the server is going away).
  using Router = std::function<std::optional<std::string>(const HTTPRequest&)>;
  // The whole answer when the head alone decides it (the body is then dropped as it
  // arrives, and the answer goes once it has all come), or none when the body counts.
  using HeadRouter = std::function<std::optional<std::string>(const HTTPRequest& head)>;
  using Closed = std::function<void(ControlConnection*)>;
  // The answer has gone out; the connection now waits a little for the peer to close.
  using Answered = std::function<void(ControlConnection*)>;

  // After the answer, at most this many bytes from the peer are read and dropped.
  static constexpr size_t kMaxDrain = 256 * 1024;
  // Reads in one go before other connections get their turn.
  static constexpr int kReadsPerTurn = 16;

  ControlConnection(platform::net::TcpStream stream, Router router, Answered answered, Closed closed,
                    HeadRouter headRouter = {});

  void start();
  // Ends the connection without an answer (time limit, shutdown). Idempotent.
  void close();
  bool isClosed() const { return closed_; }
  // The whole answer has been written.
  bool answered() const { return answered_; }
  // After the answer: drops what the peer has sent and ends the connection now, with
  // no unread byte left to turn the close into a reset.
  void endAnswered();
  // Whether the connection ever had to wait for its peer in the reactor.
  bool waited() const { return stream_.joinedReactor(); }
  // The bytes of the request and its answer held in memory; none once closed.
  size_t heldBytes() const {
    return reader_.heldBytes() + RequestReader::allocatedBytes(answer_) +
           (decided_ ? RequestReader::allocatedBytes(*decided_) : 0);
  }

 private:
  void readRequest();
  // Once the head is read, asks whether it alone decides the answer.
  void judgeHead();
  void respond(const HTTPRequest& request);
  void writeAnswer();
  void drain();
  // Reads and drops what is waiting; closes at the peer's end, an error or past
  // `kMaxDrain`. Answers false when it stopped for want of data.
  bool dropWaiting();
  // Runs `step` once the stream can be read (or, with `writable`, written) without
  // waiting, or closes on a failed wait.
  void whenReady(void (ControlConnection::*step)(), bool writable = false);
  // Runs `step` later in this turn of the I/O thread, after the work already queued.
  void later(void (ControlConnection::*step)());

  platform::net::TcpStream stream_;
  Router router_;
  Answered onAnswered_;
  Closed onClosed_;
  HeadRouter headRouter_;
  RequestReader reader_;
  bool headJudged_ = false;
  std::optional<std::string> decided_;  // the answer the head decided
  // Part of the connection's own allocation and never cleared: each read fills what it uses.
  std::array<char, RequestReader::kReadSize> readBuffer_;
  std::string answer_;
  size_t written_ = 0;
  size_t drained_ = 0;
  bool answered_ = false;
  bool closed_ = false;
};

}  // namespace vorlane
