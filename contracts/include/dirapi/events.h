// Directory events: the records the server hands to event handlers and the
// registration of handlers.
//
// Events the server raises after a change has been committed:
// - DSE_RENAME_ENTRY (3): an entry got a new relative name; DSEEntryInfo.
// - DSE_ADD_VALUE (5): a value was added to an attribute; DSEValueInfo.
// - DSE_DELETE_ENTRY (108): an entry was removed; DSEEventData.
// - DSE_DRIVER_STATE_CHANGE (215): a driver's integration state changed, or
//   a value of a "Vantix-Publisher" or "Vantix-Subscriber" entry did;
//   DSEEntryInfo.
// The records and every text they point to live for the handler's call.
// Handlers of one event run in registration order.
#ifndef DIRAPI_EVENTS_H
#define DIRAPI_EVENTS_H

#include "dirapi/types.h"

#ifdef __cplusplus
extern "C" {
#endif

// Event types.
#define DSE_RENAME_ENTRY        3
#define DSE_ADD_VALUE           5
#define DSE_DELETE_ENTRY        108
#define DSE_DRIVER_STATE_CHANGE 215

// Handler priorities: inline runs the handler on the thread that made the
// change, after the change is committed and with no lock of the store held;
// work runs it on a work thread of its own.
#define DSE_PRIORITY_INLINE 0
#define DSE_PRIORITY_WORK   2

// An entry event (DSE_RENAME_ENTRY, DSE_DRIVER_STATE_CHANGE).
typedef struct DSEEntryInfo {
  uint32_t perpetratorID;  // entry id of who made the change (0: the server)
  uint32_t verb;           // the request that made the change
  uint32_t entryID;        // the entry
  uint32_t parentID;       // its parent
  uint32_t classID;        // its class id
  uint32_t flags;          // entry flags (0)
  DDSTIMESTAMP creationTime;  // when the entry was made
  const unicode* dn;       // its (old) name, typed, in the server's leading-dot form
  const unicode* newDN;    // rename: the new name in the same form; else null
  uint32_t connID;         // connection that made the change (0: the server)
  const void* data;        // nothing further: null
} DSEEntryInfo;

// A general event (DSE_DELETE_ENTRY).
typedef struct DSEEventData {
  uint32_t dstime;         // server time of the event, seconds
  uint32_t milliseconds;   // milliseconds within that second
  uint32_t curProcess;     // thread id of the change
  uint32_t connID;         // connection that made the change (0: the server)
  uint32_t verb;           // the request that made the change
  uint32_t perpetratorID;  // entry id of who made the change (0: the server)
  uint32_t d1;             // delete: the parent's entry id
  uint32_t d2;             // delete: the removed entry's id
  uint32_t d3;             // delete: its class id
  uint32_t d4;             // 0
  uint32_t dataType;       // DSE_DATA_TEXT: dataPtr is 16-bit text
  const void* dataPtr;     // delete: the typed relative name ("CN=name")
  const void* data;        // nothing further: null
} DSEEventData;

// dataType of a DSEEventData whose dataPtr is terminated 16-bit text.
#define DSE_DATA_TEXT 1

// A value event (DSE_ADD_VALUE); the value's bytes follow inline.
typedef struct DSEValueInfo {
  uint32_t perpetratorID;  // entry id of who made the change (0: the server)
  uint32_t verb;           // the request that made the change
  uint32_t entryID;        // the entry
  uint32_t attrID;         // the attribute's id
  uint32_t syntax;         // the value's syntax
  uint32_t classID;        // the entry's class id
  DDSTIMESTAMP timeStamp;  // the value's time stamp
  uint32_t size;           // bytes at data
  uint8_t data[1];         // the value's bytes: texts, numbers and octets as
                           // their native data; other syntaxes in the
                           // store's serialised form
} DSEValueInfo;

// An event handler: the event type, the size of the record in bytes, the
// record, the priority it was registered with; returns 0.
typedef int (*DSEHandler)(uint32_t type, uint32_t size, const void* data, int priority);

// Registers `handler` for events of `type` at `priority` on behalf of
// `module`; `reserved` is recorded and not used. A handler registered twice
// for one type and priority runs once. 0; -641 for an unknown priority.
int DDSRegisterForEvent(KEM_ModHandle module, int priority, uint32_t type, int reserved,
                        DSEHandler handler);

// Removes the registration; a call that is running finishes. 0; -641 when
// there is no such registration.
int DDSUnRegisterForEvent(int priority, uint32_t type, DSEHandler handler);

#ifdef __cplusplus
}  // extern "C"
static_assert(sizeof(DSEEntryInfo) == 64, "DSEEntryInfo size on x86_64");
static_assert(sizeof(DSEEventData) == 64, "DSEEventData size on x86_64");
static_assert(offsetof(DSEValueInfo, data) == 36, "DSEValueInfo keeps its bytes at 36");
#endif

#endif
