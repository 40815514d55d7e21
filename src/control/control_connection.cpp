#include "control/control_connection.h"

#include <asio/error.hpp>
#include <asio/post.hpp>

namespace vorlane {

// After the answer, what the peer still sends is read and dropped until it closes,
// so that unread bytes do not make the close a reset that could destroy the answer
// on its way. A peer that keeps sending past `kMaxDrain` is cut off; one that stays
// open is closed by the server's time limit for this wait.
ControlConnection::ControlConnection(platform::net::TcpStream stream, Router router, Answered answered, Closed closed,
                                     HeadRouter headRouter)
    : stream_(std::move(stream)),
      router_(std::move(router)),
      onAnswered_(std::move(answered)),
      onClosed_(std::move(closed)),
      headRouter_(std::move(headRouter)) {}

void ControlConnection::start() { readRequest(); }

void ControlConnection::whenReady(void (ControlConnection::*step)(), bool writable) {
  auto resume = [self = shared_from_this(), step](const std::error_code& ec) {
    if (self->closed_) return;
    if (ec) return self->close();
    ((*self).*step)();
  };
  if (writable)
    stream_.waitWritable(std::move(resume));
  else
    stream_.waitReadable(std::move(resume));
}

void ControlConnection::later(void (ControlConnection::*step)()) {
  asio::post(stream_.executor(), [self = shared_from_this(), step] {
    if (!self->closed_) ((*self).*step)();
  });
}

void ControlConnection::readRequest() {
  for (int reads = 0; reads < kReadsPerTurn; ++reads) {
    size_t n = 0;
    const auto ec = stream_.readNow(readBuffer_, n);
    if (ec == asio::error::would_block) return whenReady(&ControlConnection::readRequest);
    // The end of the stream or an error before a complete request: no answer.
    if (ec) return close();
    switch (reader_.append(std::string_view(readBuffer_.data(), n))) {
      case RequestReader::State::needMore:
        judgeHead();
        continue;
      case RequestReader::State::rejected:
        return close();
      case RequestReader::State::complete:
        return respond(reader_.request());
    }
  }
  later(&ControlConnection::readRequest);
}

// A request refused by its head (no marker, no or a wrong token, no such route) would
// otherwise have each of up to 64 connections keep a body of up to 1 MiB from anyone
// on the machine. Its answer is made now and its body only counted; the answer still
// waits for the whole body, as any other does.
void ControlConnection::judgeHead() {
  if (headJudged_ || !headRouter_) return;
  const HTTPRequest* head = reader_.head();
  if (!head) return;
  headJudged_ = true;
  decided_ = headRouter_(*head);
  if (decided_) reader_.dropBody();
}

void ControlConnection::respond(const HTTPRequest& request) {
  auto answer = decided_ ? std::move(decided_) : router_(request);
  decided_.reset();
  reader_.release();  // `request` is gone from here on
  if (!answer) return close();
  answer_ = std::move(*answer);
  writeAnswer();
}

void ControlConnection::writeAnswer() {
  while (written_ < answer_.size()) {
    size_t n = 0;
    const auto ec = stream_.writeNow(std::span<const char>(answer_).subspan(written_), n);
    if (ec == asio::error::would_block) return whenReady(&ControlConnection::writeAnswer, true);
    if (ec) return close();
    written_ += n;
  }
  std::string().swap(answer_);
  stream_.shutdownSend();
  answered_ = true;
  if (auto answered = std::move(onAnswered_)) answered(this);
  if (closed_) return;
  // The peer needs a moment to read the answer and close; by the time the work
  // already queued is done it often has, and the connection ends without waiting.
  later(&ControlConnection::drain);
}

void ControlConnection::drain() {
  if (!dropWaiting()) whenReady(&ControlConnection::drain);
}

bool ControlConnection::dropWaiting() {
  for (;;) {
    size_t n = 0;
    const auto ec = stream_.readNow(readBuffer_, n);
    if (ec == asio::error::would_block) return false;
    drained_ += n;
    if (ec || drained_ > kMaxDrain) {
      close();
      return true;
    }
  }
}

void ControlConnection::endAnswered() {
  if (!answered_ || closed_) return;
  // A wait already under way for the rest finds the connection closed and stops.
  if (!dropWaiting()) close();
}

void ControlConnection::close() {
  if (closed_) return;
  closed_ = true;
  stream_.close();
  // A handler still under way may hold the connection a while: its buffers go now.
  reader_.release();
  std::string().swap(answer_);
  decided_.reset();
  if (auto closed = std::move(onClosed_)) closed(this);
}

}  // namespace vorlane
