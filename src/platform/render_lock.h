#pragma once

#include <pthread.h>

namespace vorlane::platform {

// The audio engine's render lock: guards only the swap of the live-chain list between the
// supervisor's queue and the device's real-time thread. Both sides hold it for a
// pointer copy and nothing else.
//
// A priority-inheriting mutex rather than a plain spin lock: if the supervisor is
// preempted while it holds the lock, the real-time thread lends it its priority
// instead of spinning for a whole scheduler slice (the same guarantee an unfair lock
// gives on other systems). Uncontended, locking is one atomic operation in user
// space; it never allocates. Its storage is allocated once by the engine and never
// moves.
class RenderLock {
 public:
  RenderLock() {
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    pthread_mutexattr_setprotocol(&attributes, PTHREAD_PRIO_INHERIT);
    pthread_mutex_init(&mutex_, &attributes);
    pthread_mutexattr_destroy(&attributes);
  }
  ~RenderLock() { pthread_mutex_destroy(&mutex_); }
  RenderLock(const RenderLock&) = delete;
  RenderLock& operator=(const RenderLock&) = delete;

  void lock() noexcept { pthread_mutex_lock(&mutex_); }
  void unlock() noexcept { pthread_mutex_unlock(&mutex_); }

 private:
  pthread_mutex_t mutex_;
};

}  // namespace vorlane::platform
