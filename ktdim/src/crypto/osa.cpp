// The portability helpers of the cryptographic wrappers.
#include <new>
#include <vector>

#include "crypto/zrs.h"
#include "dirapi/errors.h"

struct OSA_Session {
  pthread_mutex_t lock;           // the helpers' own mutex
  std::vector<void*> contexts;    // the helpers' context list
};

namespace {

// The one session; set up and torn down by the module worker only.
OSA_Session* g_session = nullptr;

}  // namespace

extern "C" int OSA_mutex_init(pthread_mutex_t* mutex, const pthread_mutexattr_t* attributes) {
  return pthread_mutex_init(mutex, attributes);
}

extern "C" int OSA_mutex_destroy(pthread_mutex_t* mutex) { return pthread_mutex_destroy(mutex); }

extern "C" int OSA_mutex_lock(pthread_mutex_t* mutex) { return pthread_mutex_lock(mutex); }

extern "C" int OSA_mutex_unlock(pthread_mutex_t* mutex) { return pthread_mutex_unlock(mutex); }

extern "C" int OSA_YieldExecution(void) { return 0; }

extern "C" int OSA_Initialize(void) {
  // Repeated calls are not counted: however many succeed, one OSA_Deinitialize ends the session.
  if (g_session != nullptr) return 0;
  OSA_Session* session = new (std::nothrow) OSA_Session();
  if (session == nullptr) return DDS_ERR_NO_MEMORY;
  if (pthread_mutex_init(&session->lock, nullptr) != 0) {
    delete session;
    return DDS_ERR_NO_MEMORY;
  }
  // Stored only once the mutex exists, so OSA_GetSession does not hand out a half-built session.
  g_session = session;
  return 0;
}

extern "C" OSA_HANDLE OSA_GetSession(void) { return g_session; }

extern "C" int OSA_Deinitialize(OSA_HANDLE* handle) {
  // These tests come first, so a null handle, such as OSA_GetSession returns before set-up, gives
  // OSA_ERR_NOT_INITIALIZED and not OSA_ERR_WRONG_HANDLE.
  if (g_session == nullptr || handle == nullptr || *handle == nullptr) return OSA_ERR_NOT_INITIALIZED;
  if (*handle != g_session) return OSA_ERR_WRONG_HANDLE;
  // The list holds plain pointers: clearing it does not free what they point to.
  g_session->contexts.clear();
  pthread_mutex_destroy(&g_session->lock);
  // Only the caller's *handle is cleared below; other copies of the handle dangle from here on and
  // must not be used.
  delete g_session;
  g_session = nullptr;
  *handle = nullptr;
  return 0;
}
