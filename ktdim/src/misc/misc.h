// Directory helpers of the module: names, and the few directory values it
// reads and writes (driver start options and states, the Driver Set, the Java
// debug port, single attribute values, resynchronisation requests).
//
// The helpers that take an entry id work on a duplicate of the module
// context KTIMContext with that entry current, and free it again; those that
// take a context act on its current entry. Every helper may run on any
// thread (a context is used by one thread at a time). Results are 0 or a
// directory error code unless stated otherwise.
#ifndef KTDIM_MISC_MISC_H
#define KTDIM_MISC_MISC_H

#include <stddef.h>
#include <stdint.h>

#include "dirapi/types.h"

#ifdef __cplusplus
extern "C" {
#endif

// Units MISCitou writes at most, with the terminator.
#define MISC_ITOU_UNITS 11
// Largest value the read helpers copy, in bytes (their read buffer).
#define MISC_READ_BUFFER 4096

// The decimal digits of `value` as terminated 16-bit text into `string`,
// which holds MISC_ITOU_UNITS units.
void MISCitou(unsigned value, unicode* string);

// "\" + KTTreeName + "\" + relDN into `fullSlashName`, which holds
// `capacity` units: 0; -649 when it does not fit (fullSlashName then empty);
// -1422 for a null argument.
int KTMakeFullSlashName(const unicode* relDN, unicode* fullSlashName, size_t capacity);

// The single subordinate of class `objectType` below the context's current
// entry: 0 with *entryID set; -601 none; -611 more than one; or the list
// error (traced and logged).
int MISCReadObjectFromContainer(DDCContext context, const unicode* objectType, uint32_t* entryID);

// Reads the first value of `attrName` of the context's current entry and
// copies it into `attrValue` (`capacity` bytes) by `attrType`:
//   SYN_CI_STRING (3): terminated 16-bit text;
//   SYN_BOOLEAN, SYN_INTEGER (7, 8): 4 bytes;
//   SYN_OCTET_STRING (9): a 32-bit length, then the bytes;
//   SYN_TIMESTAMP (19): the 8-byte time stamp;
//   other types: read, nothing copied.
// The read goes on over the context until it yields nothing. -603 when the
// entry has no such attribute (not traced); another read failure is traced
// and returned; -649 when the value does not fit `capacity`, -613 when its
// size does not fit the type (nothing written in either case); -1422 for a
// null name.
int MISCReadAttrFromCurrentObject(DDCContext context, const unicode* attrName, uint32_t attrType,
                                  void* attrValue, size_t capacity);
// The same on the entry `driverID`.
int MISCReadAttrFromObject(uint32_t driverID, const unicode* attrName, uint32_t attrType,
                           void* attrValue, size_t capacity);

// One change (DDC_OP_*) of `attrName` with syntax `attrType` and the native
// data `attrValue` of `attrSize` bytes on the context's current entry.
int MISCWriteAttrToCurrentObject(DDCContext context, const unicode* attrName, uint32_t operation,
                                 uint32_t attrType, uint32_t attrSize, const void* attrValue);
// The same on the entry `driverID`.
int MISCWriteAttrToObject(uint32_t driverID, const unicode* attrName, uint32_t operation,
                          uint32_t attrType, uint32_t attrSize, const void* attrValue);

// The driver's "Vantix-DriverStartOption" as an integer.
int MISCGetDriverStartOption(uint32_t driverID, uint32_t* startOption);
// The driver's integration state: 1 when read, 0 when not (*curState 0;
// traced and logged).
int MISCGetDriverState(uint32_t driverID, uint32_t* curState);
// Sets the driver's integration state: 1 when written, 0 when not (traced
// and logged).
int MISCSetDriverState(uint32_t driverID, uint32_t newState);
// The same, returning 0 or the error of the write.
int MISCWriteDriverState(uint32_t driverID, uint32_t newState);
// The entry id of the server's Driver Set.
int MISCGetDriverSetID(uint32_t* driverSetID);
// Asks the directory to resynchronise the driver (traced; a failure logged).
int MISCResyncDriver(uint32_t driverID);
// The Driver Set's "Vantix-JavaDebugPort"; 0 when absent or unreadable.
int MISCGetJavaDebugPort(void);

#ifdef __cplusplus
}  // extern "C"
#endif

#endif
