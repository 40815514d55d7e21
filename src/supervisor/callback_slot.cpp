/*
 * Holds an optional callback behind a mutex. set replaces it, get copies the shared pointer, and
 * post queues a call of that copy.
 */
#include "supervisor/callback_slot.h"

namespace vorlane {

void CallbackSlot::set(Callback callback) {
  // After the swap the old callback sits in `shared`, which outlives the guard, so it is destroyed
  // after the unlock.
  auto shared = callback ? std::make_shared<const Callback>(std::move(callback)) : nullptr;
  std::lock_guard g(mutex_);
  callback_.swap(shared);
}

std::shared_ptr<const CallbackSlot::Callback> CallbackSlot::get() const {
  std::lock_guard g(mutex_);
  return callback_;
}

void CallbackSlot::post(platform::DispatchQueue& queue) const {
  if (auto callback = get()) queue.async([callback] { (*callback)(); });
}

}  // namespace vorlane
