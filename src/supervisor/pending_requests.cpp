/*
 * Numbers request texts under one mutex so each can learn, when run, which later requests still
 * wait.
 */
#include "supervisor/pending_requests.h"

namespace vorlane {

uint64_t PendingRequests::add(std::string text) {
  std::lock_guard guard(mutex_);
  // Pre-increment makes the first number 1.
  texts_.emplace(++last_, std::move(text));
  return last_;
}

std::vector<std::string> PendingRequests::takeAndListNewer(uint64_t number) {
  std::lock_guard guard(mutex_);
  texts_.erase(number);
  std::vector<std::string> newer;
  for (auto it = texts_.upper_bound(number); it != texts_.end(); ++it) newer.push_back(it->second);
  return newer;
}

}  // namespace vorlane
