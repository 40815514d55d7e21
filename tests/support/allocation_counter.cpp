#include "support/allocation_counter.h"

#include <cstddef>
#include <cstdlib>
#include <new>

namespace {

thread_local bool counting = false;
thread_local uint64_t allocationCount = 0;
thread_local uint64_t freeCount = 0;

void* allocate(std::size_t size, std::size_t alignment = 0) {
  if (counting) ++allocationCount;
  if (size == 0) size = 1;
  void* p = alignment > alignof(std::max_align_t) ? std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment)
                                                   : std::malloc(size);
  if (!p) throw std::bad_alloc();
  return p;
}

void release(void* p) {
  if (!p) return;
  if (counting) ++freeCount;
  std::free(p);
}

}  // namespace

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void* operator new(std::size_t size, std::align_val_t a) { return allocate(size, static_cast<std::size_t>(a)); }
void* operator new[](std::size_t size, std::align_val_t a) { return allocate(size, static_cast<std::size_t>(a)); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return allocate(size);
  } catch (...) {
    return nullptr;
  }
}
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }
void operator delete(void* p, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, std::align_val_t) noexcept { release(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { release(p); }

namespace vorlane::testing {

void beginCountingOnThisThread() {
  allocationCount = 0;
  freeCount = 0;
  counting = true;
}
void endCountingOnThisThread() { counting = false; }
uint64_t allocationsOnThisThread() { return allocationCount; }
uint64_t freesOnThisThread() { return freeCount; }

AllocationScope::AllocationScope() { beginCountingOnThisThread(); }
AllocationScope::~AllocationScope() { endCountingOnThisThread(); }
uint64_t AllocationScope::allocations() const { return allocationCount; }
uint64_t AllocationScope::frees() const { return freeCount; }

}  // namespace vorlane::testing
