// Attribute values between the native records of dirapi/value.h and the
// byte form the store keeps (and cache records carry for the syntaxes that
// have records). Pure functions; any thread.
//
// Store form by syntax (numbers in the machine's order, "text" = a 32-bit
// unit count and the units, without terminator):
// - 1-5, 10, 20: the text's units, no count, no terminator.
// - 0, 9: the bytes. 21: nothing.
// - 7, 8, 22, 24, 27: 4 bytes. 19: seconds (4), replica (2), event (2).
// - 6, 18: count, then count texts. 11: text, bitCount, byteCount, bytes.
// - 12: type, length, bytes. 13: count, then count (size, bytes).
// - 14: type, text. 15: nameSpaceType, text, text. 16: text, type, number,
//   rootID (the referral is not kept). 17: privileges, text, text.
// - 23: remoteID, text. 25: level, interval, text. 26: amount, text.
#ifndef DIRSERVER_VALUES_H
#define DIRSERVER_VALUES_H

#include <cstddef>
#include <cstdint>

#include "dirapi/value.h"
#include "dirstore/store.h"

namespace dirserver {

// Longest text a value may hold, in units.
constexpr size_t kMaxValueTextUnits = 65535;

// The store form of a native value (syntax and data as in `value`).
// 0; -613 when the syntax is above 27, data is missing or a text is too long.
int valueToStore(const DDCVALUE& value, dirstore::Bytes* out);

// Lays the native form of a stored value out in `area` (`room` bytes,
// 8-byte aligned) and points *data at it; *size is what DDCVALUE.size says.
// A value whose bytes do not fit its syntax is handed out as syntax 0 (raw
// bytes): *handedSyntax says which. *used is the room it takes; false (and
// nothing written) when that is more than `room`.
bool valueToNative(uint32_t syntax, const dirstore::Bytes& bytes, uint8_t* area, size_t room,
                   const void** data, uint32_t* size, uint32_t* handedSyntax, size_t* used);
// Room valueToNative needs for the value.
size_t nativeSize(uint32_t syntax, const dirstore::Bytes& bytes);

// The bytes a cache record or an event carries for a value: the native
// data for texts (with the terminator), numbers and octet strings, the
// store form for the other syntaxes.
dirstore::Bytes valueForRecord(uint32_t syntax, const dirstore::Bytes& bytes);

}  // namespace dirserver

#endif
