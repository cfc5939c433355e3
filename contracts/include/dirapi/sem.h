// The server's semaphores, beside its copy of the platform's KEM_
// functions (platform/kem.h, which declares KEM_SemHandle). A semaphore
// holds a count between 0 and its maximum. One whose maximum is 1 is used
// as a mutex: the thread that took it must give it back, and taking it
// again on that thread aborts the process with a message, since it would
// wait for ever. Any thread.
#ifndef DIRAPI_SEM_H
#define DIRAPI_SEM_H

#include "platform/kem.h"

#ifdef __cplusplus
extern "C" {
#endif

// New semaphore named `name` (local code page; for messages) with the
// count `initialCount` (0 to maxCount). 0; -5997 bad counts or null out.
int KEM_SemCreate(const char* name, int maxCount, int initialCount, KEM_SemHandle* sem);
// Takes one count, waiting up to `milliseconds` (-1: no limit). 0; -5994
// the time passed; -5996 not a live semaphore.
int KEM_SemAcquire(KEM_SemHandle sem, int milliseconds);
// Gives back `count` counts. 0; -5985 beyond the maximum (nothing given
// back); -5997 a count below 1; -5996.
int KEM_SemSignal(KEM_SemHandle sem, int count);
// Destroys the semaphore and clears *sem. 0; -5996.
int KEM_SemDestroy(KEM_SemHandle* sem);

#ifdef __cplusplus
}  // extern "C"
#endif

#endif
