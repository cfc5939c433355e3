// Allocation failures for the tests: the test program is linked with
// malloc and calloc wrapped (-Wl,--wrap), so that the bridge's code linked
// into it (not the Java machine, not the C++ runtime) can be made to fail
// its n-th allocation on the calling thread.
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

}  // namespace moxltest

#endif
