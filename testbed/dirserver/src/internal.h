// What the parts of the server stand-in share: the running server's state,
// the call recorder, 16-bit text helpers and the name, event, cache and
// pool services the dirapi functions are built from.
#ifndef DIRSERVER_INTERNAL_H
#define DIRSERVER_INTERNAL_H

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "dirapi/dirapi.h"
#include "dirserver/dirserver.h"
#include "dirstore/store.h"

namespace dirserver {
namespace detail {

using U16 = std::u16string;

// The calling thread's kernel id.
uint32_t threadId();

// Records one call (bounded; the oldest calls go first when it is full).
void record(const char* function, const std::string& detail);
// The same with deep copies of its arguments.
void record(const char* function, const std::string& detail, std::vector<Arg> args);
// Copies of arguments for the recorder: a terminated text (null: absent),
// `length` bytes (null: absent), a number, a password (only whether given).
Arg textArg(const char* name, const unicode* text);
Arg bytesArg(const char* name, const void* bytes, size_t length);
Arg numberArg(const char* name, uint32_t value);
Arg secretArg(const char* name, const void* secret);
// A description (UTF-8) kept as 16-bit text, for records: Arg::text() gives it back.
Arg describedArg(const char* name, const std::string& description);
// The next scripted reply of `function` into *reply; false when none.
bool takeReply(const char* function, Reply* reply);
// Writes item `index` of a reply's out-data to `out` (`room` bytes); false
// (nothing written) when the item is missing or longer than the room.
bool replyOut(const Reply& reply, size_t index, void* out, size_t room);

// --- 16-bit text ---
inline const char16_t* c16(const unicode* s) { return reinterpret_cast<const char16_t*>(s); }
inline const unicode* uc(const char16_t* s) { return reinterpret_cast<const unicode*>(s); }
// A terminated text (null gives "").
U16 toU16(const unicode* s);
// UTF-8 of 16-bit text; unpaired surrogates become U+FFFD.
std::string toUtf8(const U16& s);
std::string toUtf8(const unicode* s);
// 16-bit text of UTF-8; invalid bytes become U+FFFD.
U16 fromUtf8(const std::string& s);
// Copies a text into `out` of `room` units with its terminator; -649 (and
// an empty out) when it does not fit.
int copyOut(const U16& s, unicode* out, size_t room);

// --- hex (login.cpp) ---
// Lower-case hex digits of bytes.
std::string hexOf(const uint8_t* p, size_t n);
// The bytes of lower-case hex digits; false for anything else.
bool bytesOfHex(const std::string& text, std::vector<uint8_t>* out);

// --- names (names.cpp) ---
// One relative name: its naming attribute ("" when typeless) and value.
struct Rdn {
  U16 type;
  U16 value;
};
// A name split into relative names, root first.
struct ParsedName {
  std::vector<Rdn> rdns;
  bool absolute = false;  // starts at the tree
};
// Splits a name of `length` units with a delimiter set (null:
// TypelessSlashDelims). 0 or -610.
int parseName(const unicode* text, size_t length, const unicode* delims, ParsedName* out);
// Splits an absolute name, telling its form by its first and last units.
// 0 or -610.
int parseAbsolute(const unicode* text, ParsedName* out);
// The entry a parsed name designates; relative names start below `base`.
int resolve(dirstore::Session& s, const ParsedName& name, uint32_t base, uint32_t* id);
// The entries from the tree root down to `id`.
int chainOf(dirstore::Session& s, uint32_t id, std::vector<dirstore::Entry>* chain);
// An entry's name in a DDS_NAME_* form.
int nameOf(dirstore::Session& s, uint32_t id, uint32_t flags, U16* out);
// A chain's name in a DDS_NAME_* form (the last entry's relative name and
// class may be replaced, for entries that are gone).
U16 formatChain(dirstore::Session& s, const std::vector<dirstore::Entry>& chain, uint32_t flags);
// The naming attribute of a class ("T", "O", "OU", "C", "L" or "CN").
U16 namingType(dirstore::Session& s, uint32_t classId);

// --- the running server (server.cpp) ---
struct Registration;
class Pool;
class ModuleTable;
class ContextTable;

struct Server {
  Options options;
  std::unique_ptr<dirstore::Store> store;
  std::unique_ptr<Pool> pool;
  std::unique_ptr<ModuleTable> modules;
  std::unique_ptr<ContextTable> contexts;
  std::atomic<int64_t> polledUpTo{0};  // change-log position handled
  std::mutex pollLock;                 // one poll at a time
  std::thread poller;
  std::mutex pollerGate;
  std::condition_variable pollerWake;
  bool pollerStop = false;
  // Well-known entries and attributes of the store.
  uint32_t serverId = 0;
  uint32_t stateAttr = 0;
};
// The running server, or null.
Server* server();

// Dispatches the rows one write committed (events, cache transactions).
void dispatch(const std::vector<dirstore::Change>& changes);
// Writes through the store and dispatches what it committed.
int writeAndDispatch(const std::function<int(dirstore::Session&)>& fn);

// --- thread pool (pool.cpp) ---
class Pool {
 public:
  ~Pool();
  // Runs fn on a thread of its own after delaySeconds and while not held.
  void run(std::function<void()> fn, uint32_t delaySeconds);
  void hold(bool on);
  int busy();
  // Releases the hold and joins every thread.
  void drain();

 private:
  struct Worker {
    std::thread thread;
    bool done = false;     // its function returned
    bool claimed = false;  // drain() joins it
  };
  void reap();
  std::mutex lock_;
  std::condition_variable changed_;
  std::list<Worker> workers_;
  bool held_ = false;
  bool draining_ = false;
  int busy_ = 0;
};

// --- events (events.cpp) ---
// An event ready to hand out: the record and its texts in one block.
struct Event {
  uint32_t type = 0;
  std::vector<uint8_t> block;  // the record at offset 0, texts behind it
  uint32_t size = 0;           // the record's size
};
// Builds the events of one committed write.
void eventsOf(dirstore::Session& s, const std::vector<dirstore::Change>& txn,
              std::vector<std::shared_ptr<Event>>* out);
// Hands events to their handlers: inline ones now, work ones on threads.
void raise(const std::vector<std::shared_ptr<Event>>& events);
// Forgets every registration (at stop).
void clearRegistrations();

// --- cache (cache.cpp) ---
// Writes the cache transaction of one committed write to every running
// driver with a subscriber.
void cacheTransaction(dirstore::Session& s, const std::vector<dirstore::Change>& txn);
// The path of a file of the data folder named by 16-bit text; -610 for a
// name that is not a plain file name.
int dataFile(const unicode* name, std::string* path);

// --- trace (trace.cpp) ---
void traceLine(int category, const char* format, ...);

// --- faults and clock (server.cpp) ---
int takeServerInfoFault();
// The code a client call fails with now (failCalls), 0 for none.
int takeCallFault(const char* function);

// --- user passwords (login.cpp) ---
// Whether `password` is the entry's: 0; -669 not (or none set); -601.
int checkUserPassword(uint32_t entry, const char* password);
// Gives the entry a new password (a new salted hash). 0; -601; -632.
int setPasswordOf(uint32_t entry, const char* password);
// Stores a new salted hash of `password` for the entry `find` names.
int storePassword(const std::function<int(dirstore::Session&, uint32_t*)>& find, const char* password);
int takeCacheReadFault(uint32_t* revision);
const ValueCipher* privateKeyCipher(std::shared_ptr<ValueCipher>* holder);

// --- store names and settings ---
extern const char* const kStateAttribute;      // "Vantix-DriverState"
extern const char* const kPrivateKeyAttribute; // "Private Key"
extern const char* const kDriverClass;         // "Vantix-Driver"
extern const char* const kSubscriberClass;     // "Vantix-Subscriber"
extern const char* const kPublisherClass;      // "Vantix-Publisher"
std::string timestampKey(uint32_t subscriber);  // settings key of a driver time stamp

}  // namespace detail
}  // namespace dirserver

#endif
