// The wrappers over libzrs2: one session for the module, one lock for every
// call.
#include "crypto/zrs.h"

#include <errno.h>

#include <mutex>

#include "dirapi/errors.h"

namespace {

// Wrapper state: set by ZRS_Init and ZRS_Shutdown on the module worker,
// read by the wrappers on any thread once zrsInitialised is seen set.
int zrsInitialised = 0;          // atomic: the session is open
int zrsUseCount = 0;             // successful ZRS_Init calls not yet undone
ZRSX_SESSION zrsSession = 0;     // the library's session
pthread_mutex_t zrsLock;         // the wrapper lock, handed to the library
std::mutex zrsStartStop;         // serialises ZRS_Init and ZRS_Shutdown

// Calls the library with the session, holding zrsLock.
template <class Call>
int withSession(Call call) {
  if (__atomic_load_n(&zrsInitialised, __ATOMIC_ACQUIRE) == 0) return KT_ERR_NO_LIBRARY_SESSION;
  if (OSA_mutex_lock(&zrsLock) != 0) return DDS_ERR_SYSTEM_FAILURE;
  const int rc = call(zrsSession);
  // The library has released the lock on every path on which it knew the
  // session. Whatever path it took, the lock is taken once more and given
  // back: the error-checking mutex answers EDEADLK when this thread still
  // holds it (the library answered -1496, or kept it), and the unlock then
  // frees it. Unlocking it blindly would do the same, but unlocking a mutex
  // that is not held is a misuse the thread checker reports.
  const int relock = OSA_mutex_lock(&zrsLock);
  if (relock == 0 || relock == EDEADLK) OSA_mutex_unlock(&zrsLock);
  return rc;
}

}  // namespace

extern "C" int ZRS_CreateContext(unsigned flags, ZRSX_CONTEXT* ctx) {
  return withSession([&](ZRSX_SESSION s) { return ZRSX_CreateContext(s, flags, ctx); });
}

extern "C" int ZRS_DestroyContext(ZRSX_CONTEXT ctx) {
  return withSession([&](ZRSX_SESSION s) { return ZRSX_DestroyContext(s, ctx); });
}

extern "C" int ZRS_DigestInit(ZRSX_CONTEXT ctx, const ZRSX_ALGORITHM* algorithm) {
  return withSession([&](ZRSX_SESSION s) { return ZRSX_DigestInit(s, ctx, algorithm); });
}

extern "C" int ZRS_DigestUpdate(ZRSX_CONTEXT ctx, const unsigned char* data, unsigned long length) {
  return withSession([&](ZRSX_SESSION s) { return ZRSX_DigestUpdate(s, ctx, data, length); });
}

extern "C" int ZRS_DigestFinal(ZRSX_CONTEXT ctx, unsigned char* out, unsigned long* length) {
  return withSession([&](ZRSX_SESSION s) { return ZRSX_DigestFinal(s, ctx, out, length); });
}

extern "C" int ZRS_pbeEncrypt(ZRSX_CONTEXT ctx, const ZRSX_ALGORITHM* algorithm,
                              const unsigned char* password, const unsigned char* in,
                              unsigned long inLength, unsigned char* out, unsigned long* outLength) {
  return withSession([&](ZRSX_SESSION s) {
    return ZRSX_pbeEncrypt(s, ctx, algorithm, password, in, inLength, out, outLength);
  });
}

extern "C" int ZRS_pbeDecrypt(ZRSX_CONTEXT ctx, const ZRSX_ALGORITHM* algorithm,
                              const unsigned char* password, const unsigned char* in,
                              unsigned long inLength, unsigned char* out, unsigned long* outLength) {
  return withSession([&](ZRSX_SESSION s) {
    return ZRSX_pbeDecrypt(s, ctx, algorithm, password, in, inLength, out, outLength);
  });
}

extern "C" int ZRS_Init(KEM_ModHandle* moduleHandle) {
  if (moduleHandle == nullptr) return KT_ERR_NULL_ARGUMENT;
  std::lock_guard<std::mutex> hold(zrsStartStop);
  if (__atomic_load_n(&zrsInitialised, __ATOMIC_ACQUIRE) == 0) {
    int rc = OSA_Initialize();
    if (rc != 0) return rc;
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_ERRORCHECK);
    rc = OSA_mutex_init(&zrsLock, &attributes);
    pthread_mutexattr_destroy(&attributes);
    if (rc != 0) {
      OSA_HANDLE session = OSA_GetSession();
      OSA_Deinitialize(&session);
      return DDS_ERR_SYSTEM_FAILURE;
    }
    ZRSX_SESSION session = 0;
    rc = ZRSX_OpenSession(&zrsLock, &session);
    if (rc != 0) {
      OSA_mutex_destroy(&zrsLock);
      OSA_HANDLE helpers = OSA_GetSession();
      OSA_Deinitialize(&helpers);
      return rc;
    }
    zrsSession = session;
    __atomic_store_n(&zrsInitialised, 1, __ATOMIC_RELEASE);
  }
  ++zrsUseCount;
  return 0;
}

extern "C" int ZRS_Shutdown(void) {
  std::lock_guard<std::mutex> hold(zrsStartStop);
  if (zrsUseCount > 0) --zrsUseCount;
  if (zrsUseCount < 1 && __atomic_load_n(&zrsInitialised, __ATOMIC_ACQUIRE) != 0) {
    __atomic_store_n(&zrsInitialised, 0, __ATOMIC_RELEASE);
    ZRSX_CloseSession(zrsSession);
    zrsSession = 0;
    OSA_HANDLE helpers = OSA_GetSession();
    OSA_Deinitialize(&helpers);
    OSA_mutex_destroy(&zrsLock);
  }
  return 0;
}
