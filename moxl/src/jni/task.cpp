// The task id, and the library's start and end.
#include "task.h"

#include <unistd.h>

extern "C" {
__attribute__((visibility("default"))) uint32_t uiModHandle = 0;
}

void moxel_init() {
  __atomic_store_n(&uiModHandle, static_cast<uint32_t>(getpid()), __ATOMIC_RELEASE);
}

uint32_t GetTaskID() { return __atomic_load_n(&uiModHandle, __ATOMIC_ACQUIRE); }

int32_t GetDSEpoch() { return 1; }

void jniInitLogging() {}

void jniTermLogging() {}
