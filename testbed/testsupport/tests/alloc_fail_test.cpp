/*
 * Tests the failure injection of the allocators: arm(n) makes the nth allocation of the calling
 * thread fail, and disarm tells whether that happened. The first two tests disarm before their
 * EXPECT checks, so that allocations made by the test framework cannot be hit. The last two cover
 * the helpers that repeat an operation with a later allocation failing each time, until a run gets
 * through.
 */
#include "testsupport/alloc_fail.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace af = testsupport::allocfail;

namespace {

// Keeps the compiler from folding a new/delete pair away.
void* volatile sink;

TEST(AllocFail, OnlyTheArmedAllocationOfTheArmedThreadFails) {
  std::atomic<int> step{0};
  void* other = nullptr;
  // step orders the threads: the peer's malloc falls between the first and second of the armed
  // thread, where a count shared by all threads would make it the one that fails.
  std::thread peer([&] {
    while (step.load() == 0) std::this_thread::yield();
    other = malloc(8);  // not armed: neither counted nor failed
    step.store(2);
  });
  // Armed only after the peer exists, since starting a thread allocates in this thread too.
  af::arm(2);
  void* first = malloc(8);
  step.store(1);
  while (step.load() != 2) std::this_thread::yield();
  void* second = malloc(8);
  void* third = malloc(8);
  const uint64_t count = af::counted();
  const bool injected = af::disarm();
  peer.join();
  EXPECT_NE(nullptr, first);
  EXPECT_EQ(nullptr, second);
  EXPECT_NE(nullptr, third);
  EXPECT_NE(nullptr, other);
  // The failed allocation counts as well, and so does the one after it, which succeeds.
  EXPECT_EQ(3u, count);
  EXPECT_TRUE(injected);
  free(first);
  free(third);
  free(other);
}

TEST(AllocFail, EveryFormFails) {
  struct Case {
    const char* name;
    bool (*fails)();
  } cases[] = {
      {"malloc", [] { return malloc(16) == nullptr; }},
      {"calloc", [] { return calloc(4, 4) == nullptr; }},
      {"realloc", [] {
         // The block to resize is made unarmed; otherwise this malloc would use up the failure
         // meant for realloc.
         af::disarm();
         void* p = malloc(4);
         af::arm(1);
         void* q = realloc(p, 4096);
         // A failed realloc leaves the old block valid, so it still has to be freed.
         if (q) free(q); else free(p);
         return q == nullptr;
       }},
      {"new", [] {
         try {
           sink = new int(1);
           delete static_cast<int*>(sink);
           return false;
         } catch (std::bad_alloc&) {
           return true;
         }
       }},
      {"new nothrow", [] {
         int* p = new (std::nothrow) int[4];
         delete[] p;
         return p == nullptr;
       }},
  };
  for (const Case& c : cases) {
    af::arm(1);
    const bool failed = c.fails();
    const bool injected = af::disarm();
    EXPECT_TRUE(failed) << c.name;
    EXPECT_TRUE(injected) << c.name;
  }
}

TEST(AllocFail, TheLoopEndsWhenTheFailureIsNoLongerReached) {
  std::vector<bool> injectedRuns;
  auto op = [] {
    try {
      // 100 characters do not fit inside the string object, so each string needs a buffer of its
      // own.
      std::unique_ptr<std::string> a(new std::string(100, 'a'));
      std::unique_ptr<std::string> b(new std::string(100, 'b'));
      return true;
    } catch (std::bad_alloc&) {
      return false;
    }
  };
  const uint64_t runs = af::eachAllocationFailing(op, [&](bool ok, bool injected) {
    EXPECT_NE(ok, injected);
    injectedRuns.push_back(injected);
  });
  // Two strings and their two buffers, then one clean run.
  EXPECT_EQ(5u, runs);
  EXPECT_EQ((std::vector<bool>{true, true, true, true, false}), injectedRuns);
}

TEST(AllocFail, FreshThreadsCountFromTheirStart) {
  void* kept = nullptr;
  // Run 1 fails malloc(32), then keeps the 8 bytes, as only one allocation fails per run. Run 2
  // succeeds and frees its block. That makes two runs, the first leaking one block.
  const af::FreshRuns seen = af::eachAllocationFailingInFreshThreads(
      [&] {
        void* p = malloc(32);
        if (!p) kept = malloc(8);  // the run whose malloc failed keeps a block
        free(p);
        return p != nullptr;
      },
      [](bool ok, bool injected) { EXPECT_NE(ok, injected); });
  EXPECT_EQ(2u, seen.runs);
  EXPECT_EQ(1u, seen.firstLeakingRun);
  EXPECT_EQ(1, seen.leftBlocks);
  free(kept);
}

}  // namespace
