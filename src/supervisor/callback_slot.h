#pragma once

// A main-thread callback that the queue reads while the main thread may replace it:
// the queue takes a copy under a small lock and calls the copy outside it.

#include <functional>
#include <memory>
#include <mutex>

namespace vorlane {

class CallbackSlot {
 public:
  using Callback = std::function<void()>;

  void set(Callback callback);
  std::shared_ptr<const Callback> get() const;

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<const Callback> callback_;
};

}  // namespace vorlane
