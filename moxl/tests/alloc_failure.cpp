// The wrapped malloc and calloc of alloc_failure.h.
#include "alloc_failure.h"

#include <cstddef>

extern "C" {
void* __real_malloc(size_t size);
void* __real_calloc(size_t count, size_t size);
void __real_free(void* p);
}

namespace {

thread_local int t_countdown = 0;   // allocations until one fails; 0: none armed
thread_local bool t_all = false;    // every one after it fails as well
thread_local int t_failed = 0;
thread_local long t_live = 0;       // blocks allocated and not freed

void* counted(void* p) {
  if (p != nullptr) ++t_live;
  return p;
}

bool failNow() {
  if (t_countdown == 0) return false;
  if (t_countdown == 1) {
    if (!t_all) t_countdown = 0;
    ++t_failed;
    return true;
  }
  --t_countdown;
  return false;
}

}  // namespace

extern "C" {
void* __wrap_malloc(size_t size) { return failNow() ? nullptr : counted(__real_malloc(size)); }
void* __wrap_calloc(size_t count, size_t size) { return failNow() ? nullptr : counted(__real_calloc(count, size)); }
void __wrap_free(void* p) {
  if (p != nullptr) --t_live;
  __real_free(p);
}
}

namespace moxltest {

FailAllocation::FailAllocation(int n, bool all) {
  t_countdown = n;
  t_all = all;
  t_failed = 0;
}

FailAllocation::~FailAllocation() {
  t_countdown = 0;
  t_all = false;
}

int FailAllocation::failed() const { return t_failed; }

long liveAllocations() { return t_live; }

}  // namespace moxltest
