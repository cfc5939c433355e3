// The module's trace: every line goes to the server's trace; an error line
// (a format that begins with the colour mark "%12C") is also appended to the
// log file "VANTIX.LOG" in the server's data folder, as
// "[<server time>]: <text>\r\n". The server's formatter knows "%U" (16-bit
// text) and "%E" (a directory error code) besides the printf conversions.
// Any thread: the server serialises its trace and its file appends.
#ifndef KTDIM_TRACE_KT_TRACE_H
#define KTDIM_TRACE_KT_TRACE_H

#include <stdarg.h>

#include "dirapi/trace.h"

#ifdef __cplusplus
extern "C" {
#endif

// Longest text of a line in "VANTIX.LOG" before its line end; longer lines
// are cut.
#define KT_LOG_LINE_MAX 2045

// Traces one line of category `type` (DDS_TRACE_ENGINE, DDS_TRACE_MUX,
// DDS_TRACE_DEBUG). Returns the result of the log-file append for an error
// line, else 0.
int KTTrace(int type, const char* format, ...);
// The same with the arguments in a va_list, which is left for the caller to
// end.
int KTTraceV(int type, const char* format, va_list args);

#ifdef __cplusplus
}  // extern "C"
#endif

#endif
