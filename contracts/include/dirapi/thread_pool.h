// The server's thread pool: a work item runs once on a pool thread.
#ifndef DIRAPI_THREAD_POOL_H
#define DIRAPI_THREAD_POOL_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// The function of a work item; it takes no argument.
typedef void (*TPWorkFunction)(void);

// A work item. It stays the caller's: the pool writes lastThreadID before
// it calls `function` and never touches the record afterwards (the function
// may free it).
typedef struct TPWorkInfo {
  struct TPWorkInfo* next;   // kept for the caller; not used by the pool
  uint32_t wakeUpTime;       // kept; not used
  void* data;                // kept for the caller; not used by the pool
  TPWorkFunction function;   // what runs
  uint32_t lastThreadID;     // set by the pool: the thread that runs it
  uint32_t delaySeconds;     // seconds to wait before it runs
  uint32_t priority;         // kept; not used
} TPWorkInfo;

// Runs work->function once on a pool thread of its own, after
// work->delaySeconds. 0; -641 for a null item or function.
int TPScheduleWork(TPWorkInfo* work);

#ifdef __cplusplus
}  // extern "C"
static_assert(sizeof(TPWorkInfo) == 48, "TPWorkInfo size on x86_64");
#endif

#endif
