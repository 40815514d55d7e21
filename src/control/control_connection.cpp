#include "control/control_connection.h"

#include <asio/error.hpp>
#include <asio/write.hpp>

namespace vorlane {

// After the answer, what the peer still sends is read and dropped until it closes,
// so that unread bytes do not make the close a reset that could destroy the answer
// on its way. A peer that keeps sending past `kMaxDrain` is cut off; one that stays
// open is closed by the server's time limit for this wait.
ControlConnection::ControlConnection(asio::ip::tcp::socket socket, Router router, Answered answered, Closed closed)
    : socket_(std::move(socket)),
      router_(std::move(router)),
      onAnswered_(std::move(answered)),
      onClosed_(std::move(closed)) {}

void ControlConnection::start() { readMore(); }

void ControlConnection::readMore() {
  socket_.async_read_some(asio::buffer(readBuffer_),
                          [self = shared_from_this()](std::error_code ec, size_t n) { self->received(ec, n); });
}

void ControlConnection::received(const std::error_code& ec, size_t n) {
  if (closed_) return;
  // The end of the stream or an error before a complete request: no answer.
  if (ec) return close();
  switch (reader_.append(std::string_view(readBuffer_.data(), n))) {
    case RequestReader::State::needMore:
      return readMore();
    case RequestReader::State::rejected:
      return close();
    case RequestReader::State::complete:
      return respond(reader_.request());
  }
}

void ControlConnection::respond(const HTTPRequest& request) {
  auto answer = router_(request);
  if (!answer) return close();
  answer_ = std::move(*answer);
  asio::async_write(socket_, asio::buffer(answer_), [self = shared_from_this()](std::error_code ec, size_t) {
    if (self->closed_) return;
    if (ec) return self->close();
    std::error_code ignored;
    self->socket_.shutdown(asio::socket_base::shutdown_send, ignored);
    if (auto answered = std::move(self->onAnswered_)) answered(self.get());
    if (self->closed_) return;
    self->drain();
  });
}

void ControlConnection::drain() {
  socket_.async_read_some(asio::buffer(readBuffer_), [self = shared_from_this()](std::error_code ec, size_t n) {
    if (self->closed_) return;
    self->drained_ += n;
    if (ec || self->drained_ > kMaxDrain) return self->close();
    self->drain();
  });
}

void ControlConnection::close() {
  if (closed_) return;
  closed_ = true;
  std::error_code ignored;
  socket_.close(ignored);
  if (auto closed = std::move(onClosed_)) closed(this);
}

}  // namespace vorlane
