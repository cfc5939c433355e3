// Events (manual-reset and auto-reset, with bounded waits) behind verified
// handles.
#include <pthread.h>
#include <sched.h>
#include <time.h>

#include <cerrno>
#include <new>

#include "handle_table.h"

using namespace kem_internal;

namespace {

struct KEM_Event_tag {
  pthread_mutex_t mutex;
  pthread_cond_t cond;     // waits are timed on the monotonic clock
  int signalled;           // 0 or 1
  int count;               // sets and pulses; nothing reads it
  int manualReset;         // nonzero for manual reset
  int waiters;             // threads inside a wait
};

// Absolute monotonic time `ms` milliseconds from now.
struct timespec deadlineAfter(unsigned int ms) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  t.tv_sec += static_cast<time_t>(ms / 1000);
  t.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
  if (t.tv_nsec >= 1000000000L) {
    t.tv_sec += 1;
    t.tv_nsec -= 1000000000L;
  }
  return t;
}

// Runs `op` on the event under its mutex with a verified use of the handle.
template <typename Op>
int withEvent(KEM_EventHandle handle, Op op) {
  void* object = nullptr;
  int rc = s_UseHandle(handle, EVENT_SIGNATURE, &object);
  if (rc != 0) return rc;
  KEM_Event_tag* ev = static_cast<KEM_Event_tag*>(object);
  rc = pthread_mutex_lock(&ev->mutex);
  if (rc != 0) {
    s_ReleaseHandle(handle);
    return ErrnoToKEMError(rc);
  }
  rc = op(ev);
  pthread_mutex_unlock(&ev->mutex);
  s_ReleaseHandle(handle);
  return rc;
}

// Wakes all waiters of a manual-reset event, one of an auto-reset event.
int wake(KEM_Event_tag* ev) {
  int rc = ev->manualReset ? pthread_cond_broadcast(&ev->cond) : pthread_cond_signal(&ev->cond);
  return ErrnoToKEMError(rc);
}

}  // namespace

extern "C" int KEM_EventCreate(const char* name, int manualReset, int initialState,
                               KEM_EventHandle* event) {
  if (!s_Started()) return KEM_ERR_NOT_INITIALIZED;
  if (!event) return KEM_ERR_INVALID_PARAM;
  *event = nullptr;
  KEM_Event_tag* ev = new (std::nothrow) KEM_Event_tag();
  if (!ev) return KEM_ERR_NO_MEMORY;
  int rc = pthread_mutex_init(&ev->mutex, nullptr);
  if (rc != 0) {
    delete ev;
    return ErrnoToKEMError(rc);
  }
  pthread_condattr_t attr;
  pthread_condattr_init(&attr);
  pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
  rc = pthread_cond_init(&ev->cond, &attr);
  pthread_condattr_destroy(&attr);
  if (rc != 0) {
    pthread_mutex_destroy(&ev->mutex);
    delete ev;
    return ErrnoToKEMError(rc);
  }
  ev->signalled = initialState ? 1 : 0;
  ev->count = ev->signalled;
  ev->manualReset = manualReset;
  ev->waiters = 0;
  void* handle = nullptr;
  rc = s_AllocNamedHandle(EVENT_SIGNATURE, ev, name, false, &handle);
  if (rc != 0) {
    pthread_cond_destroy(&ev->cond);
    pthread_mutex_destroy(&ev->mutex);
    delete ev;
    return rc;
  }
  *event = static_cast<KEM_EventHandle>(handle);
  return 0;
}

extern "C" int KEM_EventOpen(const char* name, KEM_EventHandle* event) {
  if (!event) return KEM_ERR_INVALID_PARAM;
  *event = nullptr;
  if (!name || !s_Started()) return KEM_ERR_INVALID_HANDLE;
  void* handle = s_LookupName(EVENT_SIGNATURE, name);
  if (!handle) return KEM_ERR_INVALID_HANDLE;
  *event = static_cast<KEM_EventHandle>(handle);
  return 0;
}

extern "C" int KEM_EventDestroy(KEM_EventHandle* event) {
  if (!s_Started() || !event) return KEM_ERR_INVALID_PARAM;
  KEM_EventHandle handle = *event;
  void* object = nullptr;
  int rc = s_UseHandle(handle, EVENT_SIGNATURE, &object);
  if (rc != 0) return rc;
  KEM_Event_tag* ev = static_cast<KEM_Event_tag*>(object);
  rc = pthread_mutex_lock(&ev->mutex);
  if (rc != 0) {
    s_ReleaseHandle(handle);
    return ErrnoToKEMError(rc);
  }
  // Close first so that no new call reaches the event; the entry stays out
  // of reuse until every call that got through before has left.
  rc = s_CloseHandle(handle, EVENT_SIGNATURE, nullptr, true);
  if (rc != 0) {
    pthread_mutex_unlock(&ev->mutex);
    s_ReleaseHandle(handle);
    return rc;
  }
  // Release every waiter with the event signalled. It stays signalled, so a
  // call that verified the handle just before the close and waits only now
  // returns at once instead of waiting for ever.
  ev->manualReset = 1;
  ev->signalled = 1;
  ++ev->count;
  pthread_cond_broadcast(&ev->cond);
  pthread_mutex_unlock(&ev->mutex);
  s_ReleaseHandle(handle);
  for (;;) {
    pthread_mutex_lock(&ev->mutex);
    int waiters = ev->waiters;
    pthread_mutex_unlock(&ev->mutex);
    if (waiters == 0) break;
    sched_yield();
  }
  s_RetireHandle(handle);
  pthread_cond_destroy(&ev->cond);
  pthread_mutex_destroy(&ev->mutex);
  delete ev;
  *event = nullptr;
  return 0;
}

extern "C" int KEM_EventSet(KEM_EventHandle event) {
  return withEvent(event, [](KEM_Event_tag* ev) {
    ev->signalled = 1;
    ++ev->count;
    return wake(ev);
  });
}

extern "C" int KEM_EventReset(KEM_EventHandle event) {
  return withEvent(event, [](KEM_Event_tag* ev) {
    ev->signalled = 0;
    return 1;
  });
}

extern "C" int KEM_EventPulse(KEM_EventHandle event) {
  return withEvent(event, [](KEM_Event_tag* ev) {
    if (ev->waiters > 0) {
      ev->signalled = 1;
      ++ev->count;
      int rc = wake(ev);
      return rc != 0 ? rc : 1;
    }
    ev->signalled = 0;
    return 1;
  });
}

extern "C" int KEM_EventWait(KEM_EventHandle event, unsigned int milliseconds) {
  return withEvent(event, [milliseconds](KEM_Event_tag* ev) {
    int rc = 0;
    if (!ev->signalled) {
      if (milliseconds == 0) return KEM_ERR_TIMEOUT;
      bool unlimited = milliseconds == KEM_WAIT_INFINITE;
      struct timespec deadline = {};
      if (!unlimited) deadline = deadlineAfter(milliseconds);
      ++ev->waiters;
      // A wake-up without a signal never ends the wait early.
      while (!ev->signalled) {
        int r = unlimited ? pthread_cond_wait(&ev->cond, &ev->mutex)
                          : pthread_cond_timedwait(&ev->cond, &ev->mutex, &deadline);
        if (r == ETIMEDOUT) {
          if (!ev->signalled) rc = KEM_ERR_TIMEOUT;
          break;
        }
        if (r != 0) {
          rc = ErrnoToKEMError(r);
          break;
        }
      }
      --ev->waiters;
    }
    if (rc == 0 && !ev->manualReset) ev->signalled = 0;
    return rc;
  });
}

namespace kem_internal {
int s_EventWaiters(KEM_EventHandle event) {
  int n = -1;
  withEvent(event, [&n](KEM_Event_tag* ev) {
    n = ev->waiters;
    return 0;
  });
  return n;
}
}  // namespace kem_internal
