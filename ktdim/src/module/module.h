// The module's life cycle: module_init and module_exit (exported for the
// server's module manager), the module worker that owns the module's state
// between them, the driver multiplexer's start and the three directory event
// handlers.
//
// Threads: module_init and module_exit on the server's thread; the worker on
// one pool thread; the driver-state handler inline on the changing thread;
// the delete and rename handlers on work threads. KTIMThreadCount counts the
// worker (from module_init on), the handlers while they run and module_exit;
// module_exit returns once only it is left.
#ifndef KTDIM_MODULE_MODULE_H
#define KTDIM_MODULE_MODULE_H

#include <stdint.h>

#include "dirapi/events.h"
#include "platform/kem.h"

#ifdef __cplusplus
extern "C" {
#endif

// Starts the module: the loader mutex, the thread map, the system jars, the
// trace hooks, and the worker scheduled. 0, or the code of the mutex or of
// the scheduling (nothing is left behind then).
int module_init(KEM_ModHandle module);
// Stops the module and waits for every thread of it; returns 0.
int module_exit(void);

// The module worker (a work-item function).
void KTIMWorker(void);
// Finds the tree and the Driver Set, makes the module context and starts
// the drivers: 1, or 0 (the context is then gone).
int KTInitializeMux(void);
// Starts every driver of the Driver Set whose start option is 2; returns 1.
int KTInitializeKTDrivers(uint32_t driverSetID);

// Event handlers; each returns 0.
int DriverStateChangeHandler(uint32_t type, uint32_t size, const void* data, int priority);
int DeleteDriverEventHandler(uint32_t type, uint32_t size, const void* data, int priority);
int RenameDriverEventHandler(uint32_t type, uint32_t size, const void* data, int priority);

// The jars registered with the loader, in order, ended by null.
extern const char* const KTSystemJarList[];

// The trace hooks of the XML library.
void traceInitHook(int& level, void*& context);
void traceHook(const char* line, void* context);
void traceStopHook(void* context);

#ifdef __cplusplus
}  // extern "C"

namespace ktdim {
namespace module {

// How the module's start-up and idle loops sleep (KTSleep unless a test
// replaces it).
using Sleeper = void (*)(unsigned ms);
extern Sleeper sleepFor;

}  // namespace module
}  // namespace ktdim
#endif

#endif
