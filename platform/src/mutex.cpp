// Light (unnamed) and heavy (named) mutexes behind verified handles. Both are
// plain non-recursive mutexes; names are local to the process and kept in the
// handle table.
#include <pthread.h>

#include <cerrno>
#include <new>

#include "handle_table.h"

using namespace kem_internal;

namespace {

// Wraps a pthread mutex in a heap object and reaches it through a handle-table entry. Light and
// heavy mutexes share the four helpers and differ in their tag, so a handle of one kind fails
// verification as the other. Each acquire or release looks the object up with s_UseHandle and ends
// that use before returning. Names matter only to the heavy kind, through KEM_MutexCreate and
// KEM_MutexOpen.
struct s_Mutex {
  pthread_mutex_t mutex;
};

int createMutex(uint32_t tag, const char* name, bool uniqueName, void** handle) {
  s_Mutex* m = new (std::nothrow) s_Mutex;
  if (!m) return KEM_ERR_NO_MEMORY;
  int rc = pthread_mutex_init(&m->mutex, nullptr);
  if (rc != 0) {
    delete m;
    return ErrnoToKEMError(rc);
  }
  // From success on, the table entry holds the only pointer to the object, and destroyMutex gets
  // it back from there. On failure the object is still ours and is freed below.
  rc = s_AllocNamedHandle(tag, m, name, uniqueName, handle);
  if (rc != 0) {
    pthread_mutex_destroy(&m->mutex);
    delete m;
  }
  return rc;
}

// Closes the handle and frees the mutex; the caller clears its handle on 0.
int destroyMutex(uint32_t tag, const void* handle) {
  void* object = nullptr;
  int rc = s_CloseHandle(handle, tag, &object);
  if (rc != 0) return rc;
  s_Mutex* m = static_cast<s_Mutex*>(object);
  pthread_mutex_destroy(&m->mutex);
  delete m;
  return 0;
}

int acquire(uint32_t tag, const void* handle, bool tryFirst) {
  void* object = nullptr;
  int rc = s_UseHandle(handle, tag, &object);
  if (rc != 0) return rc;
  s_Mutex* m = static_cast<s_Mutex*>(object);
  // Without tryFirst, rc starts as EBUSY and the call goes straight to the blocking lock. With it,
  // a free mutex is taken at once and a busy one is waited for, so EBUSY never reaches the caller.
  rc = tryFirst ? pthread_mutex_trylock(&m->mutex) : EBUSY;
  if (rc == EBUSY) rc = pthread_mutex_lock(&m->mutex);
  // The use covers the wait for the lock, not the time the caller then holds it.
  s_ReleaseHandle(handle);
  return ErrnoToKEMError(rc);
}

int release(uint32_t tag, const void* handle) {
  void* object = nullptr;
  int rc = s_UseHandle(handle, tag, &object);
  if (rc != 0) return rc;
  rc = pthread_mutex_unlock(&static_cast<s_Mutex*>(object)->mutex);
  s_ReleaseHandle(handle);
  return ErrnoToKEMError(rc);
}

}  // namespace

extern "C" int KEM_LMutexCreate(KEM_LMutexHandle* mutex, int /*reserved*/) {
  if (!mutex) return KEM_ERR_INVALID_PARAM;
  void* handle = nullptr;
  int rc = createMutex(LWMUTEX_SIGNATURE, nullptr, false, &handle);
  *mutex = static_cast<KEM_LMutexHandle>(handle);
  return rc;
}

extern "C" int KEM_LMutexDestroy(KEM_LMutexHandle* mutex) {
  if (!mutex) return KEM_ERR_INVALID_PARAM;
  int rc = destroyMutex(LWMUTEX_SIGNATURE, *mutex);
  // After a failed destroy the caller's handle stays as it was.
  if (rc == 0) *mutex = nullptr;
  return rc;
}

extern "C" int KEM_LMutexAcquire(KEM_LMutexHandle mutex) {
  return acquire(LWMUTEX_SIGNATURE, mutex, false);
}

extern "C" int KEM_LMutexRelease(KEM_LMutexHandle mutex) {
  return release(LWMUTEX_SIGNATURE, mutex);
}

// A null name skips the duplicate check, so there can be many unnamed heavy mutexes. On failure
// *mutex becomes null.
extern "C" int KEM_MutexCreate(const char* name, KEM_MutexHandle* mutex) {
  if (!mutex) return KEM_ERR_INVALID_PARAM;
  // The name check and the creation are one step, so two threads creating
  // the same name cannot both succeed.
  void* handle = nullptr;
  int rc = createMutex(MUTEX_SIGNATURE, name, true, &handle);
  *mutex = static_cast<KEM_MutexHandle>(handle);
  return rc;
}

// Gives the creator's own handle and counts no reference, so one KEM_MutexDestroy ends it for all
// who opened it. On failure *mutex is left untouched.
extern "C" int KEM_MutexOpen(const char* name, KEM_MutexHandle* mutex) {
  if (!mutex) return KEM_ERR_INVALID_PARAM;
  if (!name || !s_Started()) return KEM_ERR_INVALID_HANDLE;
  void* handle = s_LookupName(MUTEX_SIGNATURE, name);
  if (!handle) return KEM_ERR_INVALID_HANDLE;
  *mutex = static_cast<KEM_MutexHandle>(handle);
  return 0;
}

extern "C" int KEM_MutexDestroy(KEM_MutexHandle* mutex) {
  if (!mutex) return KEM_ERR_INVALID_PARAM;
  int rc = destroyMutex(MUTEX_SIGNATURE, *mutex);
  if (rc == 0) *mutex = nullptr;
  return rc;
}

extern "C" int KEM_MutexAcquire(KEM_MutexHandle mutex) {
  return acquire(MUTEX_SIGNATURE, mutex, true);
}

extern "C" int KEM_MutexRelease(KEM_MutexHandle mutex) {
  return release(MUTEX_SIGNATURE, mutex);
}
