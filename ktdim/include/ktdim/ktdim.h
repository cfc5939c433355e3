// What libktdim.so, the engine module of the directory server, exports: the
// module's process-wide globals and the three code-page routines the XML
// library binds to in the server process. Everything else of the module is
// internal; the server reaches it through module_init and module_exit.
//
// The globals are written by the module's life cycle and read everywhere in
// the module. KTIMThreadCount is changed only with atomic increments and
// decrements; exitIMService and KTIMWorkerRunning are single words written by
// one thread and polled by the others (read them with atomic loads).
#ifndef KTDIM_KTDIM_H
#define KTDIM_KTDIM_H

#include <stdint.h>

#include "dirapi/types.h"
#include "platform/kem.h"
#include "platform/plat_ucsfunc.h"

#ifdef __cplusplus
extern "C" {
#endif

// One started driver of the driver list; defined with the list itself.
struct KTDriverList;
typedef struct KTDriverList KTDriverList;

// The module's own handle, stored by module_init; null before.
extern KEM_ModHandle KTEModuleHandle;
// Exit flag: 0 while the module serves, 1 once module_exit has begun.
extern int exitIMService;
// -1 before the module worker has served, 1 while it serves, 0 after its
// teardown.
extern int KTIMWorkerRunning;
// Threads inside the module's long-running code.
extern int KTIMThreadCount;
// The module's directory context; -1 = none.
extern DDCContext KTIMContext;
// Entry id of the server's Driver Set; 0 until the multiplexer knows it.
extern uint32_t KTDriverSetID;
// The host server's tree name: at most 32 units and a terminator.
extern unicode KTTreeName[DDS_MAX_TREE_UNITS];
// The driver list's semaphore (null until the list is set up) and the list
// head (null when empty).
extern KEM_SemHandle KTDriverCritSec;
extern KTDriverList* driverList;

// The code-page routines libvantix takes from its host (declared in
// platform/plat_ucsfunc.h), here over the server's conversions:
// px_wcstombs(dst, src, n): src in the local code page into dst, which holds
//   n + 1 bytes; characters without a local form become "?"; the length of
//   dst, or -1 when it does not fit or fails.
// px_mbstowcs(dst, src, n): src as 16-bit text into dst, which holds n + 1
//   units; DSunilen(dst), or -1 for an invalid sequence or when it does not
//   fit.
// px_wcsncpy(dst, src, n): the units of src up to its terminator or n units,
//   the rest of the n units zero; not terminated when src has n or more
//   units. Returns dst + n (dst for n <= 0).

#ifdef __cplusplus
}  // extern "C"
#endif

#endif
