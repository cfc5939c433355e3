// Driver start, the driver worker and the per-driver event queue.
#include "driver/worker.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <mutex>
#include <string>

#include "common/context.h"
#include "common/names.h"
#include "common/text.h"
#include "dirapi/clock.h"
#include "dirapi/errors.h"
#include "dirapi/names.h"
#include "dirapi/trace.h"
#include "driver/driver_lock.h"
#include "driver/driver_name.h"
#include "driver/forwarders.h"
#include "misc/misc.h"
#include "os/os_layer.h"
#include "slog/status_log.h"
#include "trace/kt_trace.h"

using ktdim::DriverName;

namespace {

// Counter for the entries' semaphore names; starts may race.
std::atomic<unsigned> numKTDriversStarted{0};

// An acquire load, so the worker and its loops see the exit flag once another thread has set it.
bool exiting() { return __atomic_load_n(&exitIMService, __ATOMIC_ACQUIRE) != 0; }

// Holds a semaphore for a scope.
class SemHold {
 public:
  // A null handle or a failed acquire leaves sem_ null, so release() signals only a semaphore this
  // object really took.
  explicit SemHold(KEM_SemHandle sem) : sem_(sem) {
    if (sem_ != nullptr && KTSemaphoreAcquire(sem_) != 0) sem_ = nullptr;
  }
  ~SemHold() { release(); }
  // May be called before the scope ends; nulling sem_ keeps the destructor from signalling a
  // second time.
  void release() {
    if (sem_ != nullptr) KTSemaphoreSignal(sem_);
    sem_ = nullptr;
  }
  // A copy would signal the same acquire twice and let two threads in.
  SemHold(const SemHold&) = delete;
  SemHold& operator=(const SemHold&) = delete;

 private:
  KEM_SemHandle sem_;
};

// The object name of a record made by KTIM_EVENT::newEvent ("" for none).
const unicode* eventObjectName(const KTIM_EVENT* event) {
  static const unicode kEmpty[1] = {0};
  if (event->VDSObjName == 0) return kEmpty;
  // VDSObjName is a byte offset from the start of the record, not a pointer, so the name is valid
  // only until the event is destroyed.
  return reinterpret_cast<const unicode*>(reinterpret_cast<const unsigned char*>(event) +
                                          event->VDSObjName);
}

// DDS_NO_ID when the lookup fails, so a comparison with a real class id then comes out unequal.
uint32_t classID(const unicode* className) {
  DDSID id = DDS_NO_ID;
  if (DDSGetLocalClassID(className, &id) != 0) return DDS_NO_ID;
  return id;
}

// The live (unbound or bound) entry of `entryID`, or one whose subscriber or
// publisher it is when `related`; the caller holds the list semaphore.
KTDriverList* findLive(uint32_t entryID, bool related) {
  // Lock order: the list semaphore first, then the link lock, which is held only for the walk.
  std::lock_guard<std::mutex> hold(ktdim::driverLinkLock());
  for (KTDriverList* e = driverList; e != nullptr; e = e->next) {
    // A finished entry only waits for its worker to free it. Skipping it lets the same driver get
    // a new entry meanwhile, so two entries can share an id for a short time.
    if (e->driverBound == KT_DRIVER_FINISHED) continue;
    if (e->entryID == entryID) return e;
    // Entries without a subscriber or publisher store DDS_NO_ID there; without the guard an event
    // carrying DDS_NO_ID would match the first of them.
    if (related && entryID != DDS_NO_ID && (e->subEntryID == entryID || e->pubEntryID == entryID))
      return e;
  }
  return nullptr;
}

void countOut() { __atomic_fetch_sub(&KTIMThreadCount, 1, __ATOMIC_ACQ_REL); }

}  // namespace

// Builds the entry completely before linking it, then schedules a worker. Until the link, each
// failure path frees both allocations here; afterwards the entry belongs to the list and to the
// worker that binds it. The caller must not hold the list semaphore, since it is taken here.
extern "C" void KTInitializeDriver(uint32_t entryID) {
  if (exiting() || KTDriverCritSec == nullptr) return;
  DriverName name(entryID);
  // Zeroed on purpose: a lastThreadID of 0 marks the item as not started, which the entry's free
  // relies on.
  auto* work = static_cast<TPWorkInfo*>(calloc(1, sizeof(TPWorkInfo)));
  auto* entry = static_cast<KTDriverList*>(calloc(1, sizeof(KTDriverList)));
  if (work == nullptr || entry == nullptr) {
    KTTrace(DDS_TRACE_ENGINE, "%12CVantix Driver <%U> initialization failed. Err: <%d>", name.name,
            DDS_ERR_NO_MEMORY);
    LogEngineError(DDS_ERR_NO_MEMORY, "Vantix Driver initialization failed - no memory", name.name,
                   nullptr, nullptr);
    free(work);
    free(entry);
    return;
  }
  work->function = DRVWorker;
  if (DRVGetSubAndPub(entryID, entry) == 0) {
    KTTrace(DDS_TRACE_ENGINE,
            "%12CVantix Driver <%U> initialization failed to obtain Publisher/Subscriber.", name.name);
    free(work);
    free(entry);
    return;
  }
  // The cache file name depends on the entry id alone, so a driver started again gets the same
  // name.
  MISCitou(entryID, entry->cacheFile);
  static constexpr ktdim::Text16 kSuffix{u".KVQ"};
  DSunicat(entry->cacheFile, kSuffix.s);
  entry->DRVThreadInfo = work;
  entry->entryID = entryID;
  // fetch_add gives the old value, so the first names are KTDriverSem-0 and KTDriverSem-1, and
  // racing starts never draw the same number.
  const std::string semName = "KTDriverSem-" + std::to_string(numKTDriversStarted.fetch_add(1));
  const ktdim::ustring semName16 = ktdim::fromAscii(semName.c_str());
  if (KTSemaphoreCreate(semName16.c_str(), 1, &entry->semaphore) != 0 || entry->semaphore == nullptr) {
    KTTrace(DDS_TRACE_ENGINE, "%12CVantix Driver <%U> initialization failed. Err: <%d>", name.name,
            DDS_ERR_NO_MEMORY);
    free(work);
    free(entry);
    return;
  }
  entry->driverBound = KT_DRIVER_UNBOUND;
  {
    // One live entry per driver: the check and the insert under one hold.
    SemHold list(KTDriverCritSec);
    // Asks for the id itself, not for related entries. Of two racing starts the second finds the
    // first one's entry here and drops its own, which was never linked and so is known to no other
    // thread.
    if (findLive(entryID, false) != nullptr) {
      list.release();
      KTTrace(DDS_TRACE_ENGINE, "%11CVantix Driver <%U> already has a list entry.", name.name);
      KTSemaphoreFree(entry->semaphore);
      free(work);
      free(entry);
      return;
    }
    // Linked before the work is scheduled, because a worker finds its entry by walking the list.
    KTLinkDriverEntry(entry);
  }
  KTTrace(DDS_TRACE_ENGINE, "%11CVantix Driver <%U> list entry initialized.  Starting worker thread.",
          name.name);
  // Once the pool accepts the item, a worker may bind, finish and free the entry at any moment, so
  // the success path does not touch entry or work again.
  if (TPScheduleWork(work) != 0) {
    KTTrace(DDS_TRACE_ENGINE, "%12CVantix Driver <%U> initialization failed. Err: <%d>", name.name,
            DDS_ERR_INVALID_REQUEST);
    SemHold list(KTDriverCritSec);
    // With the pointer left in place, the entry's free would see a thread id of 0 and keep the
    // item in orphanedWork although it is freed here.
    entry->DRVThreadInfo = nullptr;  // refused by the pool: no worker holds it
    free(work);
    KTFreeDriverListEntry(entry);
  }
}

// Fills subEntryID and pubEntryID and returns 1 when at least one of the two objects is found.
// More than one of either kind refuses the driver; any other error, a failed context included,
// counts as none. With no subscriber but one publisher, subEntryID becomes DDS_NO_ID and the
// result is 1; with neither it is 0. The caller frees the entry on 0.
extern "C" int DRVGetSubAndPub(uint32_t entryID, KTDriverList* entry) {
  DriverName name(entryID);
  bool haveSubscriber = true;
  {
    ktdim::EntryContext context(entryID);
    uint32_t id = DDS_NO_ID;
    int rc = context.rc() != 0 ? context.rc()
                               : MISCReadObjectFromContainer(context.get(), ktdim::kClassSubscriber.s, &id);
    if (rc == 0) {
      entry->subEntryID = id;
      KTTrace(DDS_TRACE_ENGINE, "%11CVantix Driver Subscriber Object <%U> entryID: 0x%x", name.name, id);
    } else if (rc == KT_ERR_MORE_THAN_ONE) {
      KTTrace(DDS_TRACE_ENGINE, "%12COnly one Subscriber allowed for Vantix Driver <%U>. Err: %E",
              name.name, rc);
      LogEngineError(rc, "Only one Subsriber allowed for Vantix Driver", name.name, nullptr, nullptr);
      return 0;
    } else {
      KTTrace(DDS_TRACE_ENGINE, "%3CNo Subscriber Object for Vantix Driver <%U>.", name.name);
      // Set explicitly, as the zero left by calloc would pass for an entry id in findLive.
      entry->subEntryID = DDS_NO_ID;
      haveSubscriber = false;
    }
  }
  ktdim::EntryContext context(entryID);
  uint32_t id = DDS_NO_ID;
  int rc = context.rc() != 0 ? context.rc()
                             : MISCReadObjectFromContainer(context.get(), ktdim::kClassPublisher.s, &id);
  if (rc == 0) {
    entry->pubEntryID = id;
    KTTrace(DDS_TRACE_ENGINE, "%11CVantix Driver Publisher Object <%U> entryID: 0x%x", name.name, id);
    return 1;
  }
  if (rc == KT_ERR_MORE_THAN_ONE) {
    KTTrace(DDS_TRACE_ENGINE, "%12COnly one Publisher allowed for Vantix Driver <%U>. Err: %E", name.name,
            rc);
    LogEngineError(rc, "Only one Publisher allowed for Vantix Driver", name.name, nullptr, nullptr);
    return 0;
  }
  KTTrace(DDS_TRACE_ENGINE, "%3CNo Publisher Object for Vantix Driver <%U>.", name.name);
  if (!haveSubscriber) {
    KTTrace(DDS_TRACE_ENGINE, "%12CVantix Drivers must have a Publisher or Subscriber.");
    LogEngineError(rc, "Vantix Drivers must have a Publisher or Subscriber", name.name, nullptr, nullptr);
    return 0;
  }
  entry->pubEntryID = DDS_NO_ID;
  return 1;
}

// Takes no argument: DRVBindDriverEntry picks the entry, so a worker may serve another entry than
// the one its work item was made for. It then runs the event loop, unbinds, frees the entry and
// writes the stopped state.
extern "C" void DRVWorker(void) {
  // Counted before any other step, since the module exit relies on this count to wait for workers.
  __atomic_fetch_add(&KTIMThreadCount, 1, __ATOMIC_ACQ_REL);
  ktdim::releaseOwnWork();
  KTTrace(DDS_TRACE_ENGINE, "%11CVantix Driver worker thread starting.");
  KTDriverList* entry = nullptr;
  // Stays empty unless the bind succeeds; the later trace lines use this copy.
  unicode name[DDS_MAX_DN_UNITS] = {0};
  const int rc = DRVBindDriverEntry(&entry);
  if (rc == DRV_BIND_BOUND) {
    DriverName bound(entry->entryID);
    memcpy(name, bound.name, sizeof name);
    MISCSetDriverState(entry->entryID, KT_DRIVER_STARTING);
    DRVEventHandler(entry);
    KTTrace(DDS_TRACE_ENGINE, "%11CVantix Driver <%U> unbinding.", name);
    DRVUnbindDriverEntry(entry);
  } else if (rc == DRV_BIND_FAILED) {
    KTTrace(DDS_TRACE_ENGINE, "%12CVantix Driver worker thread unable to bind driver, exiting.");
    // DRV_BIND_FAILED has two causes. A null entry means no unbound one was listed, so there is
    // nothing to clean up; otherwise the driver object failed to start and its finished entry is
    // freed below.
    if (entry == nullptr) {
      countOut();
      return;
    }
  }
  KTTrace(DDS_TRACE_ENGINE, "%11CVantix Driver <%U> terminated.", name);
  // Read now because the entry is gone when the stopped state is written.
  const uint32_t entryID = entry->entryID;
  {
    SemHold list(KTDriverCritSec);
    KTFreeDriverListEntry(entry);  // the entry this worker bound, not another of its id
  }
  MISCSetDriverState(entryID, KT_DRIVER_STOPPED);
  // Counting out under the list semaphore makes KTDriverListExit, which acquires it before freeing
  // entries, wait for this worker's signal.
  SemHold list(KTDriverCritSec);
  countOut();
}

// Takes the first unbound entry from the head, so the newest one. The list semaphore is held
// through startKTDI: binds run one at a time and no entry is linked or freed meanwhile. *out is
// set as soon as a start was tried, even a failed one, so the worker can free that entry.
extern "C" int DRVBindDriverEntry(KTDriverList** out) {
  SemHold list(KTDriverCritSec);
  // The links change only under the list semaphore, which is held.
  for (KTDriverList* e = driverList; e != nullptr; e = e->next) {
    // Waits for whoever holds this entry. The order is list semaphore, then entry semaphore.
    SemHold own(e->semaphore);
    if (e->driverBound != KT_DRIVER_UNBOUND) continue;
    // Cleared before startKTDI, so a stop the driver requests while it starts is kept and ends the
    // event loop.
    e->driverRequestedShutdown = 0;
    DriverName name(e->entryID);
    KTTrace(DDS_TRACE_ENGINE, "%11CBinding worker thread to Vantix Driver <%U>.", name.name);
    uint32_t state = 0;
    MISCGetDriverState(e->entryID, &state);
    const int schema = state == KT_DRIVER_SCHEMA_REQUEST ? 1 : 0;
    const int rc = startKTDI(KTTreeName, name.name, nullptr, schema, &e->ktdiHandle, &e->pJNICommQ);
    *out = e;
    if (rc == 0 && schema == 0) {
      // From here freeListed skips the entry until DRVUnbindDriverEntry marks it finished.
      e->driverBound = KT_DRIVER_BOUND;
      KTTrace(DDS_TRACE_ENGINE, "%11CVantix Driver <%U> bound successfully.", name.name);
      return DRV_BIND_BOUND;
    }
    // Reached by a failed start and by an answered schema request. State 11 gives schema 1; with
    // rc 0 the result is DRV_BIND_FINISHED, and the worker frees the entry without running the
    // event loop.
    e->driverBound = KT_DRIVER_FINISHED;
    if (rc != 0) {
      KTTrace(DDS_TRACE_ENGINE, "%12CUnable to bind Vantix Driver <%U>. Vantix Err: %d.", name.name, rc);
      LogEngineError(rc, "Unable to bind Vantix Driver", name.name, nullptr, nullptr);
      return DRV_BIND_FAILED;
    }
    return DRV_BIND_FINISHED;
  }
  return DRV_BIND_FAILED;
}

extern "C" int DRVUnbindDriverEntry(KTDriverList* entry) {
  // Done before the semaphores are taken, so other drivers can be looked up or started during the
  // shutdown. The entry is still marked bound and cannot be freed meanwhile.
  stopKTDI(&entry->ktdiHandle, entry->pJNICommQ);
  SemHold list(KTDriverCritSec);
  SemHold own(entry->semaphore);
  // Finished, never free again: no later worker takes it, and its own
  // worker frees it.
  entry->driverBound = KT_DRIVER_FINISHED;
  return 0;
}

// Reads the state from the directory and remembers it in the entry. The entry semaphore is given
// back during the read, so queueing an event does not wait for the directory.
extern "C" int DRVGetDriverState(KTDriverList* entry) {
  int old;
  {
    SemHold own(entry->semaphore);
    old = entry->driverState;
  }
  uint32_t now = 0;
  // MISCGetDriverState returns 0 on failure, and a state that cannot be read counts as 0,
  // KT_DRIVER_STOPPED.
  if (MISCGetDriverState(entry->entryID, &now) == 0) now = 0;
  DriverName name(entry->entryID);
  KTTrace(DDS_TRACE_ENGINE, "%11CVantix Driver <%U> transitioned from state %d to state %d", name.name,
          old, static_cast<int>(now));
  SemHold own(entry->semaphore);
  entry->driverState = static_cast<int>(now);
  return static_cast<int>(now);
}

// Takes over the event: it ends up in the queue, or is destroyed when the module is exiting or
// memory is short.
extern "C" void DRVAddEventToDRVEList(KTDriverList* entry, KTIM_EVENT* event) {
  KTMEventList* node = exiting() ? nullptr : static_cast<KTMEventList*>(calloc(1, sizeof(KTMEventList)));
  if (node == nullptr) {
    KTIM_EVENT::destroy(event);
    return;
  }
  node->event = event;
  SemHold own(entry->semaphore);
  // The newest event goes to the head. After A and then B, listHead is B, listTail is A, B's next
  // is A and A's prev is B.
  node->next = entry->listHead;
  if (entry->listHead != nullptr) entry->listHead->prev = node;
  else entry->listTail = node;
  entry->listHead = node;
  ++entry->eventCount;
}

// Takes the oldest event from the tail. The caller owns *out even when processing returns an
// error; only KT_ERR_QUEUE_EMPTY leaves it null.
extern "C" int DRVDequeueStateChangeEvent(KTDriverList* entry, KTIM_EVENT** out) {
  *out = nullptr;
  KTIM_EVENT* event;
  {
    // The hold ends before the event is processed, because DRVGetDriverState acquires this
    // semaphore again and its count is 1: the worker would block itself.
    SemHold own(entry->semaphore);
    KTMEventList* node = entry->listTail;
    // On exit the remaining nodes stay queued; freeEntry destroys them with the entry.
    if (node == nullptr || exiting()) return KT_ERR_QUEUE_EMPTY;
    entry->listTail = node->prev;
    if (node->prev != nullptr) node->prev->next = nullptr;
    else entry->listHead = nullptr;
    --entry->eventCount;
    event = node->event;
    free(node);
  }
  *out = event;
  if (event->VAction == KT_DRIVER_STATE_CHANGE || event->VAction == KT_PUBSUB_FILTER_CHANGE)
    return DRVProcessStateChangeEvent(entry, event);
  return 0;
}

extern "C" int DRVProcessStateChangeEvent(KTDriverList* entry, KTIM_EVENT* event) {
  // An event queued under another id than the driver's own concerns its subscriber or publisher
  // and goes to the driver object.
  if (event->VEntryID != entry->entryID) {
    const int rc = SubmitEventComm(event, &entry->ktdiHandle, entry->pJNICommQ);
    if (rc != 0) {
      DriverName subscriber(entry->subEntryID);
      KTTrace(DDS_TRACE_ENGINE, "%12CVantix Driver Subscriber <%U> Submit Event failed.  Err: %d",
              subscriber.name, rc);
      LogEngineError(rc, "Vantix Driver Subscriber Submit Event Failed", subscriber.name, nullptr, nullptr);
    }
    return rc;
  }
  DriverName name(entry->entryID);
  KTTrace(DDS_TRACE_ENGINE, "%11CVantix Driver <%U> received State Change event.", name.name);
  // The action follows the state in the directory now, not one stored in the event. State 1 is
  // advanced to 2, state 3 returns KT_ERR_DRIVER_STOPPED, which ends the event loop, and other
  // states need nothing.
  switch (DRVGetDriverState(entry)) {
    case KT_DRIVER_STARTING:
      MISCSetDriverState(entry->entryID, KT_DRIVER_RUNNING);
      return 0;
    case KT_DRIVER_STOPPING: return KT_ERR_DRIVER_STOPPED;
    default: return 0;
  }
}

// Runs until the module exits, the engine requests a shutdown or an event reports the driver
// stopping. Only the bound worker calls it, and it dequeues one event per round.
extern "C" void DRVEventHandler(KTDriverList* entry) {
  DriverName name(entry->entryID);
  while (!exiting() && entry->driverRequestedShutdown == 0) {
    int queued;
    {
      SemHold own(entry->semaphore);
      queued = entry->eventCount;
    }
    // Queued events go first; cached transactions are processed only when none wait. The 100 ms
    // pause follows only a pass that returned zero, otherwise the queue is checked again at once.
    if (queued == 0) {
      if (!DRVProcessCachedTransactions(entry)) KTSleep(100);
      continue;
    }
    KTIM_EVENT* event = nullptr;
    const int rc = DRVDequeueStateChangeEvent(entry, &event);
    if (rc == 0 && event != nullptr) {
      if (event->VEntryID == entry->entryID) {
        KTTrace(DDS_TRACE_ENGINE, "%11CVantix Driver <%U> successfully processed State Change event.",
                name.name);
        // A state change of the driver itself lifts a retry delay set by KTSetDriverRetryDelay; 0
        // means no delay.
        entry->retryExpirationTime = 0;
      } else if (event->VEntryID == entry->pubEntryID) {
        KTTrace(DDS_TRACE_ENGINE,
                "%11CVantix Driver <%U> successfully processed Publisher Filter Change event.", name.name);
      } else {
        KTTrace(DDS_TRACE_ENGINE,
                "%11CVantix Driver <%U> successfully processed Driver Resynchronize event.", name.name);
      }
    } else if (rc == KT_ERR_DRIVER_STOPPED) {
      KTTrace(DDS_TRACE_ENGINE, "%11CVantix Driver <%U> stopped and exiting.", name.name);
      KTIM_EVENT::destroy(event);
      return;
    } else if (rc != 0) {
      // Also reached with KT_ERR_QUEUE_EMPTY when the exit begins between the count and the
      // dequeue. A failed event is not queued again.
      KTTrace(DDS_TRACE_ENGINE, "%11CVantix Driver <%U> dropped event. Err: %E", name.name, rc);
    }
    KTIM_EVENT::destroy(event);
  }
}

// Turns a changed directory entry into an event record and passes it to EVLQueueStateChange. The
// class decides the action: a driver object gives KT_DRIVER_STATE_CHANGE, any other class
// KT_PUBSUB_FILTER_CHANGE.
extern "C" int EVLDriverStateChangeReport(const DSEEntryInfo* info) {
  unicode objectName[DDS_MAX_DN_UNITS] = {0};
  // Without a convertible name the event is still made, only nameless; queueing goes by entry id.
  const bool named = info->dn != nullptr && DDSConvertEntryName(info->dn, DDS_NAME_SLASH, objectName) == 0;
  KTIM_EVENT* event = KTIM_EVENT::newEvent(nullptr, named ? objectName : nullptr, nullptr, nullptr,
                                           nullptr, nullptr);
  if (event == nullptr) {
    KTTrace(DDS_TRACE_ENGINE, "%12CDriverStateChangeEvent failure, insufficient memory");
    LogEngineError(DDS_ERR_NO_MEMORY, "DriverStateChangeEvent failure insufficient memory", nullptr,
                   nullptr, nullptr);
    return DDS_ERR_NO_MEMORY;
  }
  event->VEntryID = info->entryID;
  event->VClassID = info->classID;
  event->VEventTimeStamp = TMTime();
  if (info->classID != classID(ktdim::kClassDriver.s)) {
    event->VAction = KT_PUBSUB_FILTER_CHANGE;
    event->VAppObjState = 1;
  } else {
    event->VAction = KT_DRIVER_STATE_CHANGE;
    uint32_t state = 0;
    // Only the settled states are logged: 2 gives "Driver state changed to Running" with
    // "Success", 0 gives "Stopped" with "Warning". Starting and stopping pass silently.
    if (MISCGetDriverState(info->entryID, &state) != 0 &&
        (state == KT_DRIVER_STOPPED || state == KT_DRIVER_RUNNING)) {
      char text[512];
      snprintf(text, sizeof text, "Driver state changed to %s",
               state == KT_DRIVER_STOPPED ? "Stopped" : "Running");
      static constexpr ktdim::Text16 kUnknown{u"unknown driver dn"};
      DriverName driver(info->entryID);
      LogEngineError(0, text, driver.name[0] != 0 ? driver.name : kUnknown.s,
                     state == KT_DRIVER_STOPPED ? "Warning" : "Success", "driver-status");
    }
  }
  // Hands over ownership; the event may already be destroyed when this returns.
  EVLQueueStateChange(event);
  KTTrace(DDS_TRACE_ENGINE, "%11CDriverStateChangeEvent returned successfully");
  return 0;
}

// Takes over the event. It goes to the live entry whose driver, subscriber or publisher id
// matches; with no such entry, a driver's state change may start that driver, and the event is
// destroyed.
extern "C" void EVLQueueStateChange(KTIM_EVENT* event) {
  if (KTDriverCritSec == nullptr) {  // no driver list (yet, or any more)
    KTIM_EVENT::destroy(event);
    return;
  }
  {
    SemHold list(KTDriverCritSec);
    if (KTDriverList* e = findLive(event->VEntryID, true)) {
      DRVAddEventToDRVEList(e, event);
      DriverName name(e->entryID);
      KTTrace(DDS_TRACE_ENGINE, "%11CEVLQueueStateChange: Submit to <%U> event queue succeeded", name.name);
      return;
    }
  }
  if (event->VAction == KT_DRIVER_STATE_CHANGE) {
    uint32_t state = 0;
    MISCGetDriverState(event->VEntryID, &state);
    // Reached after the list semaphore is given back, which KTInitializeDriver needs to take
    // itself. If another thread starts the driver in between, its own check for a live entry drops
    // the second start.
    if (state != KT_DRIVER_STOPPED && __atomic_load_n(&KTIMWorkerRunning, __ATOMIC_ACQUIRE) == 1 &&
        event->VClassID == classID(ktdim::kClassDriver.s)) {
      KTTrace(DDS_TRACE_ENGINE, "%11CEVLQueueStateChange: Starting driver <%U>", eventObjectName(event));
      KTInitializeDriver(event->VEntryID);
      SLModuleConfiguration(SLOG_CONFIG_CREATE, event->VEntryID, nullptr);
    }
  }
  KTIM_EVENT::destroy(event);
}
