// The driver list: one entry per started driver, pushed at the head of
// `driverList`. List changes take the list semaphore `KTDriverCritSec` and
// then the short link lock; the engine's natives look entries up and write
// their words under the link lock alone, which is never held across a call
// out of the module. So a native called while a driver binds (the list
// semaphore held) neither waits for the bind nor touches a freed entry.
#ifndef KTDIM_DRIVER_DRIVER_LIST_H
#define KTDIM_DRIVER_DRIVER_LIST_H

#include <stdint.h>

#include <atomic>

#include "dirapi/cache.h"
#include "dirapi/thread_pool.h"
#include "dirapi/types.h"
#include "ktdim/ktdim.h"
#include "platform/kem.h"

class KTDriverInterface;

#ifdef __cplusplus
extern "C" {
#endif

// A node of an entry's event queue.
typedef struct KTMEventList {
  struct KTMEventList* next;  // older node
  struct KTMEventList* prev;  // newer node
  KTIM_EVENT* event;
} KTMEventList;

// Driver states of the integration state attribute.
#define KT_DRIVER_STOPPED 0
#define KT_DRIVER_STARTING 1
#define KT_DRIVER_RUNNING 2
#define KT_DRIVER_STOPPING 3
#define KT_DRIVER_SCHEMA_REQUEST 11

// driverBound values.
#define KT_DRIVER_UNBOUND 0
#define KT_DRIVER_BOUND 1
#define KT_DRIVER_FINISHED 2

struct KTDriverList {
  KTDriverList* next;
  TPWorkInfo* DRVThreadInfo;
  int driverBound;
  uint32_t entryID;
  uint32_t pubEntryID;  // 0xFFFFFFFF: none
  uint32_t subEntryID;  // 0xFFFFFFFF: none
  unicode cacheFile[257];
  KEM_SemHandle semaphore;
  int eventCount;
  KTMEventList* listHead;  // newest
  KTMEventList* listTail;  // oldest
  unicode lastAssociatedID[257];
  unicode lastAssociatedState[257];
  unicode lastAssociatedObject[257];
  std::atomic<int> driverState;  // last state read from the directory
  int startOption;
  void* pJNICommQ;
  KTDriverInterface* ktdiHandle;  // the Java driver object; null while unbound
  std::atomic<uint32_t> retryExpirationTime;  // server seconds; 0 = no delay
  std::atomic<int> driverRequestedShutdown;   // the engine asked the driver to stop
  // The last cache failure traced and logged (its kind and record) and the
  // server time it was, so a record that keeps failing is logged once a
  // minute. The worker's own.
  uint64_t lastFailureKey;
  uint32_t lastFailureTime;
};

// Creates the list semaphore "KTFilterCSName"; 1 on success, 0 on failure.
// The list starts empty.
int KTDriverListInit(void);
// Frees every entry (queued events included) and the list semaphore. An
// entry still bound is tried again every 250 ms until its worker lets it go.
void KTDriverListExit(void);
// Unlinks and frees the entry `entryID` unless it is bound; the caller holds
// the list semaphore.
void KTFreeDriverEntry(uint32_t entryID);
// The same for the entry `entry` itself (the one a worker bound), which may
// share its id with a newer entry. Nothing when it is not listed.
void KTFreeDriverListEntry(KTDriverList* entry);
// The entry `entryID` or null; takes and gives back the list semaphore. The
// entry stays valid only while its driver is bound.
KTDriverList* DRVGetKTDriverFromID(uint32_t entryID);
// Pushes `entry` at the head of the list; the caller holds the list
// semaphore.
void KTLinkDriverEntry(KTDriverList* entry);

// What the engine's natives do, without the Java side: each finds the entry
// under the link lock and returns 1 when it is listed, else 0 and does
// nothing. killDriver sets driverRequestedShutdown; setDriverRetryDelay sets
// retryExpirationTime to the server time plus `seconds`.
int KTRequestDriverShutdown(uint32_t entryID);
int KTSetDriverRetryDelay(uint32_t entryID, int seconds);
// The shim password of a listed driver into `password`
// (KT_SHIM_PASSWORD_BYTES bytes): 0, -601 when the driver is not listed, or
// the read's error. The caller wipes it.
int KTGetListedDriverPassword(uint32_t entryID, unicode* password);

#ifdef __cplusplus
}  // extern "C"
#endif

#endif
