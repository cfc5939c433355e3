// Thin wrappers over the directory installation's cryptographic library
// (libzrs2, ZRSX_ functions) and the portability helpers they use.
//
// ZRS_Init opens one session with the library for the module; every wrapper
// then forwards to the ZRSX_ function of the same name with that session,
// holding the wrapper lock zrsLock for the call. The library releases the
// lock before it returns; afterwards the wrapper takes it once more and
// gives it back (an error-checking mutex answers EDEADLK when the calling
// thread still holds it), so no path of the library can leave it held. Before ZRS_Init, and after the last
// ZRS_Shutdown, every wrapper returns -1496 without calling the library.
//
// Threads: the wrappers may be called from any thread, and are serialised
// by zrsLock. ZRS_Init and ZRS_Shutdown are serialised with each other and
// are called while no wrapper runs (the module worker's start and end).
#ifndef KTDIM_CRYPTO_ZRS_H
#define KTDIM_CRYPTO_ZRS_H

#include <pthread.h>

#include "platform/kem.h"
#include "zrsx/zrsx.h"

#ifdef __cplusplus
extern "C" {
#endif

int ZRS_CreateContext(unsigned flags, ZRSX_CONTEXT* ctx);
int ZRS_DestroyContext(ZRSX_CONTEXT ctx);
int ZRS_DigestInit(ZRSX_CONTEXT ctx, const ZRSX_ALGORITHM* algorithm);
int ZRS_DigestUpdate(ZRSX_CONTEXT ctx, const unsigned char* data, unsigned long length);
int ZRS_DigestFinal(ZRSX_CONTEXT ctx, unsigned char* out, unsigned long* length);
int ZRS_pbeEncrypt(ZRSX_CONTEXT ctx, const ZRSX_ALGORITHM* algorithm, const unsigned char* password,
                   const unsigned char* in, unsigned long inLength, unsigned char* out,
                   unsigned long* outLength);
int ZRS_pbeDecrypt(ZRSX_CONTEXT ctx, const ZRSX_ALGORITHM* algorithm, const unsigned char* password,
                   const unsigned char* in, unsigned long inLength, unsigned char* out,
                   unsigned long* outLength);

// Starts the library for the module (*moduleHandle is the caller's module):
// the first call sets up the helpers' session, creates zrsLock and opens the
// library session; every successful call counts. 0; -1422 for a null
// argument; the library's code when the session cannot be opened (nothing
// is left set up then).
int ZRS_Init(KEM_ModHandle* moduleHandle);
// Undoes one ZRS_Init; the last one ends the session, tears down the
// helpers' session and destroys zrsLock. Returns 0.
int ZRS_Shutdown(void);

// --- portability helpers ---

// The POSIX mutex calls; their results.
int OSA_mutex_init(pthread_mutex_t* mutex, const pthread_mutexattr_t* attributes);
int OSA_mutex_destroy(pthread_mutex_t* mutex);
int OSA_mutex_lock(pthread_mutex_t* mutex);
int OSA_mutex_unlock(pthread_mutex_t* mutex);
// Does nothing; 0.
int OSA_YieldExecution(void);

// The helpers' session: a context list and a mutex of its own.
typedef struct OSA_Session* OSA_HANDLE;
// Sets the session up (again: nothing more). 0; -150 out of memory.
int OSA_Initialize(void);
// The session, or null when it is not set up.
OSA_HANDLE OSA_GetSession(void);
// Tears the session down and clears *handle: 0; -2 when it is not set up or
// no handle is given; -4 for a handle that is not the session's.
int OSA_Deinitialize(OSA_HANDLE* handle);

#define OSA_ERR_NOT_INITIALIZED (-2)
#define OSA_ERR_WRONG_HANDLE    (-4)

#ifdef __cplusplus
}  // extern "C"
#endif

#endif
