#pragma once

#include <exception>
#include <functional>
#include <future>

namespace vorlane::platform {

// Submits `work` through `submit` (some queue's async) and waits until it has run,
// passing an exception it throws back to the caller.
template <typename Submit>
void submitAndWait(Submit&& submit, const std::function<void()>& work) {
  std::promise<void> done;
  auto finished = done.get_future();
  submit([&] {
    try {
      work();
      done.set_value();
    } catch (...) {
      done.set_exception(std::current_exception());
    }
  });
  finished.get();
}

}  // namespace vorlane::platform
