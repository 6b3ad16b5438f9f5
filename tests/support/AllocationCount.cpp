#include "support/AllocationCount.h"

#include <cstdlib>
#include <new>

namespace {
// The count that runs on this thread, if one does.
thread_local long* tAllocations = nullptr;
}  // namespace

// Linked in only with AllocationCount, which a program uses when it counts.
void* operator new(std::size_t size) {
  if (tAllocations != nullptr) ++*tAllocations;
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace Orvane::TestSupport {

AllocationCount::AllocationCount() { tAllocations = &count; }
AllocationCount::~AllocationCount() { tAllocations = nullptr; }

}  // namespace Orvane::TestSupport
