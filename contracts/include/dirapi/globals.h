// Process globals that the server defines for the modules it hosts and the
// Java virtual machine loader library they use.
#ifndef DIRAPI_GLOBALS_H
#define DIRAPI_GLOBALS_H

#include "platform/kem.h"
#include "platform/plat_ucsfunc.h"  // Loadjvm and gjvmptr

#ifdef __cplusplus
extern "C" {
#endif

// The Java virtual machine loader's mutex ("ZOLT Mutex"); null until a
// module creates it.
extern KEM_MutexHandle jvmgate;
// (declared in platform/plat_ucsfunc.h) Loadjvm: nonzero when the host has
// loaded a machine by other means, initially 0; gjvmptr: that machine,
// initially null.

#ifdef __cplusplus
}  // extern "C"
#endif

#endif
