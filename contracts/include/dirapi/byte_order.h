// The client library's byte-order helpers: numbers written into and read
// from core-protocol requests and replies in a fixed byte order, lo-hi
// (least significant byte first) or hi-lo (most significant byte first).
// Pure functions of the bytes; p need not be aligned; any thread.
#ifndef DIRAPI_BYTE_ORDER_H
#define DIRAPI_BYTE_ORDER_H

#include "dirapi/types.h"

#ifdef __cplusplus
extern "C" {
#endif

// Writes value at p, least significant byte first.
void PutLoHi16(void* p, uint16_t value);
void PutLoHi32(void* p, uint32_t value);
// Writes value at p, most significant byte first.
void PutHiLo16(void* p, uint16_t value);
void PutHiLo32(void* p, uint32_t value);
// The value at p, least significant byte first.
uint16_t GetLoHi16(const void* p);
uint32_t GetLoHi32(const void* p);
// The value at p, most significant byte first.
uint16_t GetHiLo16(const void* p);
uint32_t GetHiLo32(const void* p);

#ifdef __cplusplus
}  // extern "C"
#endif

#endif
