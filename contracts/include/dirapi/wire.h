// Referral blobs and the wire routines that read and write them.
//
// A referral lists the network addresses of a server in the directory's
// wire layout, offsets counted from the blob's start:
//   0        32-bit address count N
//   then N times, each starting at the next multiple of 4 from the start
//   (0 to 3 padding bytes first):
//   +0       32-bit address type
//   +4       32-bit address length L
//   +8       L address bytes
// The blob ends with the last address's bytes. The 32-bit wire integers are
// little-endian. Pure functions; any thread.
#ifndef DIRAPI_WIRE_H
#define DIRAPI_WIRE_H

#include "dirapi/types.h"

#ifdef __cplusplus
extern "C" {
#endif

// The size of a referral with no address: its count.
#define DDS_EMPTY_REFERRAL_SIZE 4

// Reads the wire integer at *cursor and moves the cursor past it. 0; -649
// when fewer than 4 bytes lie before `limit` (nothing read or moved).
int WNGetInt32(const uint8_t** cursor, const uint8_t* limit, uint32_t* value);
// Writes a wire integer at *cursor and moves past it. 0; -649 as above.
int WNPutInt32(uint8_t** cursor, const uint8_t* limit, uint32_t value);
// Moves *cursor to the next multiple of 4 from `base`. 0; -649 when that is
// beyond `limit` (not moved).
int WNGetAlign32(const uint8_t** cursor, const uint8_t* limit, const uint8_t* base);
// The same for writing; the bytes passed over are set to 0.
int WNPutAlign32(uint8_t** cursor, const uint8_t* limit, const uint8_t* base);
// Reads a length-prefixed item: the wire integer L, then L bytes; *length
// is L, *data points at the bytes, the cursor moves past them. 0; -649 when
// the length or the bytes run past `limit` (not moved).
int WGetData(const uint8_t** cursor, const uint8_t* limit, uint32_t* length, const uint8_t** data);
// The size in bytes of a referral, from its start to the end of its last
// address's bytes (4 with no address). The blob is read as it says: its
// count and lengths are trusted.
uint32_t SizeOfReferral(const void* referral);

#ifdef __cplusplus
}  // extern "C"
#endif

#endif
