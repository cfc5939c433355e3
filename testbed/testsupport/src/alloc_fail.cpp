// The counting allocators behind alloc_fail.h. They replace malloc, calloc,
// realloc and free of the whole process (glibc lets a program do so) and the
// ordinary operator new and delete forms, and forward to the allocator that
// would otherwise have served the call: a sanitizer's (its __interceptor_*
// entries, present only when a sanitizer runtime is loaded) or the C
// library's. The aligned operator new forms are left alone: they keep their
// own matching delete.
//
// The per-thread state is plain thread-local data of the program itself
// (no constructor, no destructor), so reading it never allocates.
#include "testsupport/alloc_fail.h"

#include <errno.h>
#include <stdlib.h>

#include <atomic>
#include <new>

extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* p, size_t size);
void __libc_free(void* p);
void* __interceptor_malloc(size_t size) __attribute__((weak));
void* __interceptor_calloc(size_t count, size_t size) __attribute__((weak));
void* __interceptor_realloc(void* p, size_t size) __attribute__((weak));
void __interceptor_free(void* p) __attribute__((weak));
}

namespace {

#define ALLOCFAIL_TLS __thread __attribute__((tls_model("initial-exec")))
ALLOCFAIL_TLS uint64_t failAt;  // number of the allocation that fails; 0: not armed
ALLOCFAIL_TLS uint64_t seen;    // allocations counted since arm
ALLOCFAIL_TLS bool injected;    // the failure happened
std::atomic<long> live{0};   // blocks handed out and not freed

bool failNow() {
  if (failAt == 0) return false;
  if (++seen != failAt) return false;
  injected = true;
  return true;
}

void* realMalloc(size_t size) {
  return __interceptor_malloc ? __interceptor_malloc(size) : __libc_malloc(size);
}
void* realCalloc(size_t count, size_t size) {
  return __interceptor_calloc ? __interceptor_calloc(count, size) : __libc_calloc(count, size);
}
void* realRealloc(void* p, size_t size) {
  return __interceptor_realloc ? __interceptor_realloc(p, size) : __libc_realloc(p, size);
}
void realFree(void* p) {
  if (__interceptor_free) {
    __interceptor_free(p);
  } else {
    __libc_free(p);
  }
}

void* countedMalloc(size_t size) {
  if (failNow()) {
    errno = ENOMEM;
    return nullptr;
  }
  void* p = realMalloc(size);
  if (p) live.fetch_add(1, std::memory_order_relaxed);
  return p;
}

void countedFree(void* p) {
  if (!p) return;
  live.fetch_sub(1, std::memory_order_relaxed);
  realFree(p);
}

void* newOrThrow(size_t size) {
  void* p = countedMalloc(size ? size : 1);
  if (!p) throw std::bad_alloc();
  return p;
}

}  // namespace

namespace testsupport {
namespace allocfail {

void arm(uint64_t n) {
  seen = 0;
  injected = false;
  failAt = n;
}

bool disarm() {
  failAt = 0;
  return injected;
}

uint64_t counted() { return seen; }

long liveBlocks() { return live.load(); }

}  // namespace allocfail
}  // namespace testsupport

extern "C" {

void* malloc(size_t size) { return countedMalloc(size); }

void free(void* p) { countedFree(p); }

void* calloc(size_t count, size_t size) {
  if (failNow()) {
    errno = ENOMEM;
    return nullptr;
  }
  void* p = realCalloc(count, size);
  if (p) live.fetch_add(1, std::memory_order_relaxed);
  return p;
}

void* realloc(void* p, size_t size) {
  if (!p) return countedMalloc(size);
  if (size == 0) {
    countedFree(p);
    return nullptr;
  }
  if (failNow()) {
    errno = ENOMEM;
    return nullptr;  // the old block stays the caller's
  }
  return realRealloc(p, size);
}

}  // extern "C"

void* operator new(size_t size) { return newOrThrow(size); }
void* operator new[](size_t size) { return newOrThrow(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept { return countedMalloc(size ? size : 1); }
void* operator new[](size_t size, const std::nothrow_t&) noexcept {
  return countedMalloc(size ? size : 1);
}
void operator delete(void* p) noexcept { countedFree(p); }
void operator delete[](void* p) noexcept { countedFree(p); }
void operator delete(void* p, size_t) noexcept { countedFree(p); }
void operator delete[](void* p, size_t) noexcept { countedFree(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { countedFree(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { countedFree(p); }
