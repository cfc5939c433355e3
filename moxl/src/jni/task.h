// The bridge's only state: the task id it gives the client library, and
// the library's start and end.
#ifndef MOXL_JNI_TASK_H
#define MOXL_JNI_TASK_H

#include <cstdint>

extern "C" {
// The task id: 0 until moxel_init stores the process id. Exported.
extern uint32_t uiModHandle;
}

// Stores the process id as the task id.
void moxel_init();
// The task id.
uint32_t GetTaskID();
// The epoch of every context the bridge makes: 1.
int32_t GetDSEpoch();
// The bridge's logging start and end (nothing to do).
void jniInitLogging();
void jniTermLogging();

#endif
