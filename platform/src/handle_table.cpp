// The process-wide handle table: a directory of slots, each pointing to a
// block of 64 entries; closed entries are reused last-in, first-out.
//
// Blocks are never returned to the system: when the table is deleted they are
// cleared and kept for the next table, so a handle kept across a clean-up
// fails verification instead of reading freed memory.
#include "handle_table.h"

#include <pthread.h>
#include <sched.h>

#include <cstdlib>
#include <cstring>
#include <new>

namespace kem_internal {
namespace {

// Hands out entry addresses as handles, then checks, closes and recycles them. takeEntry prefers
// the free list, then entries closed by s_CloseVerifiedHandle, then the unused rest of the last
// block, and only then new memory; fillEntry publishes the result. s_UseHandle and s_ReleaseHandle
// work on the entry's atomics without the mutex, while the directory, its counters and both lists
// change under s_htcs. s_InitHandleTable must run before the first allocation, and a deferred
// close is finished by s_RetireHandle.
pthread_mutex_t s_htcs = PTHREAD_MUTEX_INITIALIZER;

s_HandleEntry** s_htbl = nullptr;  // the directory
size_t SHTableSize = 0;            // slots of the directory
size_t s_blocksInUse = 0;          // slots filled, from the first on
int s_freshInLast = kBlockEntries; // next never-used entry of the last block
size_t s_unlisted = 0;             // free entries that are not on FreeList
s_HandleEntry* FreeList = nullptr;

s_HandleEntry* s_sparePool = nullptr;  // cleared blocks kept from a deleted table

std::atomic<int> s_failAfter{-1};

bool failInjected() {
  int n = s_failAfter.load();
  // With 2 stored, two calls return false while the value goes 2, 1, 0; the third finds 0, stores
  // -1 and returns true, so one request gives one failure. A failed exchange reloads n and the
  // loop tries again.
  while (n >= 0) {
    if (s_failAfter.compare_exchange_weak(n, n == 0 ? -1 : n - 1)) return n == 0;
  }
  return false;
}

s_HandleEntry** allocDirectory(size_t slots) {
  if (failInjected()) return nullptr;
  return static_cast<s_HandleEntry**>(std::calloc(slots, sizeof(s_HandleEntry*)));
}

s_HandleEntry* allocBlock() {
  if (failInjected()) return nullptr;
  if (s_sparePool) {
    s_HandleEntry* block = s_sparePool;
    // Spare blocks are chained through the object field of their first entry, which must be null
    // again before the block is used.
    s_sparePool = static_cast<s_HandleEntry*>(block[0].object.load(std::memory_order_relaxed));
    block[0].object.store(nullptr, std::memory_order_relaxed);
    return block;
  }
  // Value-initialisation zeroes every field, the atomics included.
  return new (std::nothrow) s_HandleEntry[kBlockEntries]();
}

s_HandleEntry* entryOf(const void* handle) {
  return static_cast<s_HandleEntry*>(const_cast<void*>(handle));
}

// The use count is left alone, since callers that verified the entry earlier still have to take
// their own use off it.
void clearEntry(s_HandleEntry* e, int32_t inUse) {
  std::free(e->name);
  e->name = nullptr;
  e->tag.store(0, std::memory_order_relaxed);
  e->object.store(nullptr, std::memory_order_relaxed);
  e->inUse.store(inUse, std::memory_order_seq_cst);
}

void pushFree(s_HandleEntry* e) {
  e->object.store(FreeList, std::memory_order_relaxed);
  FreeList = e;
}

// Takes an entry for a new object; called with s_htcs held.
int takeEntry(s_HandleEntry** out) {
  *out = nullptr;
  if (!s_htbl) return KEM_ERR_NOT_INITIALIZED;
  if (FreeList) {
    s_HandleEntry* e = FreeList;
    FreeList = static_cast<s_HandleEntry*>(e->object.load(std::memory_order_relaxed));
    *out = e;
    return 0;
  }
  if (s_unlisted > 0) {
    size_t filledInLast = static_cast<size_t>(s_freshInLast);
    for (size_t b = 0; b < s_blocksInUse; ++b) {
      // Never-used entries of the last block also read as 0 in inUse. Without this limit the scan
      // could return one without advancing s_freshInLast, and the same entry would be handed out
      // twice.
      size_t limit = (b + 1 == s_blocksInUse) ? filledInLast : kBlockEntries;
      for (size_t i = 0; i < limit; ++i) {
        if (s_htbl[b][i].inUse.load(std::memory_order_relaxed) == 0) {
          --s_unlisted;
          *out = &s_htbl[b][i];
          return 0;
        }
      }
    }
    s_unlisted = 0;  // not reached while the count is kept right
  }
  if (s_blocksInUse > 0 && s_freshInLast < kBlockEntries) {
    *out = &s_htbl[s_blocksInUse - 1][s_freshInLast++];
    return 0;
  }
  // 256 slots of 64 entries hold 16384 handles; the next new block grows the directory to 320
  // slots. Only the array of block pointers moves, so handles already given out keep their
  // addresses.
  if (s_blocksInUse == SHTableSize) {
    size_t slots = SHTableSize + kSlotGrowth;
    s_HandleEntry** grown = allocDirectory(slots);
    if (!grown) return KEM_ERR_NO_MEMORY;
    std::memcpy(grown, s_htbl, SHTableSize * sizeof(s_HandleEntry*));
    std::free(s_htbl);
    s_htbl = grown;
    SHTableSize = slots;
  }
  s_HandleEntry* block = allocBlock();
  // On this failure a grown directory stays in place with its size recorded, so a later call needs
  // only the block.
  if (!block) return KEM_ERR_NO_MEMORY;
  s_htbl[s_blocksInUse++] = block;
  s_freshInLast = 1;
  *out = &block[0];
  return 0;
}

// inUse is written last: a reader that sees this 1 also sees the object and tag stored before it.
void fillEntry(s_HandleEntry* e, uint32_t tag, void* object, char* name) {
  e->name = name;
  e->object.store(object, std::memory_order_relaxed);
  e->tag.store(tag, std::memory_order_release);
  e->inUse.store(1, std::memory_order_seq_cst);
}

// Walks the live entries of a tag; the match of the last block holding one
// wins. Called with s_htcs held.
s_HandleEntry* findNamed(uint32_t tag, const char* name) {
  s_HandleEntry* found = nullptr;
  for (size_t b = 0; b < s_blocksInUse; ++b) {
    for (int i = 0; i < kBlockEntries; ++i) {
      s_HandleEntry* e = &s_htbl[b][i];
      if (e->inUse.load(std::memory_order_relaxed) == 1 &&
          e->tag.load(std::memory_order_relaxed) == tag && e->name &&
          std::strcmp(e->name, name) == 0) {
        found = e;
        break;
      }
    }
  }
  return found;
}

// The mutex is not recursive, so code holding it calls findNamed directly, not s_LookupName, which
// would lock again.
class TableLock {
 public:
  TableLock() { pthread_mutex_lock(&s_htcs); }
  ~TableLock() { pthread_mutex_unlock(&s_htcs); }
  TableLock(const TableLock&) = delete;
  TableLock& operator=(const TableLock&) = delete;
};

}  // namespace

// KEM_Startup raises the counter before it creates the table, so true here does not prove that
// s_htbl is set; code that needs the directory checks it under the mutex.
bool s_Started() { return __atomic_load_n(&KEM_InitCount, __ATOMIC_ACQUIRE) > 0; }

int s_InitHandleTable() {
  TableLock lock;
  if (s_htbl) return 0;
  s_htbl = allocDirectory(kInitialSlots);
  if (!s_htbl) return KEM_ERR_NO_MEMORY;
  SHTableSize = kInitialSlots;
  s_blocksInUse = 0;
  s_freshInLast = kBlockEntries;
  s_unlisted = 0;
  FreeList = nullptr;
  return 0;
}

void s_DeleteHandleTable() {
  TableLock lock;
  if (!s_htbl) return;
  for (size_t b = 0; b < s_blocksInUse; ++b) {
    s_HandleEntry* block = s_htbl[b];
    for (int i = 0; i < kBlockEntries; ++i) clearEntry(&block[i], 0);
    // Written after the clearing loop, which would otherwise wipe the link to the next spare
    // block.
    block[0].object.store(s_sparePool, std::memory_order_relaxed);
    s_sparePool = block;
  }
  std::free(s_htbl);
  s_htbl = nullptr;
  SHTableSize = 0;
  s_blocksInUse = 0;
  s_freshInLast = kBlockEntries;
  s_unlisted = 0;
  FreeList = nullptr;
}

int s_AllocHandle(uint32_t tag, void* object, void** handle) {
  return s_AllocNamedHandle(tag, object, nullptr, false, handle);
}

int s_AllocNamedHandle(uint32_t tag, void* object, const char* name, bool unique,
                       void** handle) {
  if (!handle) return KEM_ERR_INVALID_PARAM;
  *handle = nullptr;
  if (!s_Started()) return KEM_ERR_NOT_INITIALIZED;
  char* copy = nullptr;
  if (name) {
    copy = strdup(name);
    if (!copy) return KEM_ERR_NO_MEMORY;
  }
  TableLock lock;
  // Without unique, or without a name, duplicates are accepted. A null table falls through to
  // takeEntry, which reports KEM_ERR_NOT_INITIALIZED.
  if (name && unique && s_htbl && findNamed(tag, name)) {
    std::free(copy);
    return KEM_ERR_EXISTS;
  }
  s_HandleEntry* e = nullptr;
  int rc = takeEntry(&e);
  if (rc != 0) {
    std::free(copy);
    return rc;
  }
  fillEntry(e, tag, object, copy);
  *handle = e;
  return 0;
}

int s_UseHandle(const void* handle, uint32_t tag, void** object) {
  if (object) *object = nullptr;
  if (!handle || !s_Started()) return KEM_ERR_INVALID_HANDLE;
  s_HandleEntry* e = entryOf(handle);
  // Count the use before checking, so that a close that drains the entry
  // either sees this use or this check sees the close.
  e->useCount.fetch_add(1, std::memory_order_seq_cst);
  if (e->inUse.load(std::memory_order_seq_cst) != 1 ||
      e->tag.load(std::memory_order_acquire) != tag) {
    // A failed check takes its own use back, so the caller must not call s_ReleaseHandle after an
    // error.
    e->useCount.fetch_sub(1, std::memory_order_seq_cst);
    return KEM_ERR_INVALID_HANDLE;
  }
  if (object) *object = e->object.load(std::memory_order_acquire);
  return 0;
}

void s_ReleaseHandle(const void* handle) {
  if (handle) entryOf(handle)->useCount.fetch_sub(1, std::memory_order_seq_cst);
}

int s_CloseHandle(const void* handle, uint32_t tag, void** object, bool defer) {
  if (object) *object = nullptr;
  if (!handle || !s_Started()) return KEM_ERR_INVALID_HANDLE;
  s_HandleEntry* e = entryOf(handle);
  TableLock lock;
  // Saved first because clearEntry nulls the field; an entry whose object is null is refused as
  // invalid.
  void* obj = e->object.load(std::memory_order_relaxed);
  if (!s_htbl || e->inUse.load(std::memory_order_relaxed) != 1 ||
      e->tag.load(std::memory_order_relaxed) != tag || !obj) {
    return KEM_ERR_INVALID_HANDLE;
  }
  if (object) *object = obj;
  clearEntry(e, defer ? 2 : 0);
  if (!defer) pushFree(e);
  return 0;
}

void s_RetireHandle(const void* handle) {
  if (!handle) return;
  s_HandleEntry* e = entryOf(handle);
  while (e->useCount.load(std::memory_order_seq_cst) > 0) sched_yield();
  TableLock lock;
  // Deleting the table during the wait resets the entry to 0; returning here keeps an entry of a
  // spare block off the free list.
  if (e->inUse.load(std::memory_order_relaxed) != 2) return;
  e->inUse.store(0, std::memory_order_seq_cst);
  if (s_htbl) pushFree(e);
}

void s_CloseVerifiedHandle(const void* handle) {
  if (!handle) return;
  s_HandleEntry* e = entryOf(handle);
  TableLock lock;
  if (!s_htbl || e->inUse.load(std::memory_order_relaxed) != 1) return;
  clearEntry(e, 0);
  // The count makes takeEntry scan for this entry once the free list is empty.
  ++s_unlisted;
}

// Replaces any earlier name; a null name removes it. Uniqueness is not checked here.
int s_AllocName(const void* handle, const char* name) {
  if (!handle) return KEM_ERR_INVALID_HANDLE;
  char* copy = nullptr;
  if (name) {
    copy = strdup(name);
    if (!copy) return KEM_ERR_NO_MEMORY;
  }
  s_HandleEntry* e = entryOf(handle);
  TableLock lock;
  std::free(e->name);
  e->name = copy;
  return 0;
}

void* s_LookupName(uint32_t tag, const char* name) {
  if (!name) return nullptr;
  TableLock lock;
  if (!s_htbl) return nullptr;
  return findNamed(tag, name);
}

// The pointer is the entry's own copy, which renaming, closing or table deletion frees.
const char* s_GetName(const void* handle) {
  if (!handle) return nullptr;
  TableLock lock;
  return entryOf(handle)->name;
}

void s_SetVerifiedHandle(const void* handle, void* object) {
  if (handle) entryOf(handle)->object.store(object, std::memory_order_release);
}

size_t s_DirectorySlots() {
  TableLock lock;
  return SHTableSize;
}

size_t s_BlockCount() {
  TableLock lock;
  return s_blocksInUse;
}

int32_t s_UseCount(const void* handle) {
  return handle ? entryOf(handle)->useCount.load() : 0;
}

void s_FailTableAllocAfter(int n) { s_failAfter.store(n < 0 ? -1 : n); }

}  // namespace kem_internal
