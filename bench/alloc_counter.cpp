// malloc interposer: see alloc_counter.h. glibc exports its allocator under
// __libc_* names, which is where every call is forwarded.
#include "alloc_counter.h"

#include <errno.h>
#include <malloc.h>
#include <stdint.h>
#include <string.h>

extern "C" {
void* __libc_malloc(size_t);
void __libc_free(void*);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
}

namespace {

bool counting = false;
size_t allocations = 0;
long long liveBytes = 0;
long long peakBytes = 0;

// malloc_usable_size gives the block's real capacity, which may exceed the request, so the totals
// are in usable bytes. noteFree uses the same measure, so a counted block cancels out exactly when
// freed.
inline void noteAlloc(void* p) {
  if (!counting || !p) return;
  ++allocations;
  liveBytes += static_cast<long long>(malloc_usable_size(p));
  if (liveBytes > peakBytes) peakBytes = liveBytes;
}

inline void noteFree(void* p) {
  if (!counting || !p) return;
  liveBytes -= static_cast<long long>(malloc_usable_size(p));
}

}  // namespace

namespace bench {

void startCounting() {
  allocations = 0;
  liveBytes = 0;
  peakBytes = 0;
  counting = true;
}

AllocStats stopCounting() {
  counting = false;
  return AllocStats{allocations, peakBytes};
}

}  // namespace bench

extern "C" {

void* malloc(size_t n) {
  void* p = __libc_malloc(n);
  noteAlloc(p);
  return p;
}

void free(void* p) {
  // Must come before the release, since the block's size can't be read once it has been freed.
  noteFree(p);
  __libc_free(p);
}

void* calloc(size_t n, size_t size) {
  void* p = __libc_calloc(n, size);
  noteAlloc(p);
  return p;
}

void* realloc(void* old, size_t n) {
  // The old size is taken off first because the block may be gone after the call. Growing 24
  // usable bytes to 40 gives -24 then +40, a net 16 and one more allocation. With n zero, glibc
  // frees the block and returns null, so nothing is added back.
  noteFree(old);
  void* p = __libc_realloc(old, n);
  if (p) {
    noteAlloc(p);
  } else if (old && n) {
    // Failed: the old block is still live.
    if (counting) liveBytes += static_cast<long long>(malloc_usable_size(old));
  }
  return p;
}

void* memalign(size_t alignment, size_t n) {
  void* p = __libc_memalign(alignment, n);
  noteAlloc(p);
  return p;
}

void* aligned_alloc(size_t alignment, size_t n) { return memalign(alignment, n); }

int posix_memalign(void** out, size_t alignment, size_t n) {
  // A power of two shares no bit with its predecessor: 32 & 31 is 0, while 24 & 23 is 16 and is
  // refused.
  if (alignment < sizeof(void*) || (alignment & (alignment - 1)) != 0) return EINVAL;
  void* p = memalign(alignment, n);
  if (!p && n) return ENOMEM;
  *out = p;
  return 0;
}

void* valloc(size_t n) { return memalign(4096, n); }

// Rounds up to whole 4096-byte pages: 5000 becomes 8192, and 4096 stays as it is.
void* pvalloc(size_t n) { return memalign(4096, (n + 4095) & ~static_cast<size_t>(4095)); }

}  // extern "C"
