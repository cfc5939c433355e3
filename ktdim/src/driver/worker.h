// Driver workers: starting a driver (its list entry and its worker on the
// server's pool), the worker's bind, loop and unbind, the per-driver event
// queue of state changes, and the cache pass that feeds a running driver the
// events the server cached for it.
//
// Locks: the list semaphore KTDriverCritSec is always taken before an
// entry's semaphore. Binding holds both while the driver object is built;
// the engine's natives reached from there take only the list's short link
// lock (driver_list.h). The entry semaphore guards driverState, the queue
// and eventCount, and the cache reads and purges; driverRequestedShutdown,
// retryExpirationTime and driverState are atomics read without it.
#ifndef KTDIM_DRIVER_WORKER_H
#define KTDIM_DRIVER_WORKER_H

#include <stdint.h>

#include <atomic>

#include "dirapi/cache.h"
#include "dirapi/events.h"
#include "driver/driver_list.h"

// The module-wide overflow flag: 1 at start; an overflow marker whose
// VAppObjState is 1 sets it to 0, any other marker back to 1. While it is 0
// no driver timestamp is written. Shared by every driver.
extern std::atomic<int> KTCacheOverflow;

extern "C" {

// DRVBindDriverEntry results.
#define DRV_BIND_BOUND 0
#define DRV_BIND_FAILED 1
#define DRV_BIND_FINISHED 2

// Starts the driver `entryID`: makes its list entry and schedules its
// worker. Nothing once the exit flag is set, and nothing when the driver
// already has a live (unbound or bound) entry, so a start just after a
// start makes one entry. Failures are traced and logged.
void KTInitializeDriver(uint32_t entryID);
// Finds the driver's single "Vantix-Subscriber" and "Vantix-Publisher"
// objects into entry->subEntryID and entry->pubEntryID (0xFFFFFFFF for
// none): 1 when it has at least one and no second of either, else 0.
int DRVGetSubAndPub(uint32_t entryID, KTDriverList* entry);
// The driver worker, a work-item function: binds the first unbound entry,
// runs the driver, unbinds and frees the entry it bound.
void DRVWorker(void);
// Binds the first unbound entry to the calling worker, building its driver
// object: DRV_BIND_BOUND (*out the entry), DRV_BIND_FAILED (*out the entry
// marked finished, or untouched when no entry was free) or
// DRV_BIND_FINISHED after a schema run (*out the entry, marked finished).
int DRVBindDriverEntry(KTDriverList** out);
// Deletes the driver object and marks the entry finished (never free
// again, so no other worker takes it). 0.
int DRVUnbindDriverEntry(KTDriverList* entry);
// Reads the driver's state from the directory (0 when it cannot be read),
// stores it in the entry and returns it.
int DRVGetDriverState(KTDriverList* entry);
// Queues an event on the entry (newest at the head); it then belongs to the
// queue. Released instead when the exit flag is set or memory runs out.
void DRVAddEventToDRVEList(KTDriverList* entry, KTIM_EVENT* event);
// Takes the oldest queued event into *out: -754 when none (or the exit flag
// is set); for a state or filter change the result of
// DRVProcessStateChangeEvent, else 0. The caller releases *out.
int DRVDequeueStateChangeEvent(KTDriverList* entry, KTIM_EVENT** out);
// An event about the driver itself: reads its state; 1 writes 2 (running)
// and gives 0, 3 gives -621, others 0. About another object: submitted to
// the driver object, its code returned.
int DRVProcessStateChangeEvent(KTDriverList* entry, KTIM_EVENT* event);
// The driver's loop: queued events first, else a cache pass; ends when the
// module exits, the engine asks the driver to stop, or its state becomes 3.
void DRVEventHandler(KTDriverList* entry);
// The server's report of a driver-state change (event 215) or of a
// publisher's or subscriber's change, made into an event and queued: 0, or
// -150 when the event cannot be made.
int EVLDriverStateChangeReport(const DSEEntryInfo* info);
// Queues a state or filter change on the live entry of the driver it
// concerns; a state change of a driver without one starts it while the
// module worker serves. Takes the event in every case.
void EVLQueueStateChange(KTIM_EVENT* event);

// One pass over the driver's cache (see cache_pass.cpp): true when data
// remains to be processed at once, false when the caller should wait 100 ms.
bool DRVProcessCachedTransactions(KTDriverList* entry);
// Skips a damaged block from the record at *index to the next transaction
// start (or readLen), asking for a resynchronisation of every object whose
// events it skips.
void DRVRecoverCacheFailure(KTDriverList* driverPtr, unsigned* index, unsigned char* readBufPtr,
                            unsigned readLen);

}  // extern "C"

#endif
