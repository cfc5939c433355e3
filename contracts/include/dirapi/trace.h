// The server's trace. A line is formatted with the server's formatter
// (dirapi/format.h); a colour mark at its start ("%12C", "%3.4C") selects
// the line's colour and is not part of its text. The server serialises
// trace calls; any thread.
#ifndef DIRAPI_TRACE_H
#define DIRAPI_TRACE_H

#include <stdarg.h>

#ifdef __cplusplus
extern "C" {
#endif

// Trace categories the engine module uses.
#define DDS_TRACE_ENGINE    217  // ordinary lines
#define DDS_TRACE_MUX       33   // the driver multiplexer's start-up
#define DDS_TRACE_DEBUG     40   // debug lines

// Traces one line of `category`; returns 0.
int DDSTrace(int category, const char* format, ...);
// The same with the arguments in a va_list (left for the caller to end).
int DDSVTrace(int category, const char* format, va_list args);

#ifdef __cplusplus
}  // extern "C"
#endif

#endif
