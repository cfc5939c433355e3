// Threads: waits, exit codes, destruction, descriptor values; and the atomic
// counter operations, alone and under contention.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <set>
#include <vector>

#include "kem_test_support.h"
#include "testsupport/wait.h"

using testsupport::eventually;
using kem_test::KemTest;
using kem_test::msSince;

namespace {

// A fixed non-zero result, so an exit code of 7 can't be mistaken for a variable that was merely
// initialised to 0.
int returnSeven(void*) { return 7; }

// Runs until its event is set, then returns 11.
int blockOnEvent(void* p) {
  // A failed wait gives -1, so an exit code of 11 proves that the thread left through the event.
  return KEM_EventWait(static_cast<KEM_EventHandle>(p), KEM_WAIT_INFINITE) == 0 ? 11 : -1;
}

TEST_F(KemTest, ThreadExitCodeAfterReturn) {
  KEM_ThreadHandle t = nullptr;
  ASSERT_EQ(KEM_ThreadCreate(returnSeven, nullptr, 0, &t), 0);
  EXPECT_EQ(KEM_ThreadWait(t, -1), 0);
  EXPECT_EQ(KEM_ThreadWait(t, -1), 0);  // at once when finished
  EXPECT_EQ(KEM_ThreadWait(t, 0), 0);
  int code = 0;
  EXPECT_EQ(KEM_ThreadGetExitCode(t, &code), 0);
  EXPECT_EQ(code, 7);
  // Destroy sets the caller's variable to null, so a copy is needed to show that the stale handle
  // value is refused afterwards.
  KEM_ThreadHandle old = t;
  EXPECT_EQ(KEM_ThreadDestroy(&t), 0);
  EXPECT_EQ(t, nullptr);
  EXPECT_EQ(KEM_ThreadGetExitCode(old, &code), KEM_ERR_INVALID_HANDLE);
  EXPECT_EQ(KEM_ThreadWait(old, 0), KEM_ERR_INVALID_HANDLE);
  EXPECT_EQ(KEM_ThreadDestroy(&old), KEM_ERR_INVALID_HANDLE);
}

// The event holds the worker inside its entry function, so the "active" and timeout results don't
// depend on scheduling.
TEST_F(KemTest, ThreadWaitWhileRunning) {
  KEM_EventHandle go = nullptr;
  ASSERT_EQ(KEM_EventCreate(nullptr, 1, 0, &go), 0);
  KEM_ThreadHandle t = nullptr;
  ASSERT_EQ(KEM_ThreadCreate(blockOnEvent, go, 64 * 1024 * 1024, &t), 0);
  int code = 0;
  EXPECT_EQ(KEM_ThreadGetExitCode(t, &code), KEM_ERR_THREAD_ACTIVE);
  EXPECT_EQ(KEM_ThreadWait(t, 0), KEM_ERR_TIMEOUT);
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(KEM_ThreadWait(t, 50), KEM_ERR_TIMEOUT);
  // The bound is 2 below the requested 50 to tolerate rounding; there is no upper bound, so a slow
  // machine doesn't fail the test.
  EXPECT_GE(msSince(start), 48);
  EXPECT_EQ(KEM_ThreadGetExitCode(t, &code), KEM_ERR_THREAD_ACTIVE);

  ASSERT_EQ(KEM_EventSet(go), 0);
  EXPECT_EQ(KEM_ThreadWait(t, 30000), 0);
  EXPECT_EQ(KEM_ThreadGetExitCode(t, &code), 0);
  EXPECT_EQ(code, 11);
  EXPECT_EQ(KEM_ThreadDestroy(&t), 0);
  EXPECT_EQ(KEM_EventDestroy(&go), 0);
}

TEST_F(KemTest, ThreadCreateRejectsBadArguments) {
  // Starts as a non-null dummy, so the null check below shows that a refused create clears the
  // output handle.
  KEM_ThreadHandle t = reinterpret_cast<KEM_ThreadHandle>(&t);
  EXPECT_EQ(KEM_ThreadCreate(nullptr, nullptr, 0, &t), KEM_ERR_INVALID_PARAM);
  EXPECT_EQ(KEM_ThreadCreate(returnSeven, nullptr, 0, nullptr), KEM_ERR_INVALID_PARAM);
  EXPECT_EQ(KEM_ThreadCreate(returnSeven, nullptr, 1, &t), KEM_ERR_INVALID_PARAM);  // stack too small
  EXPECT_EQ(t, nullptr);
  int code = 0;
  EXPECT_EQ(KEM_ThreadGetExitCode(nullptr, &code), KEM_ERR_INVALID_PARAM);
  EXPECT_EQ(KEM_ThreadWait(nullptr, 0), KEM_ERR_INVALID_HANDLE);
  EXPECT_EQ(KEM_ThreadDestroy(nullptr), KEM_ERR_INVALID_PARAM);
  // Destroy tells two cases apart: a null pointer to the handle is a bad parameter, while a valid
  // pointer to a null handle is a bad handle.
  KEM_ThreadHandle none = nullptr;
  EXPECT_EQ(KEM_ThreadDestroy(&none), KEM_ERR_INVALID_HANDLE);
}

// Shared by the test and its thread. The results start at 0, the success value, so a call that
// never ran fails the checks for an error code.
struct SelfJob {
  KEM_EventHandle go;
  std::atomic<KEM_ThreadHandle> self{nullptr};
  std::atomic<int> destroyRc{0};
  std::atomic<int> waitRc{0};
};

TEST_F(KemTest, ThreadCannotDestroyOrAwaitItself) {
  SelfJob job;
  ASSERT_EQ(KEM_EventCreate(nullptr, 1, 0, &job.go), 0);
  auto entry = [](void* p) -> int {
    SelfJob* j = static_cast<SelfJob*>(p);
    KEM_EventWait(j->go, KEM_WAIT_INFINITE);
    // Destroy gets a local copy because it may write through its argument. The entry returns 3
    // only if the refused call left that copy unchanged.
    KEM_ThreadHandle h = j->self;
    j->destroyRc = KEM_ThreadDestroy(&h);
    j->waitRc = KEM_ThreadWait(h, -1);
    return h == j->self ? 3 : -3;
  };
  KEM_ThreadHandle t = nullptr;
  ASSERT_EQ(KEM_ThreadCreate(entry, &job, 0, &t), 0);
  // The handle is known only once create has returned, so it is stored before the event lets the
  // thread read it.
  job.self = t;
  ASSERT_EQ(KEM_EventSet(job.go), 0);
  ASSERT_EQ(KEM_ThreadWait(t, -1), 0);
  EXPECT_EQ(job.destroyRc, KEM_ERR_INVALID_HANDLE);
  EXPECT_EQ(job.waitRc, KEM_ERR_INVALID_HANDLE);
  int code = 0;
  EXPECT_EQ(KEM_ThreadGetExitCode(t, &code), 0);
  EXPECT_EQ(code, 3);
  EXPECT_EQ(KEM_ThreadDestroy(&t), 0);
  EXPECT_EQ(KEM_EventDestroy(&job.go), 0);
}

// Destroy waits for the entry function; waits from other threads end with
// the thread's end or see the handle closed.
TEST_F(KemTest, DestroyWhileOthersWait) {
  KEM_EventHandle go = nullptr;
  ASSERT_EQ(KEM_EventCreate(nullptr, 1, 0, &go), 0);
  KEM_ThreadHandle worker = nullptr;
  ASSERT_EQ(KEM_ThreadCreate(blockOnEvent, go, 0, &worker), 0);
  struct WaitJob {
    KEM_ThreadHandle target;
    std::atomic<int> rc{1};
  } waits[3];
  std::vector<KEM_ThreadHandle> waiters;
  for (auto& w : waits) {
    w.target = worker;
    KEM_ThreadHandle h = nullptr;
    ASSERT_EQ(KEM_ThreadCreate([](void* p) -> int {
                auto* j = static_cast<WaitJob*>(p);
                j->rc = KEM_ThreadWait(j->target, -1);
                return 0;
              }, &w, 0, &h), 0);
    waiters.push_back(h);
  }
  // Gives the waiters time to block first. The outcome doesn't rest on it, since a late waiter may
  // see the closed handle instead.
  KEM_Sleep(20);
  // Must come before the destroy, which waits for the entry function; in the reverse order the
  // worker would never be released.
  ASSERT_EQ(KEM_EventSet(go), 0);
  EXPECT_EQ(KEM_ThreadDestroy(&worker), 0);
  EXPECT_EQ(worker, nullptr);
  // The waiters are joined before their results are read and before the array they write to goes
  // out of scope.
  for (auto& h : waiters) {
    EXPECT_EQ(KEM_ThreadWait(h, -1), 0);
    EXPECT_EQ(KEM_ThreadDestroy(&h), 0);
  }
  for (auto& w : waits) EXPECT_TRUE(w.rc == 0 || w.rc == KEM_ERR_INVALID_HANDLE) << w.rc;
  EXPECT_EQ(KEM_EventDestroy(&go), 0);
}

// With no wait in between, destroy may meet a thread that hasn't reached its entry function yet;
// the repetition varies that timing.
TEST_F(KemTest, DestroyRightAfterCreate) {
  for (int i = 0; i < 50; ++i) {
    KEM_ThreadHandle t = nullptr;
    ASSERT_EQ(KEM_ThreadCreate(returnSeven, nullptr, 0, &t), 0);
    ASSERT_EQ(KEM_ThreadDestroy(&t), 0);
  }
}

TEST_F(KemTest, ThreadExitEndsTheThreadWithItsValue) {
  auto entry = [](void*) -> int {
    EXPECT_EQ(KEM_ThreadSetDescPtr(reinterpret_cast<void*>(0x1234)), 0);
    // Doesn't return, which is why the lambda needs no return statement; its argument becomes the
    // exit code.
    KEM_ThreadExit(5);
  };
  KEM_ThreadHandle t = nullptr;
  ASSERT_EQ(KEM_ThreadCreate(entry, nullptr, 0, &t), 0);
  EXPECT_EQ(KEM_ThreadWait(t, 30000), 0);
  int code = 0;
  EXPECT_EQ(KEM_ThreadGetExitCode(t, &code), 0);
  EXPECT_EQ(code, 5);
  EXPECT_EQ(KEM_ThreadDestroy(&t), 0);
}

struct DescJob {
  void* value;
  // Each starts at a value its check rejects, so a skipped call can't pass.
  std::atomic<int> before{0}, set{1}, after{1};
  std::atomic<void*> seen{nullptr};
  std::atomic<uint32_t> tid{0};
};

TEST_F(KemTest, DescriptorValuesArePerThread) {
  DescJob jobs[2];
  jobs[0].value = reinterpret_cast<void*>(0x10);
  jobs[1].value = reinterpret_cast<void*>(0x20);
  auto entry = [](void* p) -> int {
    DescJob* j = static_cast<DescJob*>(p);
    void* v = nullptr;
    j->before = KEM_ThreadGetDescPtr(nullptr, &v);
    j->set = KEM_ThreadSetDescPtr(j->value);
    // Lets both threads store before either reads back. If the slot were shared, one job would see
    // the other's value, such as 0x20 instead of 0x10.
    KEM_Sleep(10);
    j->after = KEM_ThreadGetDescPtr(nullptr, &v);
    j->seen = v;
    j->tid = KEM_GetCurrentThreadID();
    return 0;
  };
  KEM_ThreadHandle t[2];
  for (int i = 0; i < 2; ++i) ASSERT_EQ(KEM_ThreadCreate(entry, &jobs[i], 0, &t[i]), 0);
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(KEM_ThreadWait(t[i], -1), 0);
    ASSERT_EQ(KEM_ThreadDestroy(&t[i]), 0);
    EXPECT_EQ(jobs[i].before, KEM_ERR_SYSTEM);
    EXPECT_EQ(jobs[i].set, 0);
    EXPECT_EQ(jobs[i].after, 0);
    EXPECT_EQ(jobs[i].seen, jobs[i].value);
    EXPECT_NE(jobs[i].tid, KEM_GetCurrentThreadID());
  }
  EXPECT_NE(jobs[0].tid, jobs[1].tid);
  EXPECT_EQ(KEM_GetCurrentThreadID(), static_cast<uint32_t>(gettid()));
  EXPECT_EQ(KEM_ThreadGetDescPtr(nullptr, nullptr), KEM_ERR_INVALID_PARAM);
}

TEST(KemAtomic, Operations) {
  volatile int32_t c = 5;
  EXPECT_EQ(KEM_AtomicIncrement(&c), 6);
  EXPECT_EQ(KEM_AtomicDecrement(&c), 5);
  // Returns the value before the addition, unlike increment and decrement, which return the new
  // one.
  EXPECT_EQ(KEM_AtomicExchangeAdd(&c, 3), 5);
  EXPECT_EQ(c, 8);
  EXPECT_EQ(KEM_AtomicCmpExchange(&c, 8, 1), 8);
  EXPECT_EQ(c, 1);
  // The counter holds 1, not the expected 7, so 9 isn't stored; the returned 1 tells the caller
  // that the exchange failed.
  EXPECT_EQ(KEM_AtomicCmpExchange(&c, 7, 9), 1);
  EXPECT_EQ(c, 1);
  EXPECT_EQ(KEM_AtomicExchange(&c, -4), 1);
  EXPECT_EQ(c, -4);
  c = INT32_MAX;
  EXPECT_EQ(KEM_AtomicIncrement(&c), INT32_MIN);  // wraps, as the instruction does
}

TEST_F(KemTest, AtomicsUnderContention) {
  struct Shared {
    volatile int32_t counter = 0;
    volatile int32_t sum = 0;
    volatile int32_t cas = 0;
  } shared;
  auto entry = [](void* p) -> int {
    Shared* s = static_cast<Shared*>(p);
    for (int i = 0; i < 10000; ++i) {
      KEM_AtomicIncrement(&s->counter);
      KEM_AtomicExchangeAdd(&s->sum, 2);
      int32_t seen;
      do {
        // Adding 0 serves as an atomic read. If seen is 41 and another thread stores 42 first, the
        // exchange returns 42 and the loop retries.
        seen = KEM_AtomicExchangeAdd(&s->cas, 0);
      } while (KEM_AtomicCmpExchange(&s->cas, seen, seen + 1) != seen);
    }
    for (int i = 0; i < 5000; ++i) KEM_AtomicDecrement(&s->counter);
    return 0;
  };
  std::vector<KEM_ThreadHandle> threads(4);
  for (auto& t : threads) ASSERT_EQ(KEM_ThreadCreate(entry, &shared, 0, &t), 0);
  for (auto& t : threads) {
    ASSERT_EQ(KEM_ThreadWait(t, -1), 0);
    ASSERT_EQ(KEM_ThreadDestroy(&t), 0);
  }
  // Each thread adds 10000 and takes away 5000, so four leave 20000; a lost update would change
  // the total.
  EXPECT_EQ(shared.counter, 4 * 5000);
  EXPECT_EQ(shared.sum, 4 * 20000);
  EXPECT_EQ(shared.cas, 4 * 10000);
}

}  // namespace

namespace {

// Throws a plain int, so a handler for std::exception alone wouldn't catch it.
int throwing(void*) { throw 17; }

TEST_F(KemTest, ExceptionFromEntryEndsThreadWithSystemFailure) {
  KEM_ThreadHandle t = nullptr;
  ASSERT_EQ(KEM_ThreadCreate(throwing, nullptr, 0, &t), 0);
  // The wait succeeds as for a normal return; the failure shows only in the exit code, and the
  // thrown 17 isn't passed on.
  ASSERT_EQ(KEM_ThreadWait(t, -1), 0);
  int code = 0;
  EXPECT_EQ(KEM_ThreadGetExitCode(t, &code), 0);
  EXPECT_EQ(code, KEM_ERR_SYSTEM);
  EXPECT_EQ(KEM_ThreadDestroy(&t), 0);
}

}  // namespace
