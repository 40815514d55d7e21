/*
 * Replaces every global operator new and delete so that heap traffic on a thread can be counted.
 * Counting only happens while that thread has switched it on. Allocation goes through malloc, or
 * through aligned_alloc for over-aligned requests, and every release goes through free. The begin
 * and end functions, and the AllocationScope object that wraps them, reset, enable and read
 * per-thread counters. Under ThreadSanitizer the replacements are left out, and starting a count
 * aborts instead.
 */
#include "support/allocation_counter.h"

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <new>

// Clang's ThreadSanitizer links its own operator new and delete into every program,
// so they cannot be replaced there: the count is unavailable, and asking for it stops
// the program rather than answer zero.
#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define VORLANE_RUNTIME_OWNS_NEW 1
#endif
#endif

namespace {

// Thread-local, so another thread's allocations never change the counts read here.
thread_local bool counting = false;
thread_local uint64_t allocationCount = 0;
thread_local uint64_t freeCount = 0;

}  // namespace

#ifndef VORLANE_RUNTIME_OWNS_NEW

namespace {

// The count rises before the memory is obtained, so it includes requests that then throw
// bad_alloc.
void* allocate(std::size_t size, std::size_t alignment = 0) {
  if (counting) ++allocationCount;
  // A zero-byte request still needs a distinct non-null pointer, so one byte is asked for.
  if (size == 0) size = 1;
  // aligned_alloc wants the size to be a multiple of the alignment, so it is rounded up: 100 bytes
  // at 64-byte alignment gives (100 + 63) / 64 * 64 = 128.
  void* p = alignment > alignof(std::max_align_t) ? std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment)
                                                   : std::malloc(size);
  if (!p) throw std::bad_alloc();
  return p;
}

// Backs the nothrow forms, which must return null instead of throwing when memory runs out.
void* allocateOrNull(std::size_t size, std::size_t alignment = 0) noexcept {
  try {
    return allocate(size, alignment);
  } catch (...) {
    return nullptr;
  }
}

// Deleting a null pointer is a no-op and is not counted as a free.
void release(void* p) {
  if (!p) return;
  if (counting) ++freeCount;
  std::free(p);
}

}  // namespace

// Every replaceable form, so that none of the runtime's own is linked beside them.
void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void* operator new(std::size_t size, std::align_val_t a) { return allocate(size, static_cast<std::size_t>(a)); }
void* operator new[](std::size_t size, std::align_val_t a) { return allocate(size, static_cast<std::size_t>(a)); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocateOrNull(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return allocateOrNull(size); }
void* operator new(std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
  return allocateOrNull(size, static_cast<std::size_t>(a));
}
void* operator new[](std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
  return allocateOrNull(size, static_cast<std::size_t>(a));
}
// Every delete form ends in free, which releases memory from both malloc and aligned_alloc, so
// sized and aligned deletes need no separate path.
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }
void operator delete(void* p, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, std::align_val_t) noexcept { release(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { release(p); }
#endif

namespace vorlane::testing {

void beginCountingOnThisThread() {
#ifdef VORLANE_RUNTIME_OWNS_NEW
  std::fputs("allocation counting is unavailable under this ThreadSanitizer runtime\n", stderr);
  std::abort();
#endif
  // The counts reset on each begin, so every scope starts from zero.
  allocationCount = 0;
  freeCount = 0;
  counting = true;
}
// Ending leaves the counts in place, so they can still be read after the measured code.
void endCountingOnThisThread() { counting = false; }
uint64_t allocationsOnThisThread() { return allocationCount; }
uint64_t freesOnThisThread() { return freeCount; }

AllocationScope::AllocationScope() { beginCountingOnThisThread(); }
AllocationScope::~AllocationScope() { endCountingOnThisThread(); }
// This reads the counters of the calling thread, so the scope must be queried on the thread that
// created it.
uint64_t AllocationScope::allocations() const { return allocationCount; }
uint64_t AllocationScope::frees() const { return freeCount; }

}  // namespace vorlane::testing
