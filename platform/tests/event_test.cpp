// Events, light mutexes and named (heavy) mutexes.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <vector>

#include "handle_table.h"
#include "kem_test_support.h"
#include "testsupport/wait.h"

using kem_internal::s_EventWaiters;
using kem_test::KemTest;
using kem_test::msSince;
using testsupport::eventually;

namespace {

// Runs threads against events and both kinds of mutex and checks who is released, when and with
// which code. For event waits, a test hands a job on its own stack to a worker, which makes the
// blocking call and stores the outcome in atomics. Where a signal must find the worker blocked,
// the test first polls s_EventWaiters, then signals, joins the thread and reads the result. The
// join must come before the job leaves scope, since the worker holds a bare pointer to it. Other
// tests cover names, stale handles and handles of the wrong kind.
struct WaitJob {
  KEM_EventHandle event;
  unsigned int ms;
  std::atomic<int> result{1};
  std::atomic<bool> done{false};
};

int waitEntry(void* p) {
  WaitJob* job = static_cast<WaitJob*>(p);
  job->result = KEM_EventWait(job->event, job->ms);
  // Set after the result, so a test that sees done can already read the outcome.
  job->done = true;
  return 0;
}

// The thread may not have reached its wait when this returns, so callers that need it blocked poll
// s_EventWaiters first. The job is passed by address and must outlive the thread.
KEM_ThreadHandle startWaiter(WaitJob& job) {
  KEM_ThreadHandle t = nullptr;
  EXPECT_EQ(KEM_ThreadCreate(waitEntry, &job, 0, &t), 0);
  return t;
}

// Once this returns the worker no longer touches its job, which may then go out of scope.
void finish(KEM_ThreadHandle& t) {
  EXPECT_EQ(KEM_ThreadWait(t, -1), 0);
  EXPECT_EQ(KEM_ThreadDestroy(&t), 0);
}

TEST_F(KemTest, ManualResetEventStaysSignalledUntilReset) {
  KEM_EventHandle ev = nullptr;
  ASSERT_EQ(KEM_EventCreate(nullptr, 1, 0, &ev), 0);
  // A limit of 0 only polls: it reports the state at once and does not block.
  EXPECT_EQ(KEM_EventWait(ev, 0), KEM_ERR_TIMEOUT);
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(KEM_EventWait(ev, 40), KEM_ERR_TIMEOUT);
  // The bound is 2 ms below the 40 asked for, to leave room for rounding between clocks.
  EXPECT_GE(msSince(start), 38);

  EXPECT_EQ(KEM_EventSet(ev), 0);
  EXPECT_EQ(KEM_EventWait(ev, 0), 0);
  // A successful wait leaves a manual-reset event signalled, so even a wait without limit returns
  // at once.
  EXPECT_EQ(KEM_EventWait(ev, KEM_WAIT_INFINITE), 0);
  // Success is 1 here, while KEM_EventSet reports it as 0.
  EXPECT_EQ(KEM_EventReset(ev), 1);
  EXPECT_EQ(KEM_EventWait(ev, 0), KEM_ERR_TIMEOUT);

  // Every waiter is released by one set.
  WaitJob a{ev, KEM_WAIT_INFINITE}, b{ev, KEM_WAIT_INFINITE};
  KEM_ThreadHandle ta = startWaiter(a), tb = startWaiter(b);
  // Both must be blocked before the set. The event stays signalled, so a late thread would pass
  // anyway and the test would not show that blocked threads are woken.
  ASSERT_TRUE(eventually([&] { return s_EventWaiters(ev) == 2; }));
  EXPECT_EQ(KEM_EventSet(ev), 0);
  finish(ta);
  finish(tb);
  EXPECT_EQ(a.result, 0);
  EXPECT_EQ(b.result, 0);
  // Destroy comes after both joins because it also ends a wait with 0, which would hide a waiter
  // that the set had missed.
  EXPECT_EQ(KEM_EventDestroy(&ev), 0);
  EXPECT_EQ(ev, nullptr);
}

TEST_F(KemTest, AutoResetEventReleasesOneWaiterPerSet) {
  KEM_EventHandle ev = nullptr;
  ASSERT_EQ(KEM_EventCreate(nullptr, 0, 1, &ev), 0);
  EXPECT_EQ(KEM_EventWait(ev, 0), 0);  // initially signalled, reset by the waiter
  EXPECT_EQ(KEM_EventWait(ev, 0), KEM_ERR_TIMEOUT);

  WaitJob a{ev, KEM_WAIT_INFINITE}, b{ev, KEM_WAIT_INFINITE};
  KEM_ThreadHandle ta = startWaiter(a), tb = startWaiter(b);
  ASSERT_TRUE(eventually([&] { return s_EventWaiters(ev) == 2; }));
  EXPECT_EQ(KEM_EventSet(ev), 0);
  // Either thread may be the one released, so the test accepts whichever finishes first.
  ASSERT_TRUE(eventually([&] { return a.done || b.done; }));
  // Gives a second thread, if it were wrongly released, time to finish and be noticed.
  KEM_Sleep(50);
  EXPECT_NE(a.done.load(), b.done.load());  // exactly one left
  EXPECT_EQ(s_EventWaiters(ev), 1);
  EXPECT_EQ(KEM_EventSet(ev), 0);
  finish(ta);
  finish(tb);
  EXPECT_EQ(a.result, 0);
  EXPECT_EQ(b.result, 0);
  // Two sets were used up by two waiters, so no signal is left over.
  EXPECT_EQ(KEM_EventWait(ev, 0), KEM_ERR_TIMEOUT);
  EXPECT_EQ(KEM_EventDestroy(&ev), 0);
}

TEST_F(KemTest, PulseSignalsOnlyWhenThreadsWait) {
  // 0 makes an auto-reset event and 1 a manual-reset one; a pulse must act alike on both here.
  for (int manual : {0, 1}) {
    SCOPED_TRACE(manual);
    KEM_EventHandle ev = nullptr;
    // Created signalled, so that the first pulse has a mark to clear.
    ASSERT_EQ(KEM_EventCreate(nullptr, manual, 1, &ev), 0);
    EXPECT_EQ(KEM_EventPulse(ev), 1);  // nobody waits: the mark is cleared
    EXPECT_EQ(KEM_EventWait(ev, 0), KEM_ERR_TIMEOUT);

    WaitJob job{ev, KEM_WAIT_INFINITE};
    KEM_ThreadHandle t = startWaiter(job);
    // A pulse leaves no mark behind. If it came before the thread was blocked it would be lost,
    // and the join in finish would never return.
    ASSERT_TRUE(eventually([&] { return s_EventWaiters(ev) == 1; }));
    EXPECT_EQ(KEM_EventPulse(ev), 1);
    finish(t);
    EXPECT_EQ(job.result, 0);
    EXPECT_EQ(KEM_EventDestroy(&ev), 0);
  }
}

TEST_F(KemTest, BoundedWaitEndsAtItsLimitOrAtTheSignal) {
  KEM_EventHandle ev = nullptr;
  ASSERT_EQ(KEM_EventCreate(nullptr, 0, 0, &ev), 0);
  WaitJob slow{ev, 60};
  // Taken before the thread is created, so thread start-up can only lengthen the measured time and
  // the lower bound still holds.
  auto start = std::chrono::steady_clock::now();
  KEM_ThreadHandle t = startWaiter(slow);
  finish(t);
  EXPECT_EQ(slow.result, KEM_ERR_TIMEOUT);
  EXPECT_GE(msSince(start), 58);

  // The limit is 60 s and the check below allows less than 30 s, so passing means that the signal
  // ended the wait and not the limit.
  WaitJob signalled{ev, 60000};
  start = std::chrono::steady_clock::now();
  t = startWaiter(signalled);
  ASSERT_TRUE(eventually([&] { return s_EventWaiters(ev) == 1; }));
  EXPECT_EQ(KEM_EventSet(ev), 0);
  finish(t);
  EXPECT_EQ(signalled.result, 0);
  EXPECT_LT(msSince(start), 30000);
  EXPECT_EQ(KEM_EventDestroy(&ev), 0);
}

TEST_F(KemTest, DestroyReleasesAWaitingThread) {
  KEM_EventHandle ev = nullptr;
  // The name is there so that the end of the test can show that it went away with the event.
  ASSERT_EQ(KEM_EventCreate("doomed", 0, 0, &ev), 0);
  KEM_EventHandle old = ev;
  WaitJob job{ev, KEM_WAIT_INFINITE};
  KEM_ThreadHandle t = startWaiter(job);
  ASSERT_TRUE(eventually([&] { return s_EventWaiters(ev) == 1; }));
  EXPECT_EQ(KEM_EventDestroy(&ev), 0);
  EXPECT_EQ(ev, nullptr);
  finish(t);
  // The released waiter gets 0, the same as for a signal, so a caller cannot tell from this code
  // that the event is gone.
  EXPECT_EQ(job.result, 0);
  EXPECT_EQ(KEM_EventSet(old), KEM_ERR_INVALID_HANDLE);
  EXPECT_EQ(KEM_EventDestroy(&old), KEM_ERR_INVALID_HANDLE);
  KEM_EventHandle found = nullptr;
  EXPECT_EQ(KEM_EventOpen("doomed", &found), KEM_ERR_INVALID_HANDLE);
}

// Threads that keep calling into an event while it is destroyed see either a
// result of the event or a closed handle, never freed memory.
TEST_F(KemTest, DestroyRacesWithCallers) {
  for (int round = 0; round < 20; ++round) {
    KEM_EventHandle ev = nullptr;
    // Odd rounds use a manual-reset event and even rounds an auto-reset one.
    ASSERT_EQ(KEM_EventCreate(nullptr, round % 2, 0, &ev), 0);
    struct Job {
      KEM_EventHandle ev;
      std::atomic<int> bad{0};
    } job{ev};
    auto entry = [](void* p) -> int {
      Job* j = static_cast<Job*>(p);
      for (int i = 0; i < 200; ++i) {
        // Passes 0, 3, 6 and so on set the event and the others wait for at most 1 ms, so no
        // worker blocks for long.
        int rc = (i % 3 == 0) ? KEM_EventSet(j->ev) : KEM_EventWait(j->ev, 1);
        // A closed handle is the expected way out once the event is destroyed.
        if (rc == KEM_ERR_INVALID_HANDLE) return 0;
        if (rc != 0 && rc != KEM_ERR_TIMEOUT) ++j->bad;
      }
      return 0;
    };
    std::vector<KEM_ThreadHandle> threads(3);
    for (auto& t : threads) ASSERT_EQ(KEM_ThreadCreate(entry, &job, 0, &t), 0);
    // Lets the workers get into their loops, so that the destroy falls among their calls.
    KEM_Sleep(1);
    // The workers go on using job.ev, which clearing this copy leaves alone, so they really do
    // call with a stale handle.
    KEM_EventHandle doomed = ev;
    EXPECT_EQ(KEM_EventDestroy(&doomed), 0);
    for (auto& t : threads) finish(t);
    EXPECT_EQ(job.bad, 0);
  }
}

TEST_F(KemTest, EventNamesAndBadHandles) {
  KEM_EventHandle a = nullptr, b = nullptr, found = nullptr;
  ASSERT_EQ(KEM_EventCreate("shared", 1, 0, &a), 0);
  ASSERT_EQ(KEM_EventOpen("shared", &found), 0);
  // Open hands back the creator's own handle value and not a second handle, so the event is
  // destroyed once for both.
  EXPECT_EQ(found, a);
  ASSERT_EQ(KEM_EventCreate("shared", 1, 0, &b), 0);  // names need not be unique
  // Loaded with a live handle so that the clearing by the failed open can be seen.
  found = a;
  EXPECT_EQ(KEM_EventOpen("missing", &found), KEM_ERR_INVALID_HANDLE);
  EXPECT_EQ(found, nullptr);
  EXPECT_EQ(KEM_EventOpen(nullptr, &found), KEM_ERR_INVALID_HANDLE);
  EXPECT_EQ(KEM_EventCreate(nullptr, 1, 0, nullptr), KEM_ERR_INVALID_PARAM);
  EXPECT_EQ(KEM_EventDestroy(nullptr), KEM_ERR_INVALID_PARAM);

  KEM_LMutexHandle m = nullptr;
  ASSERT_EQ(KEM_LMutexCreate(&m, 0), 0);
  KEM_EventHandle wrongKind = reinterpret_cast<KEM_EventHandle>(m);
  KEM_EventHandle none = nullptr;
  // Null and a live handle of another kind must get the same answer from each call.
  for (KEM_EventHandle bad : {wrongKind, none}) {
    EXPECT_EQ(KEM_EventSet(bad), KEM_ERR_INVALID_HANDLE);
    EXPECT_EQ(KEM_EventReset(bad), KEM_ERR_INVALID_HANDLE);
    EXPECT_EQ(KEM_EventPulse(bad), KEM_ERR_INVALID_HANDLE);
    EXPECT_EQ(KEM_EventWait(bad, 0), KEM_ERR_INVALID_HANDLE);
    EXPECT_EQ(KEM_EventDestroy(&bad), KEM_ERR_INVALID_HANDLE);
  }
  EXPECT_EQ(KEM_LMutexDestroy(&m), 0);
  EXPECT_EQ(KEM_EventDestroy(&a), 0);
  EXPECT_EQ(KEM_EventDestroy(&b), 0);
}

TEST_F(KemTest, NamedMutexes) {
  KEM_MutexHandle first = nullptr, second = nullptr, opened = nullptr;
  ASSERT_EQ(KEM_MutexCreate("Status Log", &first), 0);
  // Mutex names are unique among mutexes, unlike the event names above.
  EXPECT_EQ(KEM_MutexCreate("Status Log", &second), KEM_ERR_EXISTS);
  EXPECT_EQ(second, nullptr);
  ASSERT_EQ(KEM_MutexOpen("Status Log", &opened), 0);
  EXPECT_EQ(opened, first);

  // Any recognisable value other than null would do, as it is only compared.
  KEM_MutexHandle sentinel = reinterpret_cast<KEM_MutexHandle>(&opened);
  KEM_MutexHandle out = sentinel;
  EXPECT_EQ(KEM_MutexOpen("Other", &out), KEM_ERR_INVALID_HANDLE);
  // A failed KEM_EventOpen clears its output, but a failed KEM_MutexOpen leaves it as it was.
  EXPECT_EQ(out, sentinel);  // unchanged
  EXPECT_EQ(KEM_MutexOpen(nullptr, &out), KEM_ERR_INVALID_HANDLE);

  KEM_MutexHandle anon1 = nullptr, anon2 = nullptr;
  // Mutexes without a name are exempt from the uniqueness rule, so two can exist together.
  EXPECT_EQ(KEM_MutexCreate(nullptr, &anon1), 0);
  EXPECT_EQ(KEM_MutexCreate(nullptr, &anon2), 0);
  EXPECT_NE(anon1, anon2);

  // Destroying through any copy destroys it for all holders; the name is free.
  EXPECT_EQ(KEM_MutexDestroy(&opened), 0);
  EXPECT_EQ(opened, nullptr);
  EXPECT_EQ(KEM_MutexAcquire(first), KEM_ERR_INVALID_HANDLE);
  // Only the variable passed to destroy was cleared. This copy still holds the old value and is
  // refused by the handle check.
  EXPECT_EQ(KEM_MutexDestroy(&first), KEM_ERR_INVALID_HANDLE);
  ASSERT_EQ(KEM_MutexCreate("Status Log", &second), 0);
  EXPECT_EQ(KEM_MutexDestroy(&second), 0);
  EXPECT_EQ(KEM_MutexDestroy(&anon1), 0);
  EXPECT_EQ(KEM_MutexDestroy(&anon2), 0);
}

TEST_F(KemTest, ConcurrentCreatesOfOneNameYieldOneMutex) {
  // There is a slot for each of the eight threads, so next stays within the array even if every
  // create succeeded.
  struct Job {
    std::atomic<int> created{0};
    KEM_MutexHandle handles[8] = {};
    std::atomic<int> next{0};
  } job;
  auto entry = [](void* p) -> int {
    Job* j = static_cast<Job*>(p);
    KEM_MutexHandle h = nullptr;
    int rc = KEM_MutexCreate("ZOLT Mutex", &h);
    if (rc == 0) {
      ++j->created;
      j->handles[j->next++] = h;
    }
    // The code travels out as the thread's exit code, where the test counts the refusals.
    return rc;
  };
  std::vector<KEM_ThreadHandle> threads(8);
  for (auto& t : threads) ASSERT_EQ(KEM_ThreadCreate(entry, &job, 0, &t), 0);
  int exists = 0;
  for (auto& t : threads) {
    ASSERT_EQ(KEM_ThreadWait(t, -1), 0);
    int code = 1;
    ASSERT_EQ(KEM_ThreadGetExitCode(t, &code), 0);
    if (code == KEM_ERR_EXISTS) ++exists;
    ASSERT_EQ(KEM_ThreadDestroy(&t), 0);
  }
  EXPECT_EQ(job.created, 1);
  // Eight threads less the one winner leaves seven that found the name taken.
  EXPECT_EQ(exists, 7);
  // The single winner took index 0 from next, so its handle is in the first slot.
  EXPECT_EQ(KEM_MutexDestroy(&job.handles[0]), 0);
}

// Carries one kind of mutex per run: lockEntry takes heavy when it is set and light otherwise, so
// the unused handle has to be null.
struct LockJob {
  KEM_MutexHandle heavy;
  KEM_LMutexHandle light;
  std::atomic<int> held{0};
};

// Sets held between acquire and release, so held turns 1 only once the lock was obtained. The
// first failing code becomes the exit code.
int lockEntry(void* p) {
  LockJob* job = static_cast<LockJob*>(p);
  int rc = job->heavy ? KEM_MutexAcquire(job->heavy) : KEM_LMutexAcquire(job->light);
  if (rc != 0) return rc;
  job->held = 1;
  return job->heavy ? KEM_MutexRelease(job->heavy) : KEM_LMutexRelease(job->light);
}

TEST_F(KemTest, AcquireBlocksUntilTheHolderReleases) {
  for (bool heavy : {true, false}) {
    SCOPED_TRACE(heavy);
    // The empty braces null both handles, and lockEntry relies on that to pick the light mutex.
    LockJob job{};
    if (heavy) {
      ASSERT_EQ(KEM_MutexCreate(nullptr, &job.heavy), 0);
      ASSERT_EQ(KEM_MutexAcquire(job.heavy), 0);
    } else {
      ASSERT_EQ(KEM_LMutexCreate(&job.light, 0), 0);
      ASSERT_EQ(KEM_LMutexAcquire(job.light), 0);
    }
    KEM_ThreadHandle t = nullptr;
    ASSERT_EQ(KEM_ThreadCreate(lockEntry, &job, 0, &t), 0);
    // Gives the worker time to reach its acquire; held must still be 0 while this thread owns the
    // lock.
    KEM_Sleep(50);
    EXPECT_EQ(job.held, 0);
    EXPECT_EQ(heavy ? KEM_MutexRelease(job.heavy) : KEM_LMutexRelease(job.light), 0);
    ASSERT_EQ(KEM_ThreadWait(t, -1), 0);
    int code = 1;
    ASSERT_EQ(KEM_ThreadGetExitCode(t, &code), 0);
    // Exit code 0 covers both the worker's acquire and its release.
    EXPECT_EQ(code, 0);
    EXPECT_EQ(job.held, 1);
    EXPECT_EQ(KEM_ThreadDestroy(&t), 0);
    if (heavy) {
      EXPECT_EQ(KEM_MutexDestroy(&job.heavy), 0);
    } else {
      KEM_LMutexHandle old = job.light;
      EXPECT_EQ(KEM_LMutexDestroy(&job.light), 0);
      EXPECT_EQ(job.light, nullptr);
      EXPECT_EQ(KEM_LMutexDestroy(&old), KEM_ERR_INVALID_HANDLE);
      EXPECT_EQ(KEM_LMutexAcquire(old), KEM_ERR_INVALID_HANDLE);
      EXPECT_EQ(KEM_LMutexRelease(old), KEM_ERR_INVALID_HANDLE);
    }
  }
}

TEST_F(KemTest, MutexKindsAreNotInterchangeable) {
  KEM_LMutexHandle light = nullptr;
  KEM_MutexHandle heavy = nullptr;
  ASSERT_EQ(KEM_LMutexCreate(&light, 0), 0);
  ASSERT_EQ(KEM_MutexCreate("kind", &heavy), 0);
  // The casts change only the static type. The value still names an entry of the other kind, which
  // is what the calls must notice.
  KEM_MutexHandle lightAsHeavy = reinterpret_cast<KEM_MutexHandle>(light);
  KEM_LMutexHandle heavyAsLight = reinterpret_cast<KEM_LMutexHandle>(heavy);
  EXPECT_EQ(KEM_MutexAcquire(lightAsHeavy), KEM_ERR_INVALID_HANDLE);
  EXPECT_EQ(KEM_MutexRelease(lightAsHeavy), KEM_ERR_INVALID_HANDLE);
  EXPECT_EQ(KEM_LMutexAcquire(heavyAsLight), KEM_ERR_INVALID_HANDLE);
  EXPECT_EQ(KEM_MutexDestroy(&lightAsHeavy), KEM_ERR_INVALID_HANDLE);
  EXPECT_EQ(KEM_LMutexDestroy(&heavyAsLight), KEM_ERR_INVALID_HANDLE);
  EXPECT_EQ(KEM_LMutexCreate(nullptr, 0), KEM_ERR_INVALID_PARAM);
  EXPECT_EQ(KEM_MutexCreate("x", nullptr), KEM_ERR_INVALID_PARAM);
  // These succeed only if the refused destroys above left both mutexes alive.
  EXPECT_EQ(KEM_LMutexDestroy(&light), 0);
  EXPECT_EQ(KEM_MutexDestroy(&heavy), 0);
}

}  // namespace
