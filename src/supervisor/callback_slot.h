#pragma once

// A main-thread callback that the queue reads while the main thread may replace it:
// the queue takes a copy under a small lock and calls the copy outside it.

#include <functional>
#include <memory>
#include <mutex>

#include "platform/dispatch.h"

namespace vorlane {

class CallbackSlot {
 public:
  using Callback = std::function<void()>;

  // An empty callback clears the slot.
  void set(Callback callback);
  // None when the slot is clear.
  std::shared_ptr<const Callback> get() const;
  // Runs the callback set now, if any, on `queue`.
  void post(platform::DispatchQueue& queue) const;

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<const Callback> callback_;
};

}  // namespace vorlane
