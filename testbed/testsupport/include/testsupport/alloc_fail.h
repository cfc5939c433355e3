// Allocation-failure testing: a hook that makes the n-th allocation of the
// calling thread fail (malloc, calloc, realloc and the ordinary operator new
// forms: null from the C functions, std::bad_alloc from new), and loops that
// run an operation with the 1st, 2nd, 3rd ... allocation failing until a run
// no longer reaches the failure.
//
// A program that links the library testsupport_allocfail replaces the
// process's malloc family and operator new/delete with counting forwarders
// (to the sanitizer's allocator in sanitizer builds, else to the C
// library's), so every library in the process, expat included, is counted.
// Only threads that armed the hook are counted; every other allocation goes
// straight through.
//
// The operation runs armed and must not assert (an assertion allocates and
// could take the failure); it returns what it made, and the check runs
// afterwards, disarmed, with whether the failure was injected.
// expectCleanUnderEveryFailure runs both loops with the usual checks.
#ifndef TESTSUPPORT_ALLOC_FAIL_H
#define TESTSUPPORT_ALLOC_FAIL_H

#include <stddef.h>
#include <stdint.h>

#include <gtest/gtest.h>

#include <functional>
#include <thread>
#include <utility>

namespace testsupport {
namespace allocfail {

// The calling thread's n-th allocation from now on fails (n >= 1); only that
// one. Counting starts anew.
void arm(uint64_t n);
// Stops counting on the calling thread; true when the failure was injected.
bool disarm();
// Allocations counted on the calling thread since arm.
uint64_t counted();
// Blocks the process holds from the counting allocators (all threads):
// allocated and not yet freed.
long liveBlocks();

// Runs op with the n-th allocation failing for n = 1, 2, ... until a run in
// which the failure was not reached (so every allocation of op has failed
// once), calling check(result, injected) after each run, disarmed. Returns
// the number of runs; stops early (returning limit) after limit runs.
template <class Op, class Check>
uint64_t eachAllocationFailing(Op op, Check check, uint64_t limit = 200000) {
  for (uint64_t n = 1; n <= limit; ++n) {
    arm(n);
    auto result = op();
    const bool injected = disarm();
    check(result, injected);
    if (!injected) return n;
  }
  return limit;
}

// What eachAllocationFailingInFreshThreads saw.
struct FreshRuns {
  uint64_t runs = 0;              // runs made (the last one saw no failure)
  uint64_t firstLeakingRun = 0;   // first run after which blocks were left; 0: none
  long leftBlocks = 0;            // how many that run left
};

// The same, each run on a thread of its own that arms itself before op
// starts, so that the thread's first allocations (its first document, its
// per-thread caches) fail as well. check runs on the calling thread after
// the run's thread has ended. Each run must give back every block it took
// once its thread has ended and its result is gone: the first that does not
// is recorded. One unarmed run on a thread comes first (a process's first
// threads leave state of the C library's behind).
template <class Op, class Check>
FreshRuns eachAllocationFailingInFreshThreads(Op op, Check check, uint64_t limit = 200000) {
  std::thread([&] { op(); }).join();
  FreshRuns seen;
  for (uint64_t n = 1; n <= limit; ++n) {
    const long before = liveBlocks();
    bool injected = false;
    {
      decltype(op()) result{};
      std::thread run([&] {
        arm(n);
        result = op();
        injected = disarm();
      });
      run.join();
      check(result, injected);
    }
    seen.runs = n;
    const long left = liveBlocks() - before;
    if (left != 0 && seen.firstLeakingRun == 0) {
      seen.firstLeakingRun = n;
      seen.leftBlocks = left;
    }
    if (!injected) break;
  }
  return seen;
}

// Both loops with the checks every such test makes. op returns a result
// with a member `ok` (it reported success) that compares with ==: a run
// that succeeded must give what the run without failures gave, the last
// run must succeed, and no fresh thread may leave blocks behind.
template <class Op>
void expectCleanUnderEveryFailure(Op op) {
  const auto reference = op();
  ASSERT_TRUE(reference.ok);
  auto check = [&](const decltype(reference)& made, bool injected) {
    if (made.ok) {
      EXPECT_TRUE(made == reference) << "a run that succeeded gave another result";
    }
    if (!injected) {
      EXPECT_TRUE(made.ok) << "the run without a failure did not succeed";
    }
  };
  const uint64_t warm = eachAllocationFailing(op, check);
  EXPECT_GT(warm, 1u);
  const FreshRuns fresh = eachAllocationFailingInFreshThreads(op, check);
  EXPECT_GE(fresh.runs, warm);
  EXPECT_EQ(0u, fresh.firstLeakingRun) << fresh.leftBlocks << " blocks left";
}

}  // namespace allocfail
}  // namespace testsupport

#endif
