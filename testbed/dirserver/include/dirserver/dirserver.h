// The directory server stand-in: start and stop, and what tests, the host
// program dirserverd and the tool dirctl steer and observe. The server's
// functions themselves are the dirapi declarations (contracts/dirapi); this
// library defines every one of them over a directory store.
//
// One server per process. start() and stop() are called by one thread; the
// other functions here may be called from any thread while it runs.
#ifndef DIRSERVER_DIRSERVER_H
#define DIRSERVER_DIRSERVER_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "dirstore/store.h"

namespace dirserver {

// How the server starts.
struct Options {
  std::string storePath = dirstore::Store::kMemory;  // the store file
  std::string dataFolder;    // cache files and the other files the server writes
  std::string moduleFolder;  // where LMLoadModule looks for "lib<name>.so"
  std::string treeName = "TREE";  // the tree a new store is given
  // Turn committed changes into events and cache transactions. Off for a
  // tool that only changes the store (dirctl): the server process running
  // on the same file picks its changes up from the change log.
  bool dispatch = true;
  // Poll the change log for other processes' changes every this many
  // milliseconds (0: never; pollChanges() does it on request).
  int pollMs = 0;
  // Write each trace line to standard error as well.
  bool traceToStderr = false;
};

// Opens the store (giving a new one its schema and base entries, see
// README.md), starts the platform layer and the pool. 0, or a directory
// error code with the reason in *error.
int start(const Options& options, std::string* error = nullptr);
// Waits for pool and event threads (releasing a held pool first), then
// closes the store. Modules must have been told to stop before.
void stop();
// True between a successful start and stop.
bool running();

// The store (valid while running), for seeding and checks. Changes written
// straight to it are dispatched like another process's, by pollChanges().
dirstore::Store& store();
// Dispatches the change-log rows that other Store objects wrote since the
// last poll: events and cache transactions. Returns how many rows it
// dispatched.
int pollChanges();

// --- the clock ---
// TMTime() returns `seconds` from now on (fixed clock).
void setClock(uint32_t seconds);
// TMTime() follows the system clock again.
void useSystemClock();

// --- faults ---
// The next `times` KTReadCacheBlock calls fail with `code` (-162, -707,
// -734, or any other code); for -707 `more` receives `revision`.
void failCacheReads(int code, int times, uint32_t revision = 0);
// The next `times` DDSGetServerInfo calls fail with -601.
void failServerInfo(int times);
// The calls of a client function (by name: DDCCreateContext,
// DDCSetContextFlags, DDCSetContextBaseDN, DDCAuthenticateConnection,
// DDCGetIntegrationDriverState, DDCSetIntegrationDriverState, DDCLogin,
// DDCLogout, DDCResolveName, DDCConnectToAddress, DDCGetDefaultAddress,
// NCSetDefaultNameServiceAddress) fail with `code` before they do
// anything: every call, or with `nth` only the nth call from now on.
void failCalls(const std::string& function, int code, int nth = 0);
// Ends every failure failCalls set.
void clearCallFaults();
// While held, work items and work-thread events wait before they run.
void holdPool(bool hold);
// Work items scheduled and not finished yet.
int poolBusy();
// Waits until every work item and work-thread event has finished (a held
// pool is released first).
void waitForWork();

// --- what happened ---
// One argument of a call, copied when the call was made (texts as their
// 16-bit units without the terminator, records as their fields). Passwords
// are never copied: only whether one was given.
struct Arg {
  std::string name;            // the parameter's name
  bool present = true;         // false for a null pointer
  std::vector<uint8_t> bytes;  // its bytes
  // The bytes as 16-bit units turned into UTF-8 (for texts).
  std::string text() const;
  // The first four bytes as a number (for numbers), 0 when shorter.
  uint32_t number() const;
};
// One call into the server.
struct Call {
  std::string function;   // its name
  std::string detail;     // its arguments, briefly
  uint32_t thread = 0;    // the calling thread (kernel id)
  std::vector<Arg> args;  // deep copies of the arguments, where recorded
  // The argument of that name, or null.
  const Arg* arg(const std::string& name) const;
};
std::vector<Call> calls();
// Calls of one function.
std::vector<Call> calls(const std::string& function);
void clearCalls();

// --- scripted replies ---
// What a function answers on one of its next calls instead of doing its
// own work: the code it returns and, for functions that document it in
// README.md, the data it writes through its out-parameters (one item per
// out-parameter, in order; a missing item leaves that parameter alone).
struct Reply {
  int code = 0;
  std::vector<std::vector<uint8_t>> out;
};
// The next `times` calls of `function` answer `reply`, after the replies
// scripted for it before.
void scriptReply(const std::string& function, const Reply& reply, int times = 1);
// Forgets every scripted reply not used yet.
void clearReplies();

// One trace line.
struct TraceRecord {
  int category = 0;     // as passed
  int colour = -1;      // foreground of the leading colour mark, -1 none
  int background = -1;  // its background, -1 none
  std::string text;     // the formatted line without the mark
  uint32_t thread = 0;  // the tracing thread
};
std::vector<TraceRecord> traces();
void clearTraces();

// The load names of the modules LMLoadModule holds, in load order.
std::vector<std::string> loadedModules();

// --- secrets ---
// Encrypts one "Private Key" value for a cache record; 0 or an error code.
// Without one installed such values are left out of the cache (traced).
using ValueCipher = std::function<int(const uint8_t* in, size_t length, std::vector<uint8_t>* out)>;
void setPrivateKeyCipher(ValueCipher cipher);

}  // namespace dirserver

#endif
