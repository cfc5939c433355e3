// Allocation failures and counts for the tests: the test program is linked
// with malloc, calloc and free wrapped (-Wl,--wrap), so that the bridge's
// code linked into it (not the Java machine, not the C++ runtime) can be
// made to fail its n-th allocation on the calling thread, and its blocks
// counted.
#ifndef MOXL_TESTS_ALLOC_FAILURE_H
#define MOXL_TESTS_ALLOC_FAILURE_H

namespace moxltest {

// While it lives, the n-th malloc or calloc of this thread (from 1) made
// by code linked into the test program returns null, and so does every
// one after it when `all` is set.
class FailAllocation {
 public:
  explicit FailAllocation(int n, bool all = false);
  ~FailAllocation();
  FailAllocation(const FailAllocation&) = delete;
  FailAllocation& operator=(const FailAllocation&) = delete;
  // Allocations failed so far.
  int failed() const;
};

// Blocks this thread allocated (malloc, calloc) and did not free yet, as
// the wrapped functions count them: a conversion and its release leave
// the number as it was.
long liveAllocations();

}  // namespace moxltest

#endif
