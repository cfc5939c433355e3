// Readers of the result buffers that the server fills: numbers at any
// address and the pointer slots of entry-information records
// (dirapi/filters.h). Pure functions of the bytes; any thread.
#ifndef DIRAPI_BUFFER_H
#define DIRAPI_BUFFER_H

#include "dirapi/types.h"

#ifdef __cplusplus
extern "C" {
#endif

// The 32-bit value at p, in the machine's byte order; p need not be aligned.
uint32_t Get32(const void* p);
// The 16-bit value at p; p need not be aligned.
uint16_t Get16(const void* p);
// The pointer stored at p (a pointer slot of a result record).
void* GetPtr(const void* p);
// p rounded up to the alignment of a pointer slot (8 bytes).
const void* AlignPtr(const void* p);

// The record that DDCListToBuffer writes for DDC_EI_ENTRY_ID |
// DDC_EI_ENTRY_DN (the flags 0x2002): the entry id, then the name's pointer.
typedef struct DDCEntryIDAndDN {
  uint32_t entryID;        // the entry's id
  const unicode* entryDN;  // its typeless slash name, inside the buffer
} DDCEntryIDAndDN;

#ifdef __cplusplus
}  // extern "C"
static_assert(sizeof(DDCEntryIDAndDN) == 16, "entry id and name record is 16 bytes");
#endif

#endif
