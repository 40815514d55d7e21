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

  // The request's head (its body empty) once read, while the rest of its body is
  // awaited; none before and after.
  const HTTPRequest* head() const { return state_ == State::needMore && head_ ? &*head_ : nullptr; }
  // For a request whose head alone decides its answer: the body is counted as it
  // arrives and never kept, and what came of it is let go at once. The request is
  // still complete only once the announced length has arrived, then with an empty
  // body. Only while `head()` is there.
  void dropBody();
  // The bytes of the request held in memory (buffers as reserved, not as filled).
  size_t heldBytes() const;
  // Lets go of everything held: the connection is done with the request.
  void release();
  // The bytes `text` has allocated (none while it is short enough to live inside itself).
  static size_t allocatedBytes(const std::string& text);

 private:
  State evaluate();

  std::string buffer_;  // the head and, unless dropped, the body so far
  std::optional<HTTPRequest> head_;
  std::optional<HTTPRequest> request_;
  size_t headLength_ = 0;
  std::optional<size_t> awaitedSize_;  // head and announced body, once the head is read
  size_t droppedBytes_ = 0;            // body bytes counted and not kept
  bool dropsBody_ = false;
  State state_ = State::needMore;
};

}  // namespace vorlane
