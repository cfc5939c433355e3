// The module's thin operating-system layer: semaphores used as mutexes (over
// the server's KEM_Sem functions), sleeping, file removal, the server's own
// name, and two requests that do nothing on this platform. Any thread; the
// semaphore functions add no locking of their own.
#ifndef KTDIM_OS_OS_LAYER_H
#define KTDIM_OS_OS_LAYER_H

#include "dirapi/types.h"
#include "platform/kem.h"

#ifdef __cplusplus
extern "C" {
#endif

// Creates a semaphore of `count` (0 or 1; every semaphore of the module has
// count 1 and serves as a mutex) named `semName` (converted to the local code
// page, at most 127 bytes). A count above 1: *semHandle null and -290; a name
// that cannot be converted: the conversion's code; else KEM_SemCreate's
// result (0 = success).
int KTSemaphoreCreate(const unicode* semName, int count, KEM_SemHandle* semHandle);
// Destroys the semaphore; a null handle is ignored. Returns 0.
int KTSemaphoreFree(KEM_SemHandle semHandle);
// Takes the semaphore, waiting without limit; KEM_SemAcquire's result.
int KTSemaphoreAcquire(KEM_SemHandle semHandle);
// Takes the semaphore, waiting up to `ms` milliseconds; KEM_SemAcquire's result.
int KTSemaphoreTimedWait(KEM_SemHandle semHandle, int ms);
// Gives the semaphore back; KEM_SemSignal's result.
int KTSemaphoreSignal(KEM_SemHandle semHandle);

// Sleeps `ms` milliseconds.
void KTSleep(unsigned ms);

// Removes the file `name` (16-bit text, at most 4095 bytes as UTF-8): the
// result of unlink (0, or -1 with errno set; ENAMETOOLONG, EILSEQ or EINVAL
// for a name that is too long, not valid text or null).
int DeleteFile(const unicode* name);

// The server's own distinguished name into `out`, which holds `size` units:
// 0, the server's error, or -649 when it does not fit (out then empty).
int KTGetServerDN(unsigned size, unicode* out);

// Asks for the module's own unload: nothing to do on this platform.
void KTUnloadDriver(KEM_ModHandle module);
// Does nothing.
void KTDebugBreak(void);

#ifdef __cplusplus
}  // extern "C"
#endif

#endif
