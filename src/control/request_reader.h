#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "control/http_request.h"

namespace vorlane {

// Gathers the bytes of one connection until they make a complete request, and
// gives up on input that can never become one or that would grow without bound.
class RequestReader {
 public:
  static constexpr size_t kMaxHead = 64 * 1024;    // request line and headers
  static constexpr size_t kMaxBody = 1024 * 1024;  // announced body
  static constexpr size_t kReadSize = 4096;        // bytes asked for per read

  enum class State {
    needMore,  // read again
    complete,  // request() holds the request
    rejected,  // close without an answer
  };

  State append(std::string_view data);
  State state() const { return state_; }
  const HTTPRequest& request() const { return *request_; }
  size_t bufferedBytes() const { return buffer_.size(); }

 private:
  State evaluate();

  std::string buffer_;
  std::optional<HTTPRequest> request_;
  std::optional<size_t> awaitedSize_;  // head and announced body, once the head is read
  State state_ = State::needMore;
};

}  // namespace vorlane
