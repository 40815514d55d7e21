#include "control/request_reader.h"

// Buffers are let go by swapping them with an empty string: assigning one would keep
// their storage.
namespace vorlane {
namespace {

size_t heldBy(const HTTPRequest& request) {
  size_t bytes = RequestReader::allocatedBytes(request.method) + RequestReader::allocatedBytes(request.path) +
                 RequestReader::allocatedBytes(request.body);
  for (const auto& [name, value] : request.headers)
    bytes += RequestReader::allocatedBytes(name) + RequestReader::allocatedBytes(value);
  return bytes;
}

}  // namespace

RequestReader::State RequestReader::append(std::string_view data) {
  if (state_ != State::needMore) return state_;
  if (dropsBody_) {
    droppedBytes_ += data.size();
    if (headLength_ + droppedBytes_ < *awaitedSize_) return state_;
    request_ = std::move(head_);
    head_.reset();
    return state_ = State::complete;
  }
  buffer_.append(data);
  state_ = evaluate();
  return state_;
}

RequestReader::State RequestReader::evaluate() {
  // With the head read, only the body's length is awaited: the head is not read again
  // for every part of a long body.
  if (awaitedSize_) {
    if (buffer_.size() < *awaitedSize_) return State::needMore;
    request_ = std::move(head_);
    head_.reset();
    // The body takes the buffer over rather than a copy of it.
    buffer_.erase(0, headLength_);
    request_->body = std::move(buffer_);
    std::string().swap(buffer_);
    request_->isComplete = true;
    return State::complete;
  }
  const auto headLength = HTTPRequest::headLength(buffer_);
  if (!headLength) return buffer_.size() > kMaxHead ? State::rejected : State::needMore;
  if (*headLength > kMaxHead) return State::rejected;
  auto request = HTTPRequest::parse(buffer_);
  // The head is complete, so more bytes cannot make it readable.
  if (!request) return State::rejected;
  if (request->contentLength > static_cast<int64_t>(kMaxBody)) return State::rejected;
  if (!request->isComplete) {
    headLength_ = *headLength;
    awaitedSize_ = *headLength + static_cast<size_t>(request->contentLength);
    std::string().swap(request->body);
    head_ = std::move(request);
    return State::needMore;
  }
  request_ = std::move(request);
  std::string().swap(buffer_);
  return State::complete;
}

void RequestReader::dropBody() {
  if (!head()) return;
  dropsBody_ = true;
  droppedBytes_ = buffer_.size() - headLength_;
  std::string().swap(buffer_);
}

size_t RequestReader::allocatedBytes(const std::string& text) {
  const auto* inside = reinterpret_cast<const char*>(&text);
  const bool local = text.data() >= inside && text.data() < inside + sizeof text;
  return local ? 0 : text.capacity() + 1;
}

size_t RequestReader::heldBytes() const {
  return allocatedBytes(buffer_) + (head_ ? heldBy(*head_) : 0) + (request_ ? heldBy(*request_) : 0);
}

void RequestReader::release() {
  std::string().swap(buffer_);
  head_.reset();
  request_.reset();
}

}  // namespace vorlane
