#pragma once

// The key or scale requests of one kind that are queued and not yet run, by number,
// so that a request can see, when its turn comes, which newer ones wait behind it.
// Filed from any thread, taken on the supervisor's queue.

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace vorlane {

class PendingRequests {
 public:
  // Files `text` and answers its number.
  uint64_t add(std::string text);
  // Takes request `number` off the file and answers the texts filed after it, oldest first.
  std::vector<std::string> takeAndListNewer(uint64_t number);

 private:
  std::mutex mutex_;
  uint64_t last_ = 0;
  std::map<uint64_t, std::string> texts_;
};

}  // namespace vorlane
