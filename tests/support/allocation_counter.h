#pragma once

#include <cstdint>

namespace vorlane::testing {

// Counts heap allocations and frees made by the calling thread while a scope is
// open, to prove that a real-time path neither allocates nor frees. Linking this
// file replaces the global operator new and delete for the test program.
class AllocationScope {
 public:
  AllocationScope();
  ~AllocationScope();
  AllocationScope(const AllocationScope&) = delete;
  AllocationScope& operator=(const AllocationScope&) = delete;

  uint64_t allocations() const;
  uint64_t frees() const;
};

// For a path that runs on another thread: call from that thread.
void beginCountingOnThisThread();
void endCountingOnThisThread();
uint64_t allocationsOnThisThread();
uint64_t freesOnThisThread();

}  // namespace vorlane::testing
