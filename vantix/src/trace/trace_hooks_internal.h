// Internals of the trace hooks, for the trace objects and the tests: the
// fallback lookup with an explicit module path, the module path the library
// was built with, and the sink that the lookup's failures are logged to.
// Internal: nothing here is exported from the shared library.
#ifndef VANTIX_SRC_TRACE_TRACE_HOOKS_INTERNAL_H
#define VANTIX_SRC_TRACE_TRACE_HOOKS_INTERNAL_H

#include <cstddef>

#include "vantix/trace_hooks.h"

namespace vantix {
namespace trace_detail {

// Size of the buffer the module path is built in.
constexpr std::size_t kModulePathSize = 4096;

// Builds prefix + "/qel-modules/" + "libktdim.so" into buffer (size bytes).
// Returns false, with an empty buffer, when the path does not fit.
bool buildModulePath(const char* prefix, char* buffer, std::size_t size);

// The engine module's installed path, from the prefix the library was built
// with. Valid for the life of the process.
const char* modulePath();

// The fallback lookup, opening the module at path (null: the global symbol
// scope only). Sets the three results (null pointers skipped) to the
// module's hooks when all three are found, else to the do-nothing hooks.
// Returns true when the module's hooks were taken.
bool resolveTraceHooks(const char* path, TRACE_INIT_HOOK* ih, TRACE_HOOK* th, TRACE_STOP_HOOK* sh);

// Where the lookup's failure messages go: priority (LOG_ERR) and the
// finished text. The default writes to the system log.
typedef void (*LogSink)(int priority, const char* message);

// Replaces the sink (null restores the system log); returns the previous one.
LogSink setLogSink(LogSink sink);

// True for the built-in hooks that do nothing.
bool isBogusInitHook(TRACE_INIT_HOOK ih);
bool isBogusTraceHook(TRACE_HOOK th);
bool isBogusStopHook(TRACE_STOP_HOOK sh);

}  // namespace trace_detail
}  // namespace vantix

#endif
