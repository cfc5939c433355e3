// The server's semaphores: counts, limits, waits, handles, and the abort of
// a holder that takes its count-1 semaphore again.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "dirapi/dirapi.h"

namespace {

// Drives the KEM semaphore calls from one or two threads and checks their return codes.
// KEM_SemCreate takes the limit and then the starting count; an acquire with 0 tries once and one
// with -1 waits without limit. Destroying clears the caller's handle, and a copy kept elsewhere is
// refused from then on. The last test expects the process to die, so it runs as a death test.
TEST(SemTest, CountOneSemaphoreIsAMutexBetweenThreads) {
  KEM_SemHandle s = nullptr;
  ASSERT_EQ(KEM_SemCreate("test", 1, 1, &s), 0);
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(KEM_SemAcquire(s, -1), 0);
  std::atomic<int> other{1};
  std::thread t([&] { other = KEM_SemAcquire(s, 50); });
  t.join();
  EXPECT_EQ(other, KEM_ERR_TIMEOUT);
  std::thread waiter([&] { other = KEM_SemAcquire(s, -1); });
  EXPECT_EQ(KEM_SemSignal(s, 1), 0);
  waiter.join();
  EXPECT_EQ(other, 0);
  EXPECT_EQ(KEM_SemAcquire(s, 0), KEM_ERR_TIMEOUT);  // the waiter holds it now
  EXPECT_EQ(KEM_SemSignal(s, 1), 0);
  EXPECT_EQ(KEM_SemDestroy(&s), 0);
  EXPECT_EQ(s, nullptr);
}

TEST(SemTest, CountsLimitsAndHandles) {
  KEM_SemHandle s = nullptr;
  EXPECT_EQ(KEM_SemCreate("bad", 1, 2, &s), KEM_ERR_INVALID_PARAM);
  EXPECT_EQ(KEM_SemCreate("bad", 0, 0, &s), KEM_ERR_INVALID_PARAM);
  EXPECT_EQ(KEM_SemCreate("bad", 1, 0, nullptr), KEM_ERR_INVALID_PARAM);
  ASSERT_EQ(KEM_SemCreate("three", 3, 0, &s), 0);
  EXPECT_EQ(KEM_SemAcquire(s, 0), KEM_ERR_TIMEOUT);  // starts taken
  EXPECT_EQ(KEM_SemSignal(s, 2), 0);
  // The count is 2 of 3, and two more would make 4. The whole call is refused, so exactly two
  // acquires succeed below.
  EXPECT_EQ(KEM_SemSignal(s, 2), KEM_ERR_TOO_MANY_POSTS);  // nothing given back
  EXPECT_EQ(KEM_SemSignal(s, 0), KEM_ERR_INVALID_PARAM);
  EXPECT_EQ(KEM_SemAcquire(s, 0), 0);
  EXPECT_EQ(KEM_SemAcquire(s, 0), 0);  // a count above 1 may be taken twice by one thread
  EXPECT_EQ(KEM_SemAcquire(s, 0), KEM_ERR_TIMEOUT);
  KEM_SemHandle copy = s;
  EXPECT_EQ(KEM_SemDestroy(&s), 0);
  EXPECT_EQ(KEM_SemAcquire(copy, 0), KEM_ERR_INVALID_HANDLE);
  EXPECT_EQ(KEM_SemSignal(copy, 1), KEM_ERR_INVALID_HANDLE);
  EXPECT_EQ(KEM_SemDestroy(&copy), KEM_ERR_INVALID_HANDLE);
}

TEST(SemTest, DestroyReleasesAWaiter) {
  KEM_SemHandle s = nullptr;
  ASSERT_EQ(KEM_SemCreate("gone", 1, 0, &s), 0);
  KEM_SemHandle copy = s;
  std::atomic<int> result{1};
  std::atomic<bool> started{false};
  std::thread t([&] {
    started = true;
    result = KEM_SemAcquire(copy, 5000);
  });
  while (!started) std::this_thread::yield();
  // started is set before the acquire is entered, so this pause gives the thread time to be really
  // waiting when the semaphore goes.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(KEM_SemDestroy(&s), 0);
  t.join();
  EXPECT_EQ(result, KEM_ERR_INVALID_HANDLE);
}

TEST(SemDeathTest, HolderTakingItsMutexAgainAborts) {
  // The threadsafe style runs the test program afresh for the dying child instead of going on from
  // a bare fork, which matters in a process that has had threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        KEM_SemHandle s = nullptr;
        KEM_SemCreate("KTFilterCSName", 1, 1, &s);
        KEM_SemAcquire(s, -1);
        KEM_SemAcquire(s, -1);
      },
      "semaphore \"KTFilterCSName\" taken again by thread [0-9]+, which holds it");
}

}  // namespace
