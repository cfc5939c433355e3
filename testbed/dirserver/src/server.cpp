// The running server: start and stop, the seeding of a new store, the
// dispatch of committed changes and the change-log poller, the clock, the
// faults, the call recorder and the 16-bit text helpers.
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <deque>
#include <ctime>

#include "context.h"
#include "dirserver/secrets.h"
#include "internal.h"
#include "modules.h"

namespace dirserver {
namespace detail {

// Runs the server from start to stop and feeds committed changes to the events and the cache.
// start prepares the store and publishes one Server object through an atomic pointer; stop ends
// its threads and work before deleting it. Changes come in by two paths that meet in dispatch:
// writeAndDispatch hands on what its own transaction committed, and pollChanges picks up other
// origins' transactions from the change log. The clock, faults, cipher and call record are
// process-wide and outlive a stop.
const char* const kStateAttribute = "Vantix-DriverState";
const char* const kPrivateKeyAttribute = "Private Key";
const char* const kDriverClass = "Vantix-Driver";
const char* const kSubscriberClass = "Vantix-Subscriber";
const char* const kPublisherClass = "Vantix-Publisher";

std::string timestampKey(uint32_t subscriber) {
  return "timestamp:" + std::to_string(subscriber);
}

namespace {

// Null while no server runs. The release store in start pairs with the acquire load in server(),
// so a thread that sees the pointer also sees a completely built Server.
std::atomic<Server*> g_server{nullptr};

// The clock: a fixed time, or -1 for the system clock.
std::atomic<int64_t> g_clock{-1};

std::atomic<int> g_serverInfoFaults{0};
std::mutex g_faultLock;
int g_cacheFaultCode = 0;
int g_cacheFaultTimes = 0;
uint32_t g_cacheFaultRevision = 0;

std::mutex g_cipherLock;
// Shared so that a cipher in use survives being replaced; see privateKeyCipher.
std::shared_ptr<ValueCipher> g_cipher;

// Limits the record's memory: once it is full, each new call pushes out the oldest.
constexpr size_t kMaxCalls = 100000;
std::mutex g_callLock;
std::deque<Call> g_calls;

// The classes and attributes every new store gets.
struct AttrDef {
  const char* name;
  uint32_t syntax;
  bool single;
};
const char* const kClasses[] = {
    "Top", "Tree Root", "Organization", "Organizational Unit", "Country", "Locality",
    "NCP Server", "User", "Vantix-DriverSet", "Vantix-Driver", "Vantix-Subscriber",
    "Vantix-Publisher"};
const AttrDef kAttributes[] = {
    {"CN", SYN_CI_STRING, false},
    {"Description", SYN_CI_STRING, false},
    {"Surname", SYN_CI_STRING, false},
    {"Private Key", SYN_OCTET_STRING, false},
    {"Vantix-Command", SYN_OCTET_STRING, false},
    {"Vantix-Response", SYN_OCTET_STRING, false},
    {"Vantix-StatusLog", SYN_CI_LIST, false},
    {"Vantix-LastLogTime", SYN_TIME, true},
    {"Vantix-LogLimit", SYN_INTEGER, true},
    {"Vantix-JavaDebugPort", SYN_INTEGER, true},
    {"Vantix-DriverStartOption", SYN_INTEGER, true},
    {"Vantix-ShimAuthPassword", SYN_OCTET_STRING, true},
    {"Vantix-DriverState", SYN_INTEGER, true},
};

// Gives an empty store its schema and base entries: the tree root, the
// "system" organisation with the server and the Driver Set below it.
int seed(dirstore::Session& s, const std::string& tree) {
  uint32_t id = 0;
  for (const char* c : kClasses) {
    // The schema loops run at every start, before the test for a root, so defineClass and
    // defineAttribute have to return 0 for names the store already has.
    int rc = s.defineClass(c, &id);
    if (rc != 0) return rc;
  }
  for (const AttrDef& a : kAttributes) {
    int rc = s.defineAttribute(a.name, a.syntax, a.single, &id);
    if (rc != 0) return rc;
  }
  uint32_t root = 0;
  int rc = s.root(&root);
  // A root means the entries were made by an earlier start. Only "no such entry" goes on to create
  // them; another error is passed back.
  if (rc == 0) return 0;
  if (rc != DDS_ERR_NO_SUCH_ENTRY) return rc;
  dirstore::SchemaItem cls;
  uint32_t system = 0, server = 0, set = 0;
  auto add = [&](uint32_t parent, const char* rdn, const char* className, uint32_t* out) {
    int r = s.classByName(className, &cls);
    return r != 0 ? r : s.addEntry(parent, rdn, cls.id, out);
  };
  if ((rc = add(0, tree.c_str(), "Tree Root", &root)) != 0) return rc;
  if ((rc = add(root, "system", "Organization", &system)) != 0) return rc;
  if ((rc = add(system, "server", "NCP Server", &server)) != 0) return rc;
  if ((rc = add(system, "DriverSet", "Vantix-DriverSet", &set)) != 0) return rc;
  // Saves the new id as decimal text, which start reads back into serverId on this and later runs.
  if ((rc = s.setSetting("server", std::to_string(server))) != 0) return rc;
  return s.setSetting("driverset", std::to_string(set));
}

void pollerLoop(Server* srv) {
  std::unique_lock<std::mutex> hold(srv->pollerGate);
  while (!srv->pollerStop) {
    // An early wake merely polls sooner, so the wait needs no predicate.
    srv->pollerWake.wait_for(hold, std::chrono::milliseconds(srv->options.pollMs));
    if (srv->pollerStop) break;
    // The gate is released during a poll so that stop can set pollerStop at once. The flag is
    // tested again under the gate before the next wait, so a notice sent during the poll is not
    // lost.
    hold.unlock();
    pollChanges();
    hold.lock();
  }
}

}  // namespace

Server* server() { return g_server.load(std::memory_order_acquire); }

uint32_t threadId() { return static_cast<uint32_t>(syscall(SYS_gettid)); }

void record(const char* function, const std::string& detail) { record(function, detail, {}); }

void record(const char* function, const std::string& detail, std::vector<Arg> args) {
  // Filled before the lock is taken, so that threads recording at once wait just for the push.
  Call c;
  c.function = function;
  c.detail = detail;
  c.thread = threadId();
  c.args = std::move(args);
  std::lock_guard<std::mutex> hold(g_callLock);
  if (g_calls.size() >= kMaxCalls) g_calls.pop_front();
  g_calls.push_back(std::move(c));
}

U16 toU16(const unicode* s) { return s == nullptr ? U16() : U16(c16(s)); }

std::string toUtf8(const unicode* s) { return toUtf8(toU16(s)); }

std::string toUtf8(const U16& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    uint32_t c = s[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
      // Joins a surrogate pair: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, written
      // below as F0 9F 98 80.
      c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      // A surrogate without its partner has no valid UTF-8 form and becomes U+FFFD, so the output
      // stays valid.
      c = 0xFFFD;
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

U16 fromUtf8(const std::string& s) {
  U16 out;
  size_t i = 0;
  while (i < s.size()) {
    const auto b = static_cast<unsigned char>(s[i]);
    uint32_t c = 0xFFFD;
    // The lead byte gives the sequence length; 0 marks a byte that cannot start one, such as a
    // stray continuation byte.
    size_t len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
    if (len == 0 || i + len > s.size()) {
      ++i;
    } else {
      // The mask strips the length bits: for E2 82 AC, E2 & 0x0F is 2, and the two following bytes
      // make it 0x82 and then 0x20AC.
      c = len == 1 ? b : b & (0x7F >> len);
      bool ok = true;
      for (size_t k = 1; k < len; ++k) {
        const auto n = static_cast<unsigned char>(s[i + k]);
        if ((n & 0xC0) != 0x80) ok = false;
        c = (c << 6) | (n & 0x3F);
      }
      // The smallest code point for each length, used to refuse overlong forms. C0 80 decodes to
      // 0, below 0x80, and is rejected.
      static const uint32_t lowest[] = {0, 0, 0x80, 0x800, 0x10000};
      if (!ok || c < lowest[len] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
        c = 0xFFFD;
        // Skips one byte, not the whole sequence, so a valid character right after a broken lead
        // byte is still found. C0 80 therefore yields two U+FFFD.
        ++i;
      } else {
        i += len;
      }
    }
    if (c >= 0x10000) {
      // Splits into a surrogate pair: 0x1F600 less 0x10000 is 0xF600, giving D83D and DE00.
      c -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (c >> 10));
      out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    } else {
      out += static_cast<char16_t>(c);
    }
  }
  return out;
}

// room counts 16-bit units including the terminator: "abc" needs 4. With less, the output becomes
// an empty string rather than a cut name; with room 0 nothing is written.
int copyOut(const U16& s, unicode* out, size_t room) {
  if (room == 0) return DDS_ERR_INSUFFICIENT_BUFFER;
  if (s.size() + 1 > room) {
    out[0] = 0;
    return DDS_ERR_INSUFFICIENT_BUFFER;
  }
  std::memcpy(out, s.data(), s.size() * 2);
  out[s.size()] = 0;
  return 0;
}

void dispatch(const std::vector<dirstore::Change>& changes) {
  Server* srv = server();
  if (srv == nullptr || !srv->options.dispatch || changes.empty()) return;
  std::vector<std::shared_ptr<Event>> events;
  // Events and cache records are both made within one read of the store, after the commit.
  srv->store->read([&](dirstore::Session& s) {
    eventsOf(s, changes, &events);
    cacheTransaction(s, changes);
    return 0;
  });
  // Raised after the read has ended, so that handlers do not run inside it.
  raise(events);
}

int writeAndDispatch(const std::function<int(dirstore::Session&)>& fn) {
  Server* srv = server();
  if (srv == nullptr) return DDS_ERR_SYSTEM_FAILURE;
  std::vector<dirstore::Change> changes;
  int rc = srv->store->write(TMTime(), fn, &changes);
  // A failed write hands nothing on. The result is the write's own; dispatch has no say in it.
  if (rc == 0) dispatch(changes);
  return rc;
}

int takeServerInfoFault() {
  int left = g_serverInfoFaults.load();
  while (left > 0) {
    // When another thread changes the count first, the exchange reloads left and the loop tests it
    // again, so n faults are handed out exactly n times and the count does not drop below 0.
    if (g_serverInfoFaults.compare_exchange_weak(left, left - 1)) return DDS_ERR_NO_SUCH_ENTRY;
  }
  return 0;
}

int takeCacheReadFault(uint32_t* revision) {
  std::lock_guard<std::mutex> hold(g_faultLock);
  // With no fault left, *revision is not written, so callers may read it only after a nonzero
  // code.
  if (g_cacheFaultTimes <= 0) return 0;
  --g_cacheFaultTimes;
  *revision = g_cacheFaultRevision;
  return g_cacheFaultCode;
}

const ValueCipher* privateKeyCipher(std::shared_ptr<ValueCipher>* holder) {
  std::lock_guard<std::mutex> hold(g_cipherLock);
  *holder = g_cipher;
  // The pointer is good for as long as the caller keeps holder, even if setPrivateKeyCipher
  // replaces the cipher meanwhile. It is null when no cipher is set.
  return holder->get();
}

}  // namespace detail

using detail::Server;

int start(const Options& options, std::string* error) {
  auto fail = [&](int code, const std::string& why) {
    if (error != nullptr) *error = why;
    return code;
  };
  // One server per process. The pointer is published only near the end, so calls to start must not
  // overlap.
  if (detail::server() != nullptr) return fail(DDS_ERR_INVALID_REQUEST, "the server runs already");
  std::string why;
  auto store = dirstore::Store::open(options.storePath, &why);
  if (store == nullptr) return fail(DDS_ERR_SYSTEM_FAILURE, "cannot open the store: " + why);
  auto srv = std::make_unique<Server>();
  srv->options = options;
  uint32_t now = TMTime();
  int rc = store->write(now, [&](dirstore::Session& s) { return detail::seed(s, options.treeName); });
  int64_t last = 0;
  if (rc == 0) {
    rc = store->read([&](dirstore::Session& s) {
      std::string server;
      dirstore::SchemaItem state;
      int r = s.setting("server", &server);
      if (r == 0) r = s.attributeByName(detail::kStateAttribute, &state);
      if (r == 0) r = s.lastChange(&last);
      srv->serverId = static_cast<uint32_t>(std::strtoul(server.c_str(), nullptr, 10));
      srv->stateAttr = state.id;
      return r;
    });
  }
  if (rc != 0) return fail(rc, "cannot prepare the store: " + store->lastError());
  if (KEM_Startup(reinterpret_cast<KEM_ModHandle>(static_cast<uintptr_t>(getpid())), nullptr) != 0)
    return fail(DDS_ERR_SYSTEM_FAILURE, "cannot start the platform layer");
  srv->store = std::move(store);
  // Polling begins after the last change already in the store, so neither the seeding nor older
  // history is dispatched.
  srv->polledUpTo = last;
  srv->pool = std::make_unique<detail::Pool>();
  srv->modules = std::make_unique<detail::ModuleTable>();
  srv->contexts = std::make_unique<detail::ContextTable>();
  // Replaces whatever cipher was set before, so a caller wanting its own must set it after start.
  setPrivateKeyCipher(cacheCipher());
  Server* raw = srv.release();
  // Published once the members are in place, and before the poller starts, since pollChanges
  // returns at once when server() is null.
  detail::g_server.store(raw, std::memory_order_release);
  if (options.dispatch && options.pollMs > 0) raw->poller = std::thread(detail::pollerLoop, raw);
  return 0;
}

void stop() {
  Server* srv = detail::server();
  if (srv == nullptr) return;
  if (srv->poller.joinable()) {
    {
      std::lock_guard<std::mutex> hold(srv->pollerGate);
      srv->pollerStop = true;
    }
    srv->pollerWake.notify_all();
    // The poller is joined first, so it can dispatch nothing more while the pool is drained.
    srv->poller.join();
  }
  // Drained while server() still answers, for work that calls back into the server.
  srv->pool->drain();
  detail::clearRegistrations();
  detail::g_server.store(nullptr, std::memory_order_release);
  srv->modules.reset();
  delete srv;
  KEM_Cleanup(nullptr);
}

bool running() { return detail::server() != nullptr; }

dirstore::Store& store() { return *detail::server()->store; }

int pollChanges() {
  Server* srv = detail::server();
  if (srv == nullptr || !srv->options.dispatch) return 0;
  // One poll at a time: the poller thread and a direct caller would otherwise read the same
  // position and dispatch the same changes twice.
  std::lock_guard<std::mutex> hold(srv->pollLock);
  constexpr int kPage = 10000;
  int handled = 0;
  for (;;) {
    std::vector<dirstore::Change> rows;
    int64_t from = srv->polledUpTo.load();
    if (srv->store->read([&](dirstore::Session& s) { return s.changesAfter(from, kPage, &rows); }) != 0)
      return handled;
    const bool full = static_cast<int>(rows.size()) == kPage;
    size_t end = rows.size();
    // A full page may cut the last transaction: it waits for the next page.
    if (full)
      while (end > 0 && rows[end - 1].txn == rows.back().txn) --end;
    // If a page of 10000 rows ends with three rows of one transaction, end drops to 9997 and those
    // three head the next page. When the whole page is one transaction end falls to 0, and without
    // this line the loop would read the same page for ever.
    if (full && end == 0) end = rows.size();  // one huge transaction: take it as it is
    size_t k = 0;
    while (k < end) {
      size_t j = k;
      while (j < end && rows[j].txn == rows[k].txn) ++j;
      // Changes of this store's own origin are passed over, because writeAndDispatch has handed
      // them on already; they are not counted in the result either.
      if (rows[k].origin != srv->store->origin()) {
        std::vector<dirstore::Change> txn(rows.begin() + static_cast<long>(k),
                                          rows.begin() + static_cast<long>(j));
        detail::dispatch(txn);
        handled += static_cast<int>(j - k);
      }
      k = j;
    }
    // Moves past skipped transactions too, so they are not read again.
    if (end > 0) srv->polledUpTo = rows[end - 1].seq;
    if (!full) return handled;
  }
}

// Widened to 64 bits, so every 32-bit time, 0 included, stays distinct from the -1 that selects
// the system clock.
void setClock(uint32_t seconds) { detail::g_clock = seconds; }
void useSystemClock() { detail::g_clock = -1; }

void failCacheReads(int code, int times, uint32_t revision) {
  std::lock_guard<std::mutex> hold(detail::g_faultLock);
  detail::g_cacheFaultCode = code;
  detail::g_cacheFaultTimes = times;
  detail::g_cacheFaultRevision = revision;
}

void failServerInfo(int times) { detail::g_serverInfoFaults = times; }

void holdPool(bool hold) {
  Server* srv = detail::server();
  if (srv != nullptr) srv->pool->hold(hold);
}

void waitForWork() {
  Server* srv = detail::server();
  // Does nothing when no server runs, like holdPool.
  if (srv != nullptr) srv->pool->drain();
}

int poolBusy() {
  Server* srv = detail::server();
  return srv != nullptr ? srv->pool->busy() : 0;
}

std::vector<Call> calls() {
  std::lock_guard<std::mutex> hold(detail::g_callLock);
  return std::vector<Call>(detail::g_calls.begin(), detail::g_calls.end());
}

std::vector<Call> calls(const std::string& function) {
  std::vector<Call> out;
  // calls() returns a copy, so moving elements out of it leaves the record itself intact.
  for (Call& c : calls())
    if (c.function == function) out.push_back(std::move(c));
  return out;
}

void clearCalls() {
  std::lock_guard<std::mutex> hold(detail::g_callLock);
  detail::g_calls.clear();
}

std::vector<std::string> loadedModules() {
  Server* srv = detail::server();
  return srv != nullptr ? srv->modules->names() : std::vector<std::string>();
}

void setPrivateKeyCipher(ValueCipher cipher) {
  std::lock_guard<std::mutex> hold(detail::g_cipherLock);
  // An empty function is stored as null, so that users see "no cipher" instead of a function that
  // throws when called.
  detail::g_cipher = cipher ? std::make_shared<ValueCipher>(std::move(cipher)) : nullptr;
}

}  // namespace dirserver

extern "C" uint32_t TMTime(void) {
  int64_t fixed = dirserver::detail::g_clock.load();
  if (fixed >= 0) return static_cast<uint32_t>(fixed);
  return static_cast<uint32_t>(std::time(nullptr));
}

extern "C" void SYSleepWithDelay(void) { std::this_thread::sleep_for(std::chrono::milliseconds(20)); }
