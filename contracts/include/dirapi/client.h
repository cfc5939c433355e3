// Directory client calls (DDC): contexts, reads, lists and changes of
// entries, and the integration-driver calls of the engine module.
//
// A context carries flags, a base name with its delimiter set, a current
// entry on which later calls act, and the state of one list and one read
// iteration. A list or read goes on over the same context from call to call
// until a call yields nothing; setting another current entry starts afresh.
// One context is used by one thread at a time; different contexts may be
// used at once from any threads.
#ifndef DIRAPI_CLIENT_H
#define DIRAPI_CLIENT_H

#include "dirapi/filters.h"
#include "dirapi/types.h"
#include "dirapi/value.h"

#ifdef __cplusplus
extern "C" {
#endif

// A driver's integration state, by name.
typedef struct DDCIntegrationDriverState {
  uint32_t driverState;               // 0 stopped, 1 starting, 2 running,
                                      // 3 stopping, 11 schema request
  unicode dnDriver[DDS_MAX_DN_UNITS]; // the driver's name (absolute, or
                                      // relative to the context's base)
} DDCIntegrationDriverState;

// Context flags.
#define DDC_FLAG_TYPELESS 0x4u  // names handed out are typeless

// Callback of DDCReadToCB: the context, one value, the caller's data;
// nonzero ends the read and is returned by it.
typedef int (*DDCReadCB)(DDCContext context, const DDCVALUE* value, void* clientData);
// Callback of DDCListToCB: the context, one entry-information record, the
// caller's data; nonzero ends the list and is returned by it.
typedef int (*DDCEntryInfoCB)(DDCContext context, const void* entryInfo, void* clientData);

// New context for `owner` (a module handle, or a task id cast to one; only
// kept). Base: the tree root; no current entry. 0; -150.
int DDCCreateContext(KEM_ModHandle owner, DDCContext* context);
// A new context with the flags, base and current entry of `source` and no
// iteration. 0; -303.
int DDCDuplicateContext(DDCContext source, DDCContext* context);
// Frees a context. 0; -303.
int DDCFreeContext(DDCContext context);
// Sets the bits of setFlags, then clears those of clearFlags. 0; -303.
int DDCSetContextFlags(DDCContext context, uint32_t setFlags, uint32_t clearFlags);
// The context's flags, or -303.
int DDCContextFlags(DDCContext context);
// Sets the base name (absolute; see dirapi/names.h) with its delimiter set
// (null: TypelessSlashDelims). 0; -303; -601 no such entry; -610 bad name.
int DDCSetContextBaseDN(DDCContext context, const unicode* baseDN, const unicode* delims);
// Makes the context local to the server: `connID` and `taskID` are kept. 0; -303.
int DDCSetContextLocal(DDCContext context, uint32_t connID, uint32_t taskID);
// Makes `entryID` the current entry and ends the iterations. 0; -303; -601.
int DDCSetContextEntryID(DDCContext context, DDSID entryID);
// The current entry's id, DDS_NO_ID when there is none or the context is bad.
DDSID DDCContextEntryID(DDCContext context);
// The state of an iteration: `verb` DDC_VERB_LIST or DDC_VERB_READ;
// *iterationHandle the position of the next item (DDS_NO_ID when none is
// running), *iterationData the items delivered. 0; -303; -641 other verbs.
int DDCGetContextIterationInfo(DDCContext context, uint32_t verb, uint32_t* iterationHandle,
                               uint32_t* iterationData);
// Sets an iteration's position (DDS_NO_ID ends it). 0; -303; -641.
int DDCSetContextIterationInfo(DDCContext context, uint32_t verb, uint32_t iterationHandle,
                               uint32_t iterationData);
// Iteration verbs.
#define DDC_VERB_READ 3
#define DDC_VERB_LIST 50

// Lists the current entry's subordinates that pass `filter` (null: all),
// in id order, as entry-information records of `fields` (dirapi/filters.h)
// into `buffer` (`bufferSize` bytes): as many as fit; *count says how many.
// Goes on from call to call; a call that yields 0 ends the list. 0; -303;
// -601 no current entry; -649 when not even one record fits.
int DDCListToBuffer(DDCContext context, const DDCListFilter* filter, uint32_t fields,
                    uint32_t bufferSize, void* buffer, uint32_t* count);
// The same, every entry at once, each through `callback` on the caller's
// thread before the call returns.
int DDCListToCB(DDCContext context, const DDCListFilter* filter, uint32_t fields,
                DDCEntryInfoCB callback, void* clientData);
// The current entry's own entry-information record of `fields` into
// `buffer` (`bufferSize` bytes). 0; -303; -601; -649.
int DDCGetEntryInfo(DDCContext context, uint32_t fields, uint32_t bufferSize, void* buffer);

// Reads the current entry's values that pass `filter` (null: all), in
// attribute then stamp order, into `buffer`: *count DDCVALUE records from
// its start, followed by the names and data they point to. At most
// min(replySize, bufferSize) bytes are used. infoType DDC_INFO_* (with
// DDC_INFO_COUNT nothing is written and *count is the number of values
// left). Goes on from call to call; a call that yields 0 ends the read.
// 0; -303; -601; -603 when a named attribute has no value (first call
// only); -641 unknown infoType; -649 when not even one value fits.
int DDCReadToBuffer(DDCContext context, const DDCReadFilter* filter, uint32_t infoType,
                    uint32_t replySize, uint32_t bufferSize, void* buffer, uint32_t* count);
// The same, every value at once, each through `callback` on the caller's
// thread; `bufferSize` bounds one value (-649 for a larger one).
int DDCReadToCB(DDCContext context, const DDCReadFilter* filter, uint32_t infoType,
                uint32_t bufferSize, DDCReadCB callback, void* clientData);
// Applies `count` changes (DDC_OP_*) to the current entry in one
// transaction: all or none. 0; -303; -601; -602; -603 (clearing an
// attribute without values); -613; -614; -641 unknown operation.
int DDCModifyEntry(DDCContext context, uint32_t count, const DDCVALUE* changes);
// Authenticates the context's connection. 0; -303.
int DDCAuthenticateConnection(DDCContext context);

// The server's Driver Set, relative to the tree, typeless root first
// ("org\set"), into `name` (DDS_MAX_DN_UNITS units). 0; -303; -601 none set.
int DDCGetIntegrationDriverSet(DDCContext context, unicode* name);
// The integration state of the driver `state->dnDriver` into
// state->driverState (0 when never set). 0; -303; -601; -610.
int DDCGetIntegrationDriverState(DDCContext context, DDCIntegrationDriverState* state);
// Sets the integration state of the driver `state->dnDriver`; a change
// raises DSE_DRIVER_STATE_CHANGE. 0; -303; -601; -610.
int DDCSetIntegrationDriverState(DDCContext context, const DDCIntegrationDriverState* state);
// Records the time up to which the subscriber `subscriberID` has processed
// its events. 0; -303; -601.
int DDCUpdateDriverTimestamp(DDCContext context, DDSID subscriberID, uint32_t seconds);
// Asks for a resynchronisation of the driver `driverDN` (`flags` kept).
// 0; -303; -601; -610.
int DDCReSyncDriver(DDCContext context, uint32_t flags, const unicode* driverDN);

#ifdef __cplusplus
}  // extern "C"
static_assert(sizeof(DDCIntegrationDriverState) == 520, "DDCIntegrationDriverState size");
#endif

#endif
