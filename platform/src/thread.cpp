// Detached threads behind verified handles, with bounded waits for the end of
// the entry function, exit codes and a per-thread descriptor value.
//
// The run gate is a mutex the thread holds for exactly the time of its entry
// function; waiting for the thread is waiting for the gate.
#include <pthread.h>
#include <sched.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <new>

#include "handle_table.h"

using namespace kem_internal;

namespace {

struct s_ThreadDesc {
  KEM_ThreadHandle handle;          // own handle
  pthread_t threadId;               // thread-library identifier
  pthread_attr_t attributes;        // detached, optional stack size
  pthread_mutex_t runGate;          // held by the thread while entry runs
  std::atomic<KEM_Thread> entry;    // null once the entry function returned
  void* argument;
  std::atomic<int> exitCode;
  std::atomic<int> started;         // 1 once the thread holds its run gate
};

// The descriptor of the thread running on this thread, and the value that
// KEM_ThreadExit asked for.
thread_local s_ThreadDesc* t_current = nullptr;
thread_local bool t_exitRequested = false;
thread_local int t_exitValue = 0;

void finish(s_ThreadDesc* desc, int code) {
  t_current = nullptr;
  desc->exitCode.store(code, std::memory_order_relaxed);
  desc->entry.store(nullptr, std::memory_order_release);
  // After this unlock the descriptor may be freed by KEM_ThreadDestroy.
  pthread_mutex_unlock(&desc->runGate);
}

void* s_ThreadPrelude(void* p) {
  s_ThreadDesc* desc = static_cast<s_ThreadDesc*>(p);
  if (pthread_mutex_lock(&desc->runGate) != 0) {
    desc->exitCode.store(KEM_ERR_SYSTEM, std::memory_order_relaxed);
    desc->entry.store(nullptr, std::memory_order_release);
    desc->started.store(1, std::memory_order_release);
    return nullptr;
  }
  KEM_Thread entry = desc->entry.load(std::memory_order_acquire);
  void* argument = desc->argument;
  desc->started.store(1, std::memory_order_release);
  t_current = desc;
  int code = KEM_ERR_SYSTEM;
  try {
    code = entry(argument);
  } catch (...) {
    // The thread library's forced unwinding (KEM_ThreadExit, pthread_exit)
    // is a foreign exception, which current_exception() does not hand out:
    // record the exit and let it go on. Any C++ exception stops here.
    if (!std::current_exception()) {
      finish(desc, t_exitRequested ? t_exitValue : KEM_ERR_SYSTEM);
      throw;
    }
    code = KEM_ERR_SYSTEM;
  }
  finish(desc, code);
  return nullptr;
}

void freeDesc(s_ThreadDesc* desc) {
  pthread_mutex_destroy(&desc->runGate);
  pthread_attr_destroy(&desc->attributes);
  delete desc;
}

void waitStarted(s_ThreadDesc* desc) {
  while (desc->started.load(std::memory_order_acquire) == 0) sched_yield();
}

// Per-thread descriptor record.
struct s_DescRecord {
  uint32_t owner;
  void* value;
};

pthread_once_t s_descOnce = PTHREAD_ONCE_INIT;
pthread_key_t s_descKey;
int s_descKeyError = 0;

void descFree(void* record) { std::free(record); }
void descKeyInit() { s_descKeyError = pthread_key_create(&s_descKey, descFree); }

int descKeyReady() {
  pthread_once(&s_descOnce, descKeyInit);
  return s_descKeyError == 0 ? 0 : ErrnoToKEMError(s_descKeyError);
}

}  // namespace

extern "C" int KEM_ThreadCreate(KEM_Thread entry, void* argument, size_t stackSize,
                                KEM_ThreadHandle* thread) {
  if (!s_Started()) return KEM_ERR_NOT_INITIALIZED;
  if (!entry || !thread) return KEM_ERR_INVALID_PARAM;
  *thread = nullptr;
  s_ThreadDesc* desc = new (std::nothrow) s_ThreadDesc();
  if (!desc) return KEM_ERR_NO_MEMORY;
  desc->entry.store(entry, std::memory_order_relaxed);
  desc->argument = argument;
  desc->exitCode.store(0, std::memory_order_relaxed);
  desc->started.store(0, std::memory_order_relaxed);
  int rc = pthread_mutex_init(&desc->runGate, nullptr);
  if (rc != 0) {
    delete desc;
    return ErrnoToKEMError(rc);
  }
  rc = pthread_attr_init(&desc->attributes);
  if (rc != 0) {
    pthread_mutex_destroy(&desc->runGate);
    delete desc;
    return ErrnoToKEMError(rc);
  }
  rc = pthread_attr_setdetachstate(&desc->attributes, PTHREAD_CREATE_DETACHED);
  if (rc == 0 && stackSize != 0) rc = pthread_attr_setstacksize(&desc->attributes, stackSize);
  if (rc != 0) {
    freeDesc(desc);
    return ErrnoToKEMError(rc);
  }
  void* handle = nullptr;
  rc = s_AllocHandle(THREAD_SIGNATURE, desc, &handle);
  if (rc != 0) {
    freeDesc(desc);
    return rc;
  }
  rc = pthread_create(&desc->threadId, &desc->attributes, s_ThreadPrelude, desc);
  if (rc != 0) {
    s_CloseHandle(handle, THREAD_SIGNATURE, nullptr);
    freeDesc(desc);
    return ErrnoToKEMError(rc);
  }
  desc->handle = static_cast<KEM_ThreadHandle>(handle);
  *thread = static_cast<KEM_ThreadHandle>(handle);
  return 0;
}

extern "C" int KEM_ThreadWait(KEM_ThreadHandle thread, int milliseconds) {
  void* object = nullptr;
  int rc = s_UseHandle(thread, THREAD_SIGNATURE, &object);
  if (rc != 0) return rc;
  s_ThreadDesc* desc = static_cast<s_ThreadDesc*>(object);
  if (desc->entry.load(std::memory_order_acquire) == nullptr) {
    s_ReleaseHandle(thread);
    return 0;
  }
  if (desc == t_current) {
    // A thread waiting for its own end would wait for ever.
    s_ReleaseHandle(thread);
    return KEM_ERR_INVALID_HANDLE;
  }
  // The thread must hold its gate before we try to take it.
  waitStarted(desc);
  if (milliseconds < 0) {
    rc = pthread_mutex_lock(&desc->runGate);
  } else if (milliseconds == 0) {
    rc = pthread_mutex_trylock(&desc->runGate);
  } else {
    struct timespec deadline;
    clock_gettime(CLOCK_REALTIME, &deadline);
    deadline.tv_sec += milliseconds / 1000;
    deadline.tv_nsec += static_cast<long>(milliseconds % 1000) * 1000000L;
    if (deadline.tv_nsec >= 1000000000L) {
      deadline.tv_sec += 1;
      deadline.tv_nsec -= 1000000000L;
    }
    rc = pthread_mutex_timedlock(&desc->runGate, &deadline);
  }
  if (rc == 0) {
    pthread_mutex_unlock(&desc->runGate);
  } else if (rc == EBUSY || rc == ETIMEDOUT) {
    rc = KEM_ERR_TIMEOUT;
  } else {
    rc = ErrnoToKEMError(rc);
  }
  s_ReleaseHandle(thread);
  return rc;
}

extern "C" int KEM_ThreadGetExitCode(KEM_ThreadHandle thread, int* exitCode) {
  if (!s_Started()) return KEM_ERR_NOT_INITIALIZED;
  if (!thread || !exitCode) return KEM_ERR_INVALID_PARAM;
  void* object = nullptr;
  int rc = s_UseHandle(thread, THREAD_SIGNATURE, &object);
  if (rc != 0) return rc;
  s_ThreadDesc* desc = static_cast<s_ThreadDesc*>(object);
  if (desc->entry.load(std::memory_order_acquire) != nullptr) {
    rc = KEM_ERR_THREAD_ACTIVE;
  } else {
    *exitCode = desc->exitCode.load(std::memory_order_relaxed);
  }
  s_ReleaseHandle(thread);
  return rc;
}

extern "C" int KEM_ThreadDestroy(KEM_ThreadHandle* thread) {
  if (!s_Started()) return KEM_ERR_NOT_INITIALIZED;
  if (!thread) return KEM_ERR_INVALID_PARAM;
  KEM_ThreadHandle handle = *thread;
  void* object = nullptr;
  int rc = s_UseHandle(handle, THREAD_SIGNATURE, &object);
  if (rc != 0) return rc;
  s_ThreadDesc* desc = static_cast<s_ThreadDesc*>(object);
  if (desc == t_current) {
    s_ReleaseHandle(handle);
    return KEM_ERR_INVALID_HANDLE;
  }
  rc = s_CloseHandle(handle, THREAD_SIGNATURE, nullptr, true);
  s_ReleaseHandle(handle);
  if (rc != 0) return rc;
  // A thread not yet running would take its gate, and touch its descriptor,
  // after we freed it: let it start first. Taking the gate then waits until
  // a running entry function has returned; the thread ends by itself after.
  waitStarted(desc);
  pthread_mutex_lock(&desc->runGate);
  *thread = nullptr;
  pthread_mutex_unlock(&desc->runGate);
  // Calls that verified the handle before the close (waits among them) leave
  // before the descriptor goes.
  s_RetireHandle(handle);
  freeDesc(desc);
  return 0;
}

extern "C" uint32_t KEM_GetCurrentThreadID(void) { return static_cast<uint32_t>(gettid()); }

extern "C" int KEM_ThreadSetDescPtr(void* value) {
  int rc = descKeyReady();
  if (rc != 0) return rc;
  s_DescRecord* record = static_cast<s_DescRecord*>(pthread_getspecific(s_descKey));
  if (!record) {
    record = static_cast<s_DescRecord*>(std::malloc(sizeof(s_DescRecord)));
    if (!record) return KEM_ERR_NO_MEMORY;
    record->owner = KEM_GetCurrentThreadID();
    if (pthread_setspecific(s_descKey, record) != 0) {
      std::free(record);
      return KEM_ERR_SYSTEM;
    }
  }
  record->value = value;
  return 0;
}

extern "C" int KEM_ThreadGetDescPtr(KEM_ThreadHandle /*ignored*/, void** value) {
  if (!value) return KEM_ERR_INVALID_PARAM;
  int rc = descKeyReady();
  if (rc != 0) return rc;
  s_DescRecord* record = static_cast<s_DescRecord*>(pthread_getspecific(s_descKey));
  if (!record || record->owner != KEM_GetCurrentThreadID()) return KEM_ERR_SYSTEM;
  *value = record->value;
  return 0;
}

extern "C" void KEM_ThreadExit(int exitValue) {
  if (descKeyReady() == 0) {
    void* record = pthread_getspecific(s_descKey);
    if (record) {
      pthread_setspecific(s_descKey, nullptr);
      std::free(record);
    }
  }
  t_exitRequested = true;
  t_exitValue = exitValue;
  pthread_exit(reinterpret_cast<void*>(static_cast<intptr_t>(exitValue)));
}
