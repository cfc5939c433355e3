// What the module's life cycle calls of the driver workers and the Java
// side: starting one driver, handing a driver-state event to the driver
// list, and releasing the Java virtual machine at exit.
#ifndef KTDIM_MODULE_DRIVER_CALLS_H
#define KTDIM_MODULE_DRIVER_CALLS_H

#include <stdint.h>

#include "dirapi/events.h"

#ifdef __cplusplus
extern "C" {
#endif

// Creates the driver's list entry and schedules its worker (nothing once
// the exit flag is set).
void KTInitializeDriver(uint32_t entryID);
// Queues a driver-state event on its driver, or starts the driver; 0 or -150.
int EVLDriverStateChangeReport(const DSEEntryInfo* info);
// Releases the process's Java virtual machine.
int stopJVM(void);

#ifdef __cplusplus
}  // extern "C"
#endif

#endif
