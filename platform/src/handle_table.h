// Private to the platform layer: the process-wide handle table and the
// internals that one area of the layer needs from another.
//
// A handle is the address of an s_HandleEntry. Entries live in blocks of 64
// that stay at fixed addresses for the life of the process, so verification
// needs no lock: it reads the entry's atomics only. Allocation, closing,
// look-up by name and deletion take the table mutex, which is the innermost
// lock of the layer (an object's own lock or the module list's mutex may be
// held while it is taken, never the reverse).
#ifndef PLATFORM_SRC_HANDLE_TABLE_H
#define PLATFORM_SRC_HANDLE_TABLE_H

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "platform/kem.h"

namespace kem_internal {

struct s_HandleEntry {
  std::atomic<void*> object;        // the object; next free entry while listed free
  char* name;                       // heap copy of the object's name, or null
  std::atomic<int32_t> inUse;       // 1 allocated, 0 free, 2 closed and draining
  std::atomic<uint32_t> tag;        // type tag, 0 when not allocated
  std::atomic<int32_t> useCount;    // verified uses in progress
};

constexpr int kBlockEntries = 64;
constexpr size_t kInitialSlots = 256;
constexpr size_t kSlotGrowth = 64;

// True between the first start-up and the last clean-up.
bool s_Started();

int s_InitHandleTable();
void s_DeleteHandleTable();
// Takes a free entry and gives its address in *handle (null on failure):
// -5999 out of memory, -5989 layer not started.
int s_AllocHandle(uint32_t tag, void* object, void** handle);
// As s_AllocHandle, and stores a copy of `name`; with `unique` set, -5992
// when a live entry with the same tag already carries the name. The look-up
// and the allocation are one step under the table mutex.
int s_AllocNamedHandle(uint32_t tag, void* object, const char* name, bool unique,
                       void** handle);
// Verifies started, in use and tag; counts a use and gives the object.
// -5996 otherwise. Every successful use is ended by s_ReleaseHandle.
int s_UseHandle(const void* handle, uint32_t tag, void** object);
void s_ReleaseHandle(const void* handle);
// Verifies as s_UseHandle, gives the object, frees the name and clears the
// entry. Without `defer` the entry goes on the free list at once; with it the
// entry stays out of reach (verification fails, allocation skips it) until
// s_RetireHandle, which the caller must call after its own clean-up.
int s_CloseHandle(const void* handle, uint32_t tag, void** object, bool defer = false);
// Waits, yielding, until no verified use of the entry is in progress, then
// puts it on the free list.
void s_RetireHandle(const void* handle);
// Frees the name and clears the entry without verifying it; the entry becomes
// free for the allocation scan (it is not put on the free list).
void s_CloseVerifiedHandle(const void* handle);
int s_AllocName(const void* handle, const char* name);
// A live entry with that tag and exactly that name, or null.
void* s_LookupName(uint32_t tag, const char* name);
// The entry's name (not verified), or null.
const char* s_GetName(const void* handle);
void s_SetVerifiedHandle(const void* handle, void* object);

// Introspection and fault injection for tests.
size_t s_DirectorySlots();
size_t s_BlockCount();
int32_t s_UseCount(const void* handle);
// After `n` more successful allocations of table memory, the next one fails
// (once); -1 switches it off.
void s_FailTableAllocAfter(int n);

// Other areas of the layer.
void s_ModInit();
int s_EventWaiters(KEM_EventHandle event);

}  // namespace kem_internal

#endif
