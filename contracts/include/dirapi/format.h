// The server's formatter: printf conversions (flags, width, precision,
// "*", the length modifiers hh h l ll z j t, and d i u o x X c s p %) plus
// - "%U": terminated 16-bit text (const unicode*), written as UTF-8;
//   null prints "(null)", as "%s" does;
// - "%E": a directory error code (int), written in decimal;
// - colour marks "%<digits>C" and "%<digits>.<digits>C": write nothing;
// - "%1.1t": the server's time (TMTime) as UTC "YYYY-MM-DD hh:mm:ss".
// A colour mark without digits ("%C") and any other conversion are written
// as they stand. Pure; any thread.
#ifndef DIRAPI_FORMAT_H
#define DIRAPI_FORMAT_H

#include <stdarg.h>
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

// Formats into `buffer` of `size` bytes, always terminated when size > 0
// (what does not fit is cut). Returns the bytes written without the
// terminator.
int DSsprintf(size_t size, char* buffer, const char* format, ...);
// The same with a va_list (left for the caller to end).
int DSvsprintf(size_t size, char* buffer, const char* format, va_list args);

#ifdef __cplusplus
}  // extern "C"
#endif

#endif
