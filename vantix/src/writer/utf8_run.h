// UTF-16 to UTF-8 sixteen units at a time, for the writers' escaping: runs of
// units that are written as their own UTF-8 form (no reference, no escape).
#ifndef VANTIX_SRC_WRITER_UTF8_RUN_H
#define VANTIX_SRC_WRITER_UTF8_RUN_H

#include <stddef.h>

namespace vantix_writer {

// Which ASCII units a run takes besides the printable ones other than
// & < > ]: tab and line feed in text; none in an attribute value; none and
// no double quote in a value in double quotes that escapes them.
enum RunMode { kRunText, kRunAttribute, kRunQuoted };

// Bytes a call may store at p beyond what it keeps.
constexpr size_t kRunSlack = 64;

// Whether this processor runs utf8Run (it needs SSSE3, SSE4.1 and POPCNT).
bool utf8RunAvailable();

// Encodes units of t[0, n), sixteen at a time, while each is an ASCII unit
// the mode takes, or at least 0x80 and not a high surrogate (its one- to
// three-byte form, as a single unit), or "&" or "<" (escaped), while eight
// units are left and while p has kRunSlack bytes of room before end.
// Returns the units encoded and moves p past their bytes; *blocked tells
// that it stopped at a unit it does not take (t[returned]), not for the end
// or for room. Only when utf8RunAvailable().
size_t utf8Run(const unsigned short* t, size_t n, RunMode mode, unsigned char*& p,
               const unsigned char* end, bool* blocked);

}  // namespace vantix_writer

#endif
