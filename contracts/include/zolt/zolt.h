// libzolt, the directory installation's Java virtual machine loader: loads
// the one Java virtual machine of the process and hands it to the remote
// loader and the engine module. How it finds the machine and its jars is the
// installation's (the testbed's stand-in documents its own settings).
//
// Thread safety: every function may be called from any thread. Calls are
// serialised on the host's heavy mutex `jvmgate` (when the host defines it
// and exports the platform layer's mutex functions) and always on a lock of
// the library's own.
//
// Process globals the host may define (bound by name at load time, all
// optional): `jvmgate` (KEM_MutexHandle), the mutex above; `Loadjvm` (int)
// and `gjvmptr` (JavaVM*): when Loadjvm is nonzero and gjvmptr is set, the
// host has loaded a machine by other means and ZOLT_GetJVM hands out that one.
#ifndef ZOLT_ZOLT_H
#define ZOLT_ZOLT_H

#include <jni.h>

#if defined(__GNUC__)
#define ZOLT_API __attribute__((visibility("default")))
#else
#define ZOLT_API
#endif

// The name under which the host creates `jvmgate` (KEM_MutexCreate).
#define ZOLT_MUTEX_NAME "ZOLT Mutex"

#ifdef __cplusplus
extern "C" {
#endif

// Called with the exit code when the machine ends on its own (System.exit);
// the process ends right after the hooks return.
typedef void (*ZOLT_TRACE_HOOK)(int exitCode);

#define ZOLT_OK             0
#define ZOLT_ERR_LOAD      (-1)  // libjvm.so could not be opened or lacks its entry points
#define ZOLT_ERR_INIT      (-2)  // the machine refused to start (bad option, bad debug port)
#define ZOLT_ERR_FAILED    (-3)  // anything else went wrong while loading
#define ZOLT_ERR_ARGUMENT  (-4)  // a null or malformed argument, an unknown hook
#define ZOLT_ERR_TOO_LATE  (-5)  // a new jar after the machine was created

// Adds a jar to the class path of the machine still to be created. A name
// that starts with '/' is used as it is, any other is looked up in the
// installation's jar folder when the machine is created. A name registered before is
// accepted again and kept once. Returns ZOLT_OK, ZOLT_ERR_ARGUMENT for a null
// or empty name, a name holding ':' or one longer than 4096 bytes, or
// ZOLT_ERR_TOO_LATE for a new name once the machine exists.
ZOLT_API int ZOLT_RegisterSystemJar(const char* jarName);

// Stores the process's machine in *out, creating it on first use: the host's
// machine (Loadjvm/gjvmptr), else one already created in the process, else a
// new one. `exitHook` (may be null) is kept until ZOLT_ReleaseJVM with the
// same hook. With `debug` nonzero a new machine starts the debug agent,
// listening on 127.0.0.1:debugPort (1-65535) only; a machine that exists
// already is handed out as it is. The calling thread is not attached: the
// caller attaches it with AttachCurrentThread.
// After ZOLT_ERR_LOAD a later call may try again (with other settings); once
// the machine itself refused to start, every later call gives ZOLT_ERR_INIT,
// since the JDK cannot start a sound second machine in that process.
// Returns ZOLT_OK, ZOLT_ERR_LOAD, ZOLT_ERR_INIT, ZOLT_ERR_FAILED, or
// ZOLT_ERR_ARGUMENT for a null `out`; *out is null after a failure.
ZOLT_API int ZOLT_GetJVM(JavaVM** out, ZOLT_TRACE_HOOK exitHook, int debug, int debugPort);

// Gives back one ZOLT_GetJVM claim made with `exitHook`; when the hook's last
// claim goes it is no longer called. The machine itself stays loaded for the
// rest of the process (a machine cannot be created twice in one process), so
// a later ZOLT_GetJVM hands out the same one. Returns ZOLT_OK (also for a null
// hook) or ZOLT_ERR_ARGUMENT for a hook that holds no claim.
ZOLT_API int ZOLT_ReleaseJVM(ZOLT_TRACE_HOOK exitHook);

#ifdef __cplusplus
}
#endif

#endif  // ZOLT_ZOLT_H
