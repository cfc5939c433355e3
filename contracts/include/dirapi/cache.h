// The per-driver event cache and its records.
//
// The server keeps, for every running driver that has a subscriber, a cache
// file "<decimal driver entry id>.KVQ" in its data folder: the bytes of
// VANTIX_CACHE_HEADER, then event records one after the other. Cache
// positions count from the first record. Each change the server commits is
// written to every such cache as one transaction: a KT_START_XACTION
// record, one record per change, a KT_COMMIT_XACTION record.
//
// A record (KTIM_EVENT) is its 60-byte header followed by its texts and
// value inside VStructSize bytes; every offset counts from the record's
// start and every text and value starts on a 4-byte boundary. Texts are
// terminated 16-bit text. A value is a KTSOctetString followed by its bytes:
// texts (with their terminator), numbers and octet strings as their native
// data, other syntaxes in the server's serialised form. The values of the
// attribute "Private Key" are stored encrypted.
//
// The cache calls may be made from any thread; a file is locked by the
// server while one of them works on it (others get -162 meanwhile).
#ifndef DIRAPI_CACHE_H
#define DIRAPI_CACHE_H

#include "dirapi/types.h"

#ifdef __cplusplus
extern "C" {
#endif

// Record actions (VAction).
typedef enum KTEventAction {
  KT_START_XACTION = 1,            // a transaction starts
  KT_ABORT_XACTION = 2,            // it is abandoned
  KT_COMMIT_XACTION = 3,           // it is complete
  KT_ADD_OBJ = 4,                  // an entry was added
  KT_DEL_OBJ = 5,                  // an entry was removed
  KT_MOVE_OBJ = 6,                 // an entry moved away (old name)
  KT_MOVE_DEST_OBJ = 7,            // an entry moved here (new name)
  KT_RENAME_OBJ = 8,               // an entry was renamed (VDSNewObjName)
  KT_ADD_VALUE = 9,                // a value was added
  KT_DELETE_VALUE = 10,            // a value was removed
  KT_DRIVER_STATE_CHANGE = 11,     // a driver's state changed
  KT_PUBSUB_FILTER_CHANGE = 12,    // a publisher's or subscriber's filter changed
  KT_ADD_ASSOCIATION_VALUE = 13,   // an association value was added
  KT_DELETE_ASSOCIATION_VALUE = 14,  // an association value was removed
  KT_OVERFLOW_MARKER = 15,         // VAppObjState 1 overflow begins, 2 ends
  KT_RESYNC_ENTRY = 16,            // resynchronise the entry
  KT_MIGRATE_APP = 17,             // migrate from the application
  KT_REQUEST_RESYNC = 18           // the cache asks for a resynchronisation
} KTEventAction;

// The version of every record.
#define KT_EVENT_VERSION 257
// Smallest and largest record.
#define KT_EVENT_MIN_SIZE 60
#define KT_EVENT_MAX_SIZE 131072

// A value inside a record: its header and then its bytes.
typedef struct KTSOctetString {
  uint32_t structSize;     // bytes of header and value, rounded up to 4
  uint32_t length;         // bytes of the value
  uint32_t oData;          // offset of the bytes from this header's start (12)
} KTSOctetString;

struct KTIM_EVENT;
typedef struct KTIM_EVENT KTIM_EVENT;

// An event record header; every field is 32 bits in the machine's order.
struct KTIM_EVENT {
  uint32_t VStructSize;     // bytes of the whole record, 60 to 131072, a multiple of 4
  uint32_t VDSObjType;      // offset of the object's class name, 0 = none
  uint32_t VDSObjName;      // offset of the object's name (typeless slash), 0 = none
  uint32_t VAppObjID;       // offset of the application object id, 0 = none
  uint32_t VDSNewObjName;   // offset of the new name (rename, move), 0 = none
  uint32_t VAttrName;       // offset of the attribute name, 0 = none
  uint32_t VAttrValue;      // offset of the value (KTSOctetString), 0 = none
  uint32_t VEventVersion;   // KT_EVENT_VERSION
  uint32_t VAction;         // KTEventAction
  uint32_t VAppObjState;    // application object state; overflow: 1 begins, 2 ends
  uint32_t VClassID;        // the object's class id, DDS_NO_ID = unknown
  uint32_t VEntryID;        // the object's entry id
  uint32_t VEventTimeStamp; // server time of the change, seconds
  uint32_t VEventCounter;   // number of the change within the cache
  uint32_t VAttrSyntax;     // syntax of the value
#ifdef __cplusplus
  // A new record holding the given texts (each may be null) and a copy of
  // the value (its structSize bytes; null for none): VEventVersion 257,
  // VClassID DDS_NO_ID, every other number 0. Null when it would exceed
  // 131072 bytes or memory runs out. Released with destroy.
  static KTIM_EVENT* newEvent(const unicode* objType, const unicode* objName,
                              const unicode* appObjID, const unicode* newObjName,
                              const unicode* attrName, const KTSOctetString* attrValue);
  // Releases a record made by newEvent; null is ignored.
  static void destroy(KTIM_EVENT* event);
#endif
};

// The first bytes of a new cache file: "KVQ", the cache revision (byte 3),
// four zero bytes (the server may keep its own count there later; readers
// of the cache go through KTReadCacheBlock, never the raw file).
extern const unsigned char VANTIX_CACHE_HEADER[8];

// Reads the block at cache position `offset` of `cacheFile` (a file name in
// the data folder): 131072 bytes, or the rest when less remain, so a block
// read from a record's start holds that whole record. *buffer is a new
// block (free() it; null when *size is 0); *more is nonzero when the cache
// goes on beyond the block. 0 (also an empty block at the cache's end);
// -162 busy; -707 the file's revision differs (*more = the revision read);
// -734 no cache file, or an offset beyond the end; -610 a name that is not a
// plain file name; -632 the file cannot be read.
int KTReadCacheBlock(const unicode* cacheFile, uint32_t offset, uint32_t* size,
                     unsigned char** buffer, uint32_t* more);

// Appends `length` bytes to the file `fileName` in the data folder, making
// it (owner-only) when it is missing. `reserved1` and `reserved2` are not
// used. 0; -610 not a plain file name; -632 the write failed.
int KTWriteCacheBlock(const unicode* fileName, uint32_t length, const void* data,
                      uint32_t reserved1, uint32_t reserved2);

// Removes the first `consumed` bytes of records from the cache;
// `purgeAll` says the caller consumed all it read (records written since
// stay). 0; -162 busy; -734 no cache file; -641 more than the cache holds;
// -610; -632.
int KTPurgeCacheBlock(const unicode* cacheFile, uint32_t consumed, int purgeAll);

#ifdef __cplusplus
}  // extern "C"
static_assert(sizeof(KTIM_EVENT) == 60, "KTIM_EVENT is 60 bytes");
static_assert(offsetof(KTIM_EVENT, VEventVersion) == 28 && offsetof(KTIM_EVENT, VAction) == 32 &&
                  offsetof(KTIM_EVENT, VAttrSyntax) == 56,
              "KTIM_EVENT layout");
static_assert(sizeof(KTSOctetString) == 12, "KTSOctetString is 12 bytes");
#endif

#endif
