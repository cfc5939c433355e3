// The helpers of vtxconfig: printing through the client library's
// formatter, case changes of local text, the state words, and a context
// connected to the default server and its release. Single-threaded, as the
// tool is.
#ifndef VTXCONFIG_DU_H
#define VTXCONFIG_DU_H

#include <cstdarg>
#include <cstddef>

// Formats with the client library's DSvsprintf (which knows "%E" for a
// directory error code) into an 8192-byte buffer, cut there, and prints
// it on standard output. Returns the bytes printed.
int DUprintf(const char* format, ...);
int DUvprintf(const char* format, va_list args);

// Converts src to wide characters (at most 257), changes the case of each
// with the system library's wide-character case mapping and converts it
// back into dst, which has room for `max` bytes with the terminator. 0, or
// -1 when a conversion fails or the text does not fit (dst is then left
// as it was). dst may be src.
int strtoupper(char* dst, size_t max, const char* src);
int strtolower(char* dst, size_t max, const char* src);

// The word of a driver state: 0 "STOPPED", 1 "STARTING", 2 "RUNNING",
// 3 "SHUTDOWN PENDING", any other "UNKNOWN". The text is in one static
// buffer, overwritten by the next call.
const char* DriverState(int state);

// A new context for the process, connected to the library's default
// address. 0 or the directory error code (no context is left then).
int DUCreateContext(int* context);
// Makes the address the context is connected to the default one, and frees
// the context. 0 or the directory error code of the free.
int DUFreeContext(int context);

#endif
