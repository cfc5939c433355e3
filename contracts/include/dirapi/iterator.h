// The directory client's iterator (DDCIteratorToCB): a positionable,
// sortable view of the entries that match a search filter, driven step by
// step with sub-verbs. The caller owns the iterator record and what it
// points to; the library fills the fields it reports and calls back on the
// caller's thread before DDCIteratorToCB returns.
#ifndef DIRAPI_ITERATOR_H
#define DIRAPI_ITERATOR_H

#include "dirapi/client.h"
#include "dirapi/types.h"

#ifdef __cplusplus
extern "C" {
#endif

struct DDCSearchFilter;

// A sort key: the attribute name is sent only when the tag is 0. An array
// of them ends with a record whose tag and name are both empty.
typedef struct DDCIndex {
  uint32_t uTag;         // attribute tag, 0 = by name
  const unicode* pAttr;  // attribute name (tag 0)
} DDCIndex;

// The iterator record.
typedef struct DDCIter {
  void* pBuffer;                   // the library's
  void* pBufferPos;                // the library's
  int32_t iAllocNumber;            // the library's
  uint32_t phIterator;             // the library's iterator handle
  DDCContext context;              // the context the iterator reads through
  uint32_t phOtherIter;            // set position from: the other's handle
  uint32_t TimeLimit;              // milliseconds
  uint32_t MaxEntries;             // count: at most this many
  uint32_t MovePosition;           // count: from where
  uint32_t NumToGet;               // read: entries; type down: attribute type
  uint32_t uPosition;              // set position: the position
  struct DDCSearchFilter* pFilter; // the entries iterated
  int32_t sNumberToSkip;           // skip: entries (negative: backward)
  unicode* pAttrString;            // type down: attribute name
  unicode* pTypeDown;              // type down: the typed value
  uint32_t uNumIndexAttrs;         // sort keys in pIndexAttrs
  DDCIndex* pIndexAttrs;           // the sort index
  uint32_t uSubVerb;               // the step reported
  int32_t err;                     // the step's error, 0 = none
  uint32_t phIterCopy;             // copy: the new iterator's handle
  int32_t iCounted;                // count: the entries counted
  int32_t iNumSkipped;             // skip: the entries skipped
  uint32_t uIteratorPos;           // the library's
  uint32_t uPositionable;          // positionable?: low byte
  uint32_t uIterIndex;             // the library's
  uint32_t flBool;                 // at first? / at end?: low byte
} DDCIter;

// Steps of DDCIteratorToCB.
#define DDC_ITER_COPY          2
#define DDC_ITER_COUNT         3
#define DDC_ITER_CREATE        4
#define DDC_ITER_READ_CURRENT  5
#define DDC_ITER_DESTROY       6
#define DDC_ITER_DELIVER       7   // the results of the step before, through the callbacks
#define DDC_ITER_READ_ONE      8
#define DDC_ITER_GET_POSITION  9
#define DDC_ITER_READ_BACK     10
#define DDC_ITER_READ_FORWARD  11
#define DDC_ITER_READ_BACKWARD 12
#define DDC_ITER_SET_POSITION  13
#define DDC_ITER_SET_POSITION_FROM 14
#define DDC_ITER_SET_INDEX     15
#define DDC_ITER_CREATE_DONE   16
#define DDC_ITER_SKIP          17
#define DDC_ITER_TYPE_DOWN     18
#define DDC_ITER_AT_FIRST      19
#define DDC_ITER_AT_END        20
#define DDC_ITER_POSITIONABLE  22

// Called when a step reports, with the iterator record and the caller's data.
typedef int (*DDCIterCB)(DDCIter* iterator, void* clientData);

// Runs one step. The entry-information and value callbacks (may be null)
// receive the entries a delivery step hands out. 0 or a code.
int DDCIteratorToCB(uint32_t subVerb, DDCIter* iterator, uint32_t bufferSize, DDCIterCB iteratorCB,
                    DDCEntryInfoCB entryInfoCB, DDCReadCB readCB, void* clientData);

#ifdef __cplusplus
}  // extern "C"
static_assert(sizeof(DDCIndex) == 16, "DDCIndex size on x86_64");
static_assert(sizeof(DDCIter) == 144, "DDCIter size on x86_64");
#endif

#endif
