#pragma once

namespace Orvane::TestSupport {

/// Counts the allocations through operator new that this thread makes while the object
/// lives. A test program that uses it gets a replaced global operator new (and delete)
/// that counts only while a count runs, so other tests are untouched.
struct AllocationCount {
  AllocationCount();
  ~AllocationCount();
  AllocationCount(const AllocationCount&) = delete;
  AllocationCount& operator=(const AllocationCount&) = delete;
  long count = 0;
};

}  // namespace Orvane::TestSupport
