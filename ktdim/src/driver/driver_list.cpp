// The driver list and the three requests the engine makes on it.
#include "driver/driver_list.h"

#include <stdlib.h>
#include <string.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <mutex>
#include <vector>

#include "common/text.h"
#include "crypto/secrets.h"
#include "dirapi/clock.h"
#include "dirapi/errors.h"
#include "dirapi/names.h"
#include "dirapi/trace.h"
#include "driver/driver_lock.h"
#include "driver/driver_name.h"
#include "os/os_layer.h"
#include "trace/kt_trace.h"

namespace {

std::mutex linkLock;

// Work items of entries freed before their worker started. The pool writes
// the item's thread id as the worker starts, so an item stays until then:
// its worker frees it (releaseOwnWork), or the module exit.
std::mutex orphanLock;
std::vector<TPWorkInfo*> orphanedWork;

bool workStarted(const TPWorkInfo* work) {
  return __atomic_load_n(&work->lastThreadID, __ATOMIC_ACQUIRE) != 0;
}

void retireWork(TPWorkInfo* work) {
  if (work == nullptr) return;
  std::lock_guard<std::mutex> hold(orphanLock);
  if (workStarted(work)) {
    free(work);
    return;
  }
  orphanedWork.push_back(work);
}

// At module exit no worker is left to start (they are counted, and the
// exit waits for them), so every item left goes.
void freeOrphans() {
  std::lock_guard<std::mutex> hold(orphanLock);
  for (TPWorkInfo* work : orphanedWork) free(work);
  orphanedWork.clear();
}

using ktdim::DriverName;

// The entry `entryID`; the caller holds the link lock.
KTDriverList* findLocked(uint32_t entryID) {
  for (KTDriverList* e = driverList; e != nullptr; e = e->next)
    if (e->entryID == entryID) return e;
  return nullptr;
}

// Frees an unlinked entry with its queue, semaphore and work item.
void freeEntry(KTDriverList* entry) {
  for (KTMEventList* node = entry->listHead; node != nullptr;) {
    KTMEventList* older = node->next;
    KTIM_EVENT::destroy(node->event);
    free(node);
    node = older;
  }
  KTSemaphoreFree(entry->semaphore);
  retireWork(entry->DRVThreadInfo);
  free(entry);
}

}  // namespace

std::mutex& ktdim::driverLinkLock() { return linkLock; }

void ktdim::releaseOwnWork() {
  const auto self = static_cast<uint32_t>(syscall(SYS_gettid));
  std::lock_guard<std::mutex> hold(orphanLock);
  for (auto it = orphanedWork.begin(); it != orphanedWork.end(); ++it) {
    if (__atomic_load_n(&(*it)->lastThreadID, __ATOMIC_ACQUIRE) != self) continue;
    free(*it);
    orphanedWork.erase(it);
    return;
  }
}

extern "C" int KTDriverListInit(void) {
  static constexpr ktdim::Text16 name{u"KTFilterCSName"};
  std::lock_guard<std::mutex> hold(linkLock);
  driverList = nullptr;
  return KTSemaphoreCreate(name.s, 1, &KTDriverCritSec) == 0 && KTDriverCritSec != nullptr ? 1 : 0;
}

extern "C" void KTDriverListExit(void) {
  if (KTDriverCritSec != nullptr) {
    KTSemaphoreAcquire(KTDriverCritSec);
    for (;;) {
      KTDriverList* head;
      {
        std::lock_guard<std::mutex> hold(linkLock);
        head = driverList;
      }
      if (head == nullptr) break;
      // Waits for whoever holds the entry (a pass reading its cache).
      KTSemaphoreAcquire(head->semaphore);
      KTSemaphoreSignal(head->semaphore);
      KTFreeDriverListEntry(head);
      bool kept;
      {
        std::lock_guard<std::mutex> hold(linkLock);
        kept = driverList == head;
      }
      if (kept) {  // still bound: its worker unbinds it once it sees the exit
        KTSemaphoreSignal(KTDriverCritSec);
        KTSleep(250);
        KTSemaphoreAcquire(KTDriverCritSec);
      }
    }
    KTSemaphoreSignal(KTDriverCritSec);
  } else {
    // Without the list semaphore no worker can hold an entry.
    KTDriverList* all;
    {
      std::lock_guard<std::mutex> hold(linkLock);
      all = driverList;
      driverList = nullptr;
    }
    while (all != nullptr) {
      KTDriverList* next = all->next;
      freeEntry(all);
      all = next;
    }
  }
  KTSemaphoreFree(KTDriverCritSec);
  KTDriverCritSec = nullptr;
  freeOrphans();
}

extern "C" void KTLinkDriverEntry(KTDriverList* entry) {
  std::lock_guard<std::mutex> hold(linkLock);
  entry->next = driverList;
  driverList = entry;
}

namespace {

// Unlinks the first entry `match` accepts unless it is bound, and frees it.
template <typename Match>
void freeListed(Match match) {
  KTDriverList* entry = nullptr;
  bool bound = false;
  {
    std::lock_guard<std::mutex> hold(linkLock);
    for (KTDriverList** link = &driverList; *link != nullptr; link = &(*link)->next) {
      if (!match(*link)) continue;
      entry = *link;
      bound = entry->driverBound == KT_DRIVER_BOUND;
      if (!bound) *link = entry->next;
      break;
    }
  }
  if (entry == nullptr) return;
  DriverName name(entry->entryID);
  if (bound) {
    DDSTrace(DDS_TRACE_ENGINE, "%3CVantix Driver <%U> list entry still bound, skipping.", name.name);
    return;
  }
  KTTrace(DDS_TRACE_ENGINE, "%11CFreeing Vantix Driver list entry <%U>", name.name);
  freeEntry(entry);
}

}  // namespace

extern "C" void KTFreeDriverEntry(uint32_t entryID) {
  freeListed([entryID](const KTDriverList* e) { return e->entryID == entryID; });
}

extern "C" void KTFreeDriverListEntry(KTDriverList* entry) {
  freeListed([entry](const KTDriverList* e) { return e == entry; });
}

extern "C" KTDriverList* DRVGetKTDriverFromID(uint32_t entryID) {
  if (KTDriverCritSec == nullptr) return nullptr;
  KTSemaphoreAcquire(KTDriverCritSec);
  KTDriverList* entry;
  {
    std::lock_guard<std::mutex> hold(linkLock);
    entry = findLocked(entryID);
  }
  KTSemaphoreSignal(KTDriverCritSec);
  return entry;
}

extern "C" int KTRequestDriverShutdown(uint32_t entryID) {
  {
    std::lock_guard<std::mutex> hold(linkLock);
    KTDriverList* entry = findLocked(entryID);
    if (entry == nullptr) return 0;
    entry->driverRequestedShutdown = 1;
  }
  DriverName name(entryID);
  KTTrace(DDS_TRACE_ENGINE, "%11CVantix Driver <%U> requesting termination.", name.name);
  return 1;
}

extern "C" int KTSetDriverRetryDelay(uint32_t entryID, int seconds) {
  {
    std::lock_guard<std::mutex> hold(linkLock);
    KTDriverList* entry = findLocked(entryID);
    if (entry == nullptr) return 0;
    entry->retryExpirationTime = TMTime() + static_cast<uint32_t>(seconds);
  }
  DriverName name(entryID);
  KTTrace(DDS_TRACE_ENGINE, "%11CVantix Driver <%U> requesting %u second retry delay.", name.name,
          static_cast<unsigned>(seconds));
  return 1;
}

extern "C" int KTGetListedDriverPassword(uint32_t entryID, unicode* password) {
  password[0] = 0;
  {
    std::lock_guard<std::mutex> hold(linkLock);
    if (findLocked(entryID) == nullptr) return DDS_ERR_NO_SUCH_ENTRY;
  }
  DriverName name(entryID);
  KTTrace(DDS_TRACE_ENGINE, "%11CVantix Driver <%U> requesting password.", name.name);
  return VTXSSOReadSecret(entryID, password);
}
