#pragma once

#ifndef ASIO_STANDALONE
#define ASIO_STANDALONE 1  // Asio without Boost
#endif
#include <asio/io_context.hpp>
#include <functional>
#include <memory>
#include <string>

namespace vorlane::platform::net {

// A serial queue whose thread runs an Asio I/O context: socket completions and
// submitted work run one at a time on that thread, in order.
class IoQueue {
 public:
  explicit IoQueue(std::string label);
  // Lets the work already started finish (each handler sees its operation end), then
  // ends the thread. Dropped from its own thread, the thread finishes on its own.
  ~IoQueue();
  IoQueue(const IoQueue&) = delete;
  IoQueue& operator=(const IoQueue&) = delete;

  asio::io_context& context();
  const std::string& label() const;
  bool isCurrent() const;

  void async(std::function<void()> work);
  // Runs `work` on the queue and waits for it; inline when called on the queue.
  void sync(const std::function<void()>& work);

  struct Core;

 private:
  std::shared_ptr<Core> core_;
};

}  // namespace vorlane::platform::net
