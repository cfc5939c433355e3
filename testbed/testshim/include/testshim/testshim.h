// The test driver shim: a driver shim library for the hosts' tests (the
// remote loader's driver host, the engine module's shim bridge). It
// implements DriverShim, SubscriptionShim, PublicationShim and its own
// XmlQueryProcessor (vantix/driver_shim.h), records every call it receives
// or makes, with the kernel thread id of the caller, and is steered by a
// small script.
//
// Libraries (each a separate module with its own state):
//   libtestshim_create.so   exports "CreateDriver"
//   libtestshim_ucreate.so  exports "_CreateDriver" and "CreateDriver"; the
//                           record tells which one a host called
//   libtestshim_null.so     exports "CreateDriver", which returns null
// ("_CreateDriver@0" cannot be exported by GNU ld, which reads "@" as a
// symbol version.) Each library links libvantix.so and takes the 16-bit
// string routines from its host process. Every library also exports the
// control functions below, for hosts in the same process (dlsym them from
// the library's handle).
//
// Script. Read when a shim object is created, which keeps a snapshot, so a
// new script affects only shims created after it. The script given to
// TestShim_configure wins; without one, the file named by the environment
// variable TESTSHIM_SCRIPT is read (for hosts in another process); without
// either, the defaults hold. One statement a line, words separated by
// blanks, "#" starts a comment:
//   status <op> <level>[,<level>...]  result of the op's successive calls; the
//                                     last level repeats (default success)
//   delay <op> <ms>                   sleep before answering (0 to 60000)
//   queries <n>                       SubscriptionShim::execute issues n
//                                     queries through the host's query
//                                     processor (0 to 1000, default 0)
//   publish <n>                       PublicationShim::start publishes n
//                                     documents through the host's command
//                                     processor (0 to 1000, default 0)
//   start block|return                start waits until DriverShim::shutdown
//                                     (default), or returns after publishing
//   start-timeout <ms>                bound of that wait (1 to 600000, default
//                                     10000); start then returns anyway
//   entry fail                        the entry function returns null
// <op> is one of DriverShim::init, DriverShim::shutdown, DriverShim::getSchema,
// SubscriptionShim::init, SubscriptionShim::execute, PublicationShim::init,
// PublicationShim::start, XmlQueryProcessor::query (the shim's own query
// processor, which the host's command processor may query while the shim
// publishes), or "*" for all of them.
// <level> is success, warning, error, fatal or retry (a result document
// holding one "status" element of that level), none (a null result) or throw
// (the call throws std::runtime_error).
// A script file that cannot be read, is larger than 64 KiB or holds a bad
// line is recorded as "script-error <line>" (0: not readable) and the
// defaults hold instead.
//
// Result documents are "qel"/"output" documents built with
// QelDtd_newOutputDocument and QelDtd_addStatus, the status text being
// "<op> <level>"; getSchema's result also holds a "schema-def" element and
// the shim's own query processor's an "instance" element, both before the
// status. A result belongs to the shim and stays valid until the next call of
// the same operation on the same object, or its destruction.
// Published documents are "qel"/"input" documents with one "add" element
// ("class-name" "User", "src-dn" "\testshim\user<i>", "event-id"
// "testshim-pub-<i>"); queries are "qel"/"input" documents with one "query"
// element ("class-name" "User", "scope" "entry", "event-id"
// "testshim-query-<i>"), i counting from 1 per shim object.
//
// Call record. One line per event, in the order the events happened:
//   <tid> <shim> <op>[ <detail>]
// <tid> is the kernel thread id (gettid) of the thread that made the call;
// <shim> numbers the shim objects of the library from 1 (0 for entries that
// created none and script errors). Lines:
//   CreateDriver | _CreateDriver      the entry that was called ("null" when it
//                                     returned null)
//   DriverShim::init <doc>            each operation the host calls, with a
//   DriverShim::shutdown <doc>        description of its document argument
//   DriverShim::getSchema <doc>
//   DriverShim::getSubscriptionShim
//   DriverShim::getPublicationShim
//   DriverShim::destroy               ("busy" when a start did not leave in
//                                     5 s; the object is then not freed)
//   SubscriptionShim::init <doc>
//   SubscriptionShim::execute <doc>
//   PublicationShim::init <doc>
//   PublicationShim::start
//   <-PublicationShim::start <why>    start returns: shutdown, timeout or return
//   XmlQueryProcessor::query <doc>    the host queried the shim's own processor
//   ->XmlQueryProcessor::query <doc>  the shim queries the host (execute),
//   <-XmlQueryProcessor::query <doc>  and the answer it got
//   ->XmlCommandProcessor::execute <doc>  the shim publishes (start), and the
//   <-XmlCommandProcessor::execute <doc>  host's answer
//   script-error <line>
// A document is described by one word: "null"; "unreadable" (no DOM form);
// for a "qel" root, the tag of the first element inside its first child
// element ("add", "query", "init-params", ...) or, when it is a status,
// "status:<level>", or the child's own tag when it has no element child; for
// any other root, the root's tag.
// With TESTSHIM_RECORD naming a file, every line is also appended to that
// file as it is recorded (each line flushed).
//
// Thread safety: the control functions, the record and every shim operation
// may be used from any thread.
#ifndef TESTSHIM_TESTSHIM_H
#define TESTSHIM_TESTSHIM_H

#ifdef __cplusplus
extern "C" {
#endif

// Sets the script for shims created from now on (null: none, so
// TESTSHIM_SCRIPT applies again). 0 when accepted; else the number of the
// first bad line, and the script in force is unchanged.
int TestShim_configure(const char* script);
typedef int (*TESTSHIM_CONFIGURE)(const char* script);

// Drops the configured script and clears the record and the shim numbering.
// Live shims keep their own snapshot.
void TestShim_reset(void);
typedef void (*TESTSHIM_RESET)(void);

// The record so far, every line ending in a line feed; released with
// TestShim_freeText. Null when memory runs out.
char* TestShim_getRecord(void);
typedef char* (*TESTSHIM_GET_RECORD)(void);
void TestShim_freeText(char* text);
typedef void (*TESTSHIM_FREE_TEXT)(char* text);

// Waits until the record holds at least count lines whose op is op (compared
// exactly), for at most timeoutMs milliseconds. Returns how many such lines
// it holds then.
int TestShim_waitFor(const char* op, int count, int timeoutMs);
typedef int (*TESTSHIM_WAIT_FOR)(const char* op, int count, int timeoutMs);

// Number of shim objects created and not yet destroyed.
int TestShim_liveShims(void);
typedef int (*TESTSHIM_LIVE_SHIMS)(void);

#ifdef __cplusplus
}

#include <dlfcn.h>

// The control functions of a test shim library that a host opened itself
// (the handle from dlopen, which the caller keeps open), looked up by name;
// each is null where the library lacks it, all are for a null handle.
struct TestShimControls {
  TESTSHIM_CONFIGURE configure = nullptr;
  TESTSHIM_RESET reset = nullptr;
  TESTSHIM_GET_RECORD getRecord = nullptr;
  TESTSHIM_FREE_TEXT freeText = nullptr;
  TESTSHIM_WAIT_FOR waitFor = nullptr;
  TESTSHIM_LIVE_SHIMS liveShims = nullptr;

  static TestShimControls of(void* handle) {
    TestShimControls c;
    if (handle == nullptr) return c;
    c.configure = reinterpret_cast<TESTSHIM_CONFIGURE>(dlsym(handle, "TestShim_configure"));
    c.reset = reinterpret_cast<TESTSHIM_RESET>(dlsym(handle, "TestShim_reset"));
    c.getRecord = reinterpret_cast<TESTSHIM_GET_RECORD>(dlsym(handle, "TestShim_getRecord"));
    c.freeText = reinterpret_cast<TESTSHIM_FREE_TEXT>(dlsym(handle, "TestShim_freeText"));
    c.waitFor = reinterpret_cast<TESTSHIM_WAIT_FOR>(dlsym(handle, "TestShim_waitFor"));
    c.liveShims = reinterpret_cast<TESTSHIM_LIVE_SHIMS>(dlsym(handle, "TestShim_liveShims"));
    return c;
  }
  // True when every control function was found.
  bool complete() const {
    return configure && reset && getRecord && freeText && waitFor && liveShims;
  }
};
#endif

#endif
