// What the module's life cycle calls of the driver workers and the Java
// side: starting one driver, handing a driver-state event to the driver
// list, and releasing the Java virtual machine at exit.
#ifndef KTDIM_MODULE_DRIVER_CALLS_H
#define KTDIM_MODULE_DRIVER_CALLS_H

#include "driver/forwarders.h"  // stopJVM
#include "driver/worker.h"      // KTInitializeDriver, EVLDriverStateChangeReport

#endif
