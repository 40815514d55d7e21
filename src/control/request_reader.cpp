#include "control/request_reader.h"

namespace vorlane {

RequestReader::State RequestReader::append(std::string_view data) {
  if (state_ != State::needMore) return state_;
  buffer_.append(data);
  state_ = evaluate();
  return state_;
}

RequestReader::State RequestReader::evaluate() {
  // With the head read, only the body's length is awaited: the head is not read again
  // for every part of a long body.
  if (awaitedSize_) {
    if (buffer_.size() < *awaitedSize_) return State::needMore;
    request_ = HTTPRequest::parse(buffer_);
    return request_ && request_->isComplete ? State::complete : State::rejected;
  }
  const auto headLength = HTTPRequest::headLength(buffer_);
  if (!headLength) return buffer_.size() > kMaxHead ? State::rejected : State::needMore;
  if (*headLength > kMaxHead) return State::rejected;
  auto request = HTTPRequest::parse(buffer_);
  // The head is complete, so more bytes cannot make it readable.
  if (!request) return State::rejected;
  if (request->contentLength > static_cast<int64_t>(kMaxBody)) return State::rejected;
  if (!request->isComplete) {
    awaitedSize_ = *headLength + static_cast<size_t>(request->contentLength);
    return State::needMore;
  }
  request_ = std::move(request);
  return State::complete;
}

}  // namespace vorlane
