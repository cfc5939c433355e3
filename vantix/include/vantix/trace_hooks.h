// The three process-wide trace hooks through which every trace object of the
// library hands out its finished lines, and the functions that install and
// fetch them. The library never writes trace output itself.
//
// Contract for a host that installs hooks (the remote loader writes its trace
// file, the engine module feeds the server's trace and the Java trace class):
// - TRACE_INIT_HOOK is called once when a trace object is created. It sets
//   the object's trace level (0 or below: the object traces nothing) and an
//   opaque context. It may keep the address of the level and change the level
//   later, until the stop hook is called for that context; a change made from
//   another thread must be an atomic store (__atomic_store_n(level, value,
//   __ATOMIC_RELAXED)), because the trace object reads it the same way.
// - TRACE_HOOK receives one finished 8-bit text and the context. A line ends
//   in a line feed; a traced document is one text of several lines. The text
//   is valid for the length of the call only.
// - TRACE_STOP_HOOK is called once when the trace object is destroyed; the
//   context and the level address are invalid afterwards.
// Hooks must not throw; anything they throw is caught and dropped.
//
// Thread-safety: the installed hooks are held in atomics and fetched as one
// consistent set, so installing and fetching may happen on any threads. A
// host installs its hooks before it creates trace objects and removes them
// (plat_setTraceHooks with nulls) only when no trace object can be created
// any more; trace objects keep the hooks they were created with.
#ifndef VANTIX_TRACE_HOOKS_H
#define VANTIX_TRACE_HOOKS_H

#pragma GCC visibility push(default)  // supported surface; the rest of libvantix is hidden

typedef void (*TRACE_INIT_HOOK)(int& level, void*& context);
typedef void (*TRACE_HOOK)(const char* line, void* context);
typedef void (*TRACE_STOP_HOOK)(void* context);

extern "C" {

// Stores the three hooks for the whole process, replacing earlier ones. They
// are used only while all three are set: installing a null one sends later
// trace objects to the fallback below.
void plat_setTraceHooks(TRACE_INIT_HOOK ih, TRACE_HOOK th, TRACE_STOP_HOOK sh);

// Gives the installed hooks when all three are set. Otherwise gives the
// engine module's exported "traceInitHook", "traceHook" and "traceStopHook",
// from <prefix>/qel-modules/libktdim.so (prefix /usr/lib unless the build
// says otherwise) or, when that cannot be loaded, from the process's global
// symbol scope, when all three are found (the module then stays loaded);
// else hooks that do nothing and set the level to 0. Every failure of that
// lookup goes to the system log at LOG_ERR. A null result pointer is skipped.
void plat_getTraceHooks(TRACE_INIT_HOOK* ih, TRACE_HOOK* th, TRACE_STOP_HOOK* sh);

}  // extern "C"

#pragma GCC visibility pop

#endif
