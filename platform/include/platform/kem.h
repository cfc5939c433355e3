// The platform layer: verified handles, error codes, start-up and clean-up,
// clock, sleep and debug output; events, light and named mutexes; detached
// threads; modules loaded through libtool description files (".la"); files,
// folders with wildcard listing, and 32-bit atomics.
//
// Every function here is a plain C symbol; a host program exports them so
// that the modules it loads can bind to them by name.
//
// Conventions:
// - A function returns 0 for success, one of the KEM_ERR_* codes below, or a
//   positive system error number that has no code of its own.
// - A handle is the address of an entry in the process-wide handle table,
//   verified against its kind on every call (a bad, closed or foreign handle
//   gives KEM_ERR_INVALID_HANDLE). The main program's module handle is the
//   process id instead.
// - Create and Destroy come in pairs; Destroy and Close take the address of
//   the caller's handle and set it to null when they succeed. The caller owns
//   what Create returns until it is destroyed.
// - Thread safety: every function may be called from any thread, except that
//   KEM_Startup and KEM_Cleanup are called by one thread at the start and the
//   end of the process, and one folder listing handle is used by one thread
//   at a time.
#ifndef PLATFORM_KEM_H
#define PLATFORM_KEM_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// ---------------------------------------------------------------------------
// Handles, type tags, error codes, start-up, clock, sleep and debug output
// ---------------------------------------------------------------------------

// Each kind of handle points to its own record type, so that handles of
// different kinds cannot be mixed up without a cast.
typedef struct KEM_EventHandle_t  { int unused; } *KEM_EventHandle;
typedef struct KEM_LMutexHandle_t { int unused; } *KEM_LMutexHandle;
typedef struct KEM_MutexHandle_t  { int unused; } *KEM_MutexHandle;
typedef struct KEM_ThreadHandle_t { int unused; } *KEM_ThreadHandle;
typedef struct KEM_ModHandle_t    { int unused; } *KEM_ModHandle;
typedef struct KEM_DirHandle_t    { int unused; } *KEM_DirHandle;
// Declared for callers that name them; this layer creates none of them.
typedef struct KEM_SemHandle_t    { int unused; } *KEM_SemHandle;
typedef struct KEM_CondHandle_t   { int unused; } *KEM_CondHandle;
typedef struct KEM_RWLockHandle_t { int unused; } *KEM_RWLockHandle;
typedef struct KEM_TLSHandle_t    { int unused; } *KEM_TLSHandle;
typedef struct KEM_FileHandle_t   { int unused; } *KEM_FileHandle;
typedef struct KEM_IOCPHandle_t   { int unused; } *KEM_IOCPHandle;
typedef struct KEM_SktHandle_t    { int unused; } *KEM_SktHandle;
typedef struct KEM_ResHandle_t    { int unused; } *KEM_ResHandle;

// Type tags: four ASCII letters, lowest byte first, set at the first
// start-up. A handle entry carries the tag of its object's kind.
extern uint32_t CV_SIGNATURE;        // "CNDV" condition variable
extern uint32_t LWMUTEX_SIGNATURE;   // "LWMX" light mutex
extern uint32_t MUTEX_SIGNATURE;     // "HMUX" heavy (named) mutex
extern uint32_t MODHANDLE_SIGNATURE; // "MHDL" loaded module
extern uint32_t DIR_SIGNATURE;       // "DIRR" folder listing
extern uint32_t BLK_SIGNATURE;       // "SMBS"
extern uint32_t EVENT_SIGNATURE;     // "CNFV" event
extern uint32_t RWLOCK_SIGNATURE;    // "SWMR"
extern uint32_t THREAD_SIGNATURE;    // "THRD" thread
extern uint32_t TLS_SIGNATURE;       // "TLSS"
extern uint32_t SEM_SIGNATURE;       // "SEMA"

// Platform error codes (there is no -5982).
#define KEM_OK                    0
#define KEM_ERR_NO_MEMORY         (-5999) // "KEM memory allocation failure"
#define KEM_ERR_BUFFER            (-5998) // "KEM error insufficient buffer"
#define KEM_ERR_INVALID_PARAM     (-5997) // "KEM error invalid parameter"
#define KEM_ERR_INVALID_HANDLE    (-5996) // "KEM error invalid handle"
#define KEM_ERR_END_OF_STREAM     (-5995) // "KEM error end-of-stream"
#define KEM_ERR_TIMEOUT           (-5994) // "KEM error wait timeout"
#define KEM_ERR_NOT_FOUND         (-5993) // "KEM error object not found"
#define KEM_ERR_EXISTS            (-5992) // "KEM error already exists"
#define KEM_ERR_NO_ACCESS         (-5991) // "KEM error no access"
#define KEM_ERR_TOO_MANY_HANDLES  (-5990) // "KEM error too many handles"
#define KEM_ERR_NOT_INITIALIZED   (-5989) // "KEM error system not initialized"
#define KEM_ERR_INVALID_MODULE    (-5988) // "KEM error invalid module"
#define KEM_ERR_NAME_TOO_LONG     (-5987) // "KEM error name too long"
#define KEM_ERR_THREAD_ACTIVE     (-5986) // "KEM error thread still active"
#define KEM_ERR_TOO_MANY_POSTS    (-5985) // "KEM error too many posts"
#define KEM_ERR_MODULE_NOT_FOUND  (-5984) // "KEM error module not found"
#define KEM_ERR_NO_ENTRY_POINT    (-5983) // "KEM error no such entry point"
#define KEM_ERR_SYSTEM            (-5981) // "KEM error system failure"
#define KEM_ERR_NOT_IMPLEMENTED   (-5980) // "KEM error not implemented"

// Number of start-ups not yet matched by a clean-up.
extern int KEM_InitCount;

// Starts the layer (reference counted). The first start-up keeps the main
// module handle (rvtx passes its process id), builds the handle table, sets
// the type tags and empties the module list. Returns 0 or the table's error;
// a failed start-up leaves the count unchanged. `reserved` is ignored.
int KEM_Startup(KEM_ModHandle mainModule, void* reserved);
// Matches one start-up; the last one deletes the handle table. Extra calls do
// nothing. `reserved` is ignored.
void KEM_Cleanup(void* reserved);

// Maps a system error number onto a platform code: 0 -> 0, -1 -> -5995,
// ENOENT -> -5993, EBADF -> -5996, EAGAIN/EEXIST -> -5992, ENOMEM -> -5999,
// EACCES -> -5991, EINVAL -> -5997, ETIMEDOUT -> -5994; others unchanged.
int ErrnoToKEMError(int err);
// ErrnoToKEMError of the calling thread's errno.
int MapLastError(void);

// Time of day: whole seconds since the epoch and the milliseconds within the
// second. Returns 0, or -5997 for a null out pointer.
int KEM_HiResTime(uint32_t* seconds, uint32_t* milliseconds);
// Seconds since the epoch, never less than the value it returned last.
int KEM_SecondsUp(void);
// Suspends the calling thread for `milliseconds`; 0 yields the processor once.
// Returns the system call's result (0 on success).
int KEM_Sleep(unsigned int milliseconds);
// Number of processors online.
int KEM_GetNumberOfProcessors(void);
// Writes the local time as "%b %d %H:%M:%S " into `buffer`; returns the
// length written, or 0 when it cannot be formed or does not fit.
size_t kem_StrfTime(char* buffer, size_t size);
// Writes a time stamp and the formatted message to standard error (no newline
// added); returns the number of characters of the message.
int KEM_DebugOutput(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;
// Zero-fills `size` bytes of `dest`, then copies `src` with its terminator.
// A source of `size` or more characters is cut to size-1 characters, so the
// result is always terminated inside the buffer. Returns `dest`.
char* KEM_strnzcpy(char* dest, const char* src, size_t size);
// Index of the first element of `list` equal to `key`; -1 when the layer is
// not started, the list is null, or there is none.
int findid(uint32_t key, const uint32_t* list, int count);

// ---------------------------------------------------------------------------
// Events and mutexes
// ---------------------------------------------------------------------------

// Wait without limit.
#define KEM_WAIT_INFINITE 0xFFFFFFFFu

// New event, signalled when `initialState` is nonzero; named events can be
// found again with KEM_EventOpen (names are local to the process and need not
// be unique). -5989 when the layer is not started, -5997 for a null out.
int KEM_EventCreate(const char* name, int manualReset, int initialState,
                    KEM_EventHandle* event);
// The handle of a live event of that name; *event is null first. -5996 when
// there is none or the name is null.
int KEM_EventOpen(const char* name, KEM_EventHandle* event);
// Closes the handle, releases every thread inside a wait on the event (their
// waits return 0), waits until they have left, frees the event and clears
// *event. -5997 when the layer is not started or the pointer is null.
int KEM_EventDestroy(KEM_EventHandle* event);
// Signals the event: a manual-reset event wakes every waiter and stays
// signalled until reset; an auto-reset event releases one waiter.
int KEM_EventSet(KEM_EventHandle event);
// Clears the signalled mark; returns 1 on success (not 0), or the error.
int KEM_EventReset(KEM_EventHandle event);
// With waiters: signals and wakes them (all or one); without: clears the
// mark. Returns 1 on success (not 0), or the error.
int KEM_EventPulse(KEM_EventHandle event);
// Waits until the event is signalled (0) or `milliseconds` have passed
// (-5994); KEM_WAIT_INFINITE waits without limit, 0 only tests. A waiter
// leaving an auto-reset event resets it.
int KEM_EventWait(KEM_EventHandle event, unsigned int milliseconds);

// New unlocked light (unnamed, non-recursive) mutex. `reserved` is ignored
// (callers pass 0).
int KEM_LMutexCreate(KEM_LMutexHandle* mutex, int reserved);
int KEM_LMutexDestroy(KEM_LMutexHandle* mutex);
int KEM_LMutexAcquire(KEM_LMutexHandle mutex);
int KEM_LMutexRelease(KEM_LMutexHandle mutex);

// New unlocked heavy (non-recursive) mutex carrying `name` (null for none);
// -5992 when a heavy mutex of that name exists.
int KEM_MutexCreate(const char* name, KEM_MutexHandle* mutex);
// The handle that KEM_MutexCreate returned for that name; -5996 for a null
// name or when there is none (*mutex is then unchanged). There is no
// reference count: destroying through any copy destroys the mutex.
int KEM_MutexOpen(const char* name, KEM_MutexHandle* mutex);
int KEM_MutexDestroy(KEM_MutexHandle* mutex);
int KEM_MutexAcquire(KEM_MutexHandle mutex);
int KEM_MutexRelease(KEM_MutexHandle mutex);

// ---------------------------------------------------------------------------
// Threads
// ---------------------------------------------------------------------------

// Entry function of a thread.
typedef int (*KEM_Thread)(void* argument);

// Starts a detached thread running entry(argument). `stackSize` 0 is the
// default. -5989 when not started, -5997 for a null entry or out pointer.
int KEM_ThreadCreate(KEM_Thread entry, void* argument, size_t stackSize,
                     KEM_ThreadHandle* thread);
// 0 once the entry function has returned; with a limit in milliseconds (-1,
// or any negative value, for none) -5994 when it passes first. -5996 when
// the handle names the calling thread, which would wait for ever.
int KEM_ThreadWait(KEM_ThreadHandle thread, int milliseconds);
// The entry function's result; -5986 while it has not returned.
int KEM_ThreadGetExitCode(KEM_ThreadHandle thread, int* exitCode);
// Closes the handle, waits until a running entry function has returned, frees
// the thread's record and clears *thread. -5996 when it names the caller.
int KEM_ThreadDestroy(KEM_ThreadHandle* thread);
// The calling thread's kernel thread id.
uint32_t KEM_GetCurrentThreadID(void);
// Stores a per-thread descriptor value for the calling thread.
int KEM_ThreadSetDescPtr(void* value);
// The value the calling thread stored; -5981 when it stored none. `ignored`
// is not used.
int KEM_ThreadGetDescPtr(KEM_ThreadHandle ignored, void** value);
// Frees the calling thread's descriptor record and ends the calling thread.
// In a thread started by KEM_ThreadCreate, `exitValue` becomes its exit code
// and waiters are released as if the entry function had returned it.
void KEM_ThreadExit(int exitValue)
#if defined(__GNUC__)
    __attribute__((noreturn))
#endif
    ;

// ---------------------------------------------------------------------------
// Module loading
// ---------------------------------------------------------------------------

// Default folder of module description files.
#define KEM_MODULE_FOLDER "/usr/lib//qel-modules/"

// Loads a module by name ("lib<name>.la" in the default folder, then in each
// folder of LD_LIBRARY_PATH) or by the path of its ".la" file. A module
// already loaded under a name containing `name` gets its reference count
// raised instead. -5988 invalid module, -5997 the loader refused the file,
// -5999 memory.
int KEM_ModLoad(const char* name, KEM_ModHandle* module);
// Lowers the reference count; at 0 closes the module and its handle.
int KEM_ModUnload(KEM_ModHandle module);
// Address of a symbol of the module (*address is null first); -5997 absent.
int KEM_ModResolveSym(KEM_ModHandle module, const char* symbol, void** address);
// Does nothing; 0.
int KEM_ModUnResolveSym(KEM_ModHandle module, const char* symbol);
// Null name: the main program's handle. Otherwise the first loaded module
// whose load name contains `name`; -5996 (and *module = 0) when none does.
int KEM_ModGetHandle(const char* name, KEM_ModHandle* module);
// 0 for a loaded module's handle; -5996 otherwise and for the main handle.
int KEM_ModValidateHandle(KEM_ModHandle module);
// The main handle gives KEM_MODULE_FOLDER, a module its load name; -5999
// when it does not fit in `size` bytes with its terminator.
int KEM_ModGetFullPath(KEM_ModHandle module, char* buffer, size_t size);
// Copies `name` into `buffer` (maxLength + 1 bytes) when it has at most
// maxLength characters; -5999 otherwise.
int KEM_ModValidateName(const char* name, size_t maxLength, char* buffer);

// ---------------------------------------------------------------------------
// Atomics, files and folders
// ---------------------------------------------------------------------------

// Each returns the value that the operation produced (increment, decrement)
// or found (exchange, exchange-add, compare-exchange).
int32_t KEM_AtomicIncrement(volatile int32_t* target);
int32_t KEM_AtomicDecrement(volatile int32_t* target);
int32_t KEM_AtomicExchange(volatile int32_t* target, int32_t value);
int32_t KEM_AtomicExchangeAdd(volatile int32_t* target, int32_t addend);
int32_t KEM_AtomicCmpExchange(volatile int32_t* target, int32_t comparand,
                              int32_t exchange);

// Attribute bits.
#define KEM_ATTR_READONLY 0x04u // the owner may read but not write
#define KEM_ATTR_DEVICE   0x18u // character or block special file

// Longest path, with its terminator, that the path functions produce.
#define KEM_PATH_MAX 4096

typedef struct KEM_FileData_t {
  uint32_t createTime;  // status-change time, seconds since the epoch
  uint32_t lastModTime; // modification time, seconds since the epoch
  uint64_t size;        // bytes
} KEM_FileData_t;

// Attribute bits of the path itself (a symbolic link is not followed).
int KEM_FileGetAttrib(const char* path, uint32_t* attributes);
int KEM_FileDelete(const char* path);
// Creates a folder with the permission bits 0600.
int KEM_DirCreate(const char* path);
// Removes an empty folder.
int KEM_DirDelete(const char* path);
// Writes "a/b/c" into `out`, which holds KEM_PATH_MAX bytes; -5987 (and an
// empty `out`) when the result would not fit. `reserved` is ignored.
int KEM_PathBuild(void* reserved, const char* a, const char* b, const char* c,
                  char* out);
// Opens a listing of the folder `path` filtered by `pattern` (null for "*").
// -5993 when the path is not a folder, -5987 when path or pattern is too
// long.
int KEM_DirOpen(const char* path, const char* pattern, KEM_DirHandle* dir);
// Next matching entry; *name stays valid until the next read or the close.
// `attributes` and `data` may be null. -5995 at the end of the folder.
int KEM_DirRead(KEM_DirHandle dir, const char** name, uint32_t* attributes,
                KEM_FileData_t* data);
int KEM_DirClose(KEM_DirHandle* dir);
// 1 when `name` matches the shell-style wildcard `pattern` ("*", "?", "[...]"
// sets with "!"/"^" and ranges, "\" escapes), else 0.
int dd_match(const char* name, const char* pattern, int ignoreCase);
// 1 when `text` holds an unescaped "*", "?" or "[", else 0.
int dd_iswild(const char* text);

#ifdef __cplusplus
}
#endif

#endif
