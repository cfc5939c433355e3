// The server's 16-bit text routines: those of platform/plat_ucsfunc.h
// (DSunilen and the rest, unis2locs, locs2unis) without the px_ functions,
// which the server leaves to the modules it hosts, and with conversions of
// its own between 16-bit text and the local code page that return 0 on
// success.
#ifndef DIRAPI_TEXT_H
#define DIRAPI_TEXT_H

#include "platform/plat_ucsfunc.h"

#ifdef __cplusplus
extern "C" {
#endif

// The replacement character UniToLocal writes for a character without a
// local form when it is passed as noMapChar.
#define DefaultLocalNoMap ((unicode)0x003F)

// (declared in platform/plat_ucsfunc.h) UniToLocal(codePage, country,
// noMapChar, escapeChar, uStr, maxSize, lStr): the 16-bit text uStr in the
// local code page into lStr of maxSize bytes with its terminator. A
// character without a local form becomes noMapChar, or fails when that is
// 0. 0; -638 no mapping; -649 does not fit (lStr then empty); -5997 null.

// The local-code-page text lStr as 16-bit text into uStr of maxSize bytes
// with its terminator (`codePage`, `country`, `noMapChar`, `escapeChar`
// are not used). 0; -638 an invalid sequence; -649 does not fit (uStr then
// empty); -5997 null.
int UniFromLocal(uint32 codePage, uint32 country, unicode noMapChar, unicode escapeChar,
                 const char* lStr, int maxSize, unicode* uStr);

#ifdef __cplusplus
}  // extern "C"
#endif

#endif
