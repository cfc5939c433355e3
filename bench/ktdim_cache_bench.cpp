// The engine module's cache drain against its ceiling, side by side in one
// run, in one Java virtual machine (loaded through libzolt with the engine
// doubles' vantix.jar and moxel.jar; the Driver double quiet, so it does
// nothing with what it gets):
//
// - drain: a driver entry bound to its Java driver object, its cache file
//   read, checked, handed over record by record in brackets (SubmitEvent),
//   timestamped and purged by DRVProcessCachedTransactions until empty;
// - ceiling: the same cache file read block by block with
//   KTReadCacheBlock, its records walked, one no-op static JNI call per
//   record (Thread.onSpinWait), nothing purged.
//
// Events per second (every record counts, brackets too); ratio = drain /
// ceiling: 0.8 the target, 0.5 the least that is acceptable. Median of the
// timed runs after one untimed; beside each drain its count of server
// calls, and after the table what the server's three calls of a small
// transaction's pass cost alone. Then the latency from a cache write to the
// driver's purge of it (after submitEvent and commit), through the
// driver's own worker on the server's pool, which polls an empty cache
// every 100 ms: the floor.
#include <jni.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "cache/cache_records.h"
#include "dirapi/client.h"
#include "dirapi/errors.h"
#include "dirapi/events.h"
#include "dirapi/server.h"
#include "dirserver/admin.h"
#include "dirserver/dirserver.h"
#include "driver/driver_list.h"
#include "driver/driver_name.h"
#include "driver/forwarders.h"
#include "driver/worker.h"
#include "ktdim/ktdim.h"
#include "os/os_layer.h"
#include "testsupport/jni_thread.h"
#include "testsupport/temp_dir.h"
#include "testsupport/u16.h"
#include "zolt/zolt.h"

namespace {

using ktdimtest::Bytes;
using ktdimtest::RecordSpec;
using Clock = std::chrono::steady_clock;

constexpr uint32_t kClass = 7;
int g_moduleToken = 0;

// Ends the run saying why, with the pending Java exception when given an
// environment (_exit: the machine cannot be destroyed).
[[noreturn]] void fail(const char* what, JNIEnv* env = nullptr) {
  if (env != nullptr && env->ExceptionCheck()) env->ExceptionDescribe();
  fprintf(stderr, "ktdim_cache_bench: %s\n", what);
  fflush(nullptr);
  _exit(1);
}

void check(JNIEnv* env, const char* what) {
  if (env->ExceptionCheck()) fail(what, env);
}

double seconds(Clock::time_point a) { return std::chrono::duration<double>(Clock::now() - a).count(); }

double median(std::vector<double> t) {
  std::sort(t.begin(), t.end());
  return t[t.size() / 2];
}

// A cache's records and how many there are.
struct Cache {
  Bytes bytes;
  uint32_t events = 0;
  void add(const Bytes& r) {
    bytes.insert(bytes.end(), r.begin(), r.end());
    ++events;
  }
};

Bytes bracket(uint32_t action, uint32_t time) {
  RecordSpec s;
  s.action = action;
  s.time = time;
  return ktdimtest::record(s);
}

// One value added to a user: about 150 bytes, as a directory change is.
Bytes change(uint32_t i, uint32_t time) {
  RecordSpec s;
  s.action = KT_ADD_VALUE;
  s.entryID = 10000 + i % 5000;
  s.time = time;
  s.classID = kClass;
  s.objectName = "\\TREE\\system\\users\\user" + std::to_string(i % 5000);
  s.attrName = "Description";
  const testsupport::u16string v = testsupport::u16("value " + std::to_string(i));
  const auto* p = reinterpret_cast<const uint8_t*>(v.c_str());
  s.value.assign(p, p + (v.size() + 1) * 2);
  s.hasValue = true;
  return ktdimtest::record(s);
}

// `n` transactions of one change each.
Cache smallTransactions(uint32_t n) {
  Cache c;
  for (uint32_t i = 0; i < n; ++i) {
    c.add(bracket(KT_START_XACTION, 1000 + i));
    c.add(change(i, 1000 + i));
    c.add(bracket(KT_COMMIT_XACTION, 1000 + i));
  }
  return c;
}

// One transaction of changes that holds `bytes` bytes.
Cache oneTransaction(size_t bytes) {
  Cache c;
  c.add(bracket(KT_START_XACTION, 1000));
  for (uint32_t i = 0; c.bytes.size() < bytes; ++i) c.add(change(i, 1000));
  c.add(bracket(KT_COMMIT_XACTION, 1000));
  return c;
}

uint64_t fileSize(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

// A driver with a subscriber, and its cache.
struct Driver {
  uint32_t id = 0, sub = 0;
  testsupport::u16string cacheName;
  std::string cachePath;
};

Driver addDriver(const std::string& rdn, const std::string& dataFolder) {
  Driver d;
  const std::string set = dirserver::admin::driverSetName();
  if (dirserver::admin::addEntry(set, rdn, "Vantix-Driver", &d.id) != 0 ||
      dirserver::admin::addEntry(set + "\\" + rdn, "sub", "Vantix-Subscriber", &d.sub) != 0)
    fail("driver entries");
  d.cacheName = testsupport::u16(std::to_string(d.id) + ".KVQ");
  d.cachePath = dataFolder + "/" + std::to_string(d.id) + ".KVQ";
  return d;
}

void writeCache(const Driver& d, const Bytes& records) {
  unlink(d.cachePath.c_str());
  if (KTWriteCacheBlock(d.cacheName.c_str(), sizeof VANTIX_CACHE_HEADER, VANTIX_CACHE_HEADER, 0, 0) != 0 ||
      (!records.empty() &&
       KTWriteCacheBlock(d.cacheName.c_str(), static_cast<uint32_t>(records.size()), records.data(), 0, 0) != 0))
    fail("KTWriteCacheBlock");
}

// The driver's list entry, bound by this thread to a Java driver object.
KTDriverList* bindEntry(const Driver& d) {
  auto* e = static_cast<KTDriverList*>(calloc(1, sizeof(KTDriverList)));
  e->DRVThreadInfo = static_cast<TPWorkInfo*>(calloc(1, sizeof(TPWorkInfo)));
  e->entryID = d.id;
  e->subEntryID = d.sub;
  e->pubEntryID = 0xFFFFFFFF;
  e->driverState = KT_DRIVER_RUNNING;
  for (size_t i = 0; i < d.cacheName.size(); ++i) e->cacheFile[i] = d.cacheName[i];
  if (KTSemaphoreCreate(testsupport::u16("KTDriverSem-bench").c_str(), 1, &e->semaphore) != 0)
    fail("KTSemaphoreCreate");
  ktdim::DriverName name(d.id);
  if (startKTDI(KTTreeName, name.name, nullptr, 0, &e->ktdiHandle, &e->pJNICommQ) != 0 || e->ktdiHandle == nullptr)
    fail("startKTDI");
  e->driverBound = KT_DRIVER_BOUND;
  KTSemaphoreAcquire(KTDriverCritSec);
  KTLinkDriverEntry(e);
  KTSemaphoreSignal(KTDriverCritSec);
  return e;
}

// Passes until one says nothing remains; the cache is empty then.
void drain(KTDriverList* e, const Driver& d) {
  while (DRVProcessCachedTransactions(e)) {
  }
  if (fileSize(d.cachePath) != sizeof VANTIX_CACHE_HEADER) fail("the drain stopped before the cache's end");
}

// Mean microseconds of `n` calls.
double perCall(int n, const std::function<void()>& f) {
  const auto a = Clock::now();
  for (int i = 0; i < n; ++i) f();
  return seconds(a) * 1e6 / n;
}

// Reads the cache block by block, one no-op static call per record.
uint32_t ceiling(JNIEnv* env, jclass thread, jmethodID noop, const Driver& d) {
  uint32_t offset = 0, events = 0;
  for (;;) {
    uint32_t size = 0, more = 0;
    unsigned char* block = nullptr;
    if (KTReadCacheBlock(d.cacheName.c_str(), offset, &size, &block, &more) != 0) fail("KTReadCacheBlock");
    uint32_t pos = 0;
    while (size - pos >= sizeof(KTIM_EVENT)) {
      uint32_t n = 0;
      std::memcpy(&n, block + pos, 4);
      if (n < sizeof(KTIM_EVENT) || n > size - pos) break;
      env->CallStaticVoidMethod(thread, noop);
      ++events;
      pos += n;
    }
    free(block);
    offset += pos;
    if (more == 0) break;
  }
  if (env->ExceptionCheck()) check(env, "onSpinWait");
  return events;
}

int stateHandler(uint32_t type, uint32_t, const void* data, int) {
  if (type == DSE_DRIVER_STATE_CHANGE) EVLDriverStateChangeReport(static_cast<const DSEEntryInfo*>(data));
  return 0;
}

uint32_t driverState(uint32_t id) {
  uint32_t s = 0;
  dirserver::admin::driverState(dirserver::admin::nameOf(id), &s);
  return s;
}

}  // namespace

int main() {
  auto data = std::make_unique<testsupport::TempDir>("ktdim-cache-bench");
  if (data->path().empty()) fail("data folder");
  dirserver::Options options;
  options.dataFolder = data->path();
  std::string why;
  if (dirserver::start(options, &why) != 0) fail(why.c_str());
  dirserver::useSystemClock();
  KTEModuleHandle = reinterpret_cast<KEM_ModHandle>(&g_moduleToken);
  if (DDSGetServerInfo(nullptr, KTTreeName, nullptr, nullptr, nullptr, nullptr, nullptr) != 0 ||
      DDCCreateContext(KTEModuleHandle, &KTIMContext) != 0)
    fail("server");

  setenv("ZOLT_JAR_DIR", ENGINE_JAR_DIR, 1);
  unsetenv("ZOLT_CLASSPATH");
  if (ZOLT_RegisterSystemJar("vantix.jar") != ZOLT_OK || ZOLT_RegisterSystemJar("moxel.jar") != ZOLT_OK)
    fail("ZOLT_RegisterSystemJar");
  JavaVM* vm = nullptr;
  if (ZOLT_GetJVM(&vm, [](int) {}, 0, 0) != ZOLT_OK || vm == nullptr) fail("ZOLT_GetJVM");
  testsupport::AttachedThread attached(vm);
  JNIEnv* env = attached.env();
  if (env == nullptr) fail("attach");
  jclass system = env->FindClass("java/lang/System");
  check(env, "System");
  env->CallStaticObjectMethod(
      system, env->GetStaticMethodID(system, "setProperty", "(Ljava/lang/String;Ljava/lang/String;)Ljava/lang/String;"),
      env->NewStringUTF("vantix.testbed.driverQuiet"), env->NewStringUTF("true"));
  check(env, "setProperty");
  jclass thread = env->FindClass("java/lang/Thread");
  check(env, "Thread");
  jmethodID noop = env->GetStaticMethodID(thread, "onSpinWait", "()V");
  check(env, "onSpinWait");

  if (KTDriverListInit() != 1) fail("KTDriverListInit");
  const Driver d = addDriver("drv", data->path());
  KTDriverList* entry = bindEntry(d);

  printf("engine module cache drain (median; events/s, every record counted; ratio = drain / ceiling,\n"
         "target >= 0.8, least 0.5)\n");
  printf("%-26s %8s %8s %13s %13s %6s\n", "cache", "MB", "events", "drain ev/s", "ceiling ev/s", "ratio");
  struct Size {
    const char* name;
    Cache cache;
    int runs;
  };
  Size sizes[] = {{"10 000 small transactions", smallTransactions(10000), 5},
                  {"100 000 small transactions", smallTransactions(100000), 3},
                  {"one 10 MB transaction", oneTransaction(10u << 20), 3}};
  for (const Size& s : sizes) {
    std::vector<double> drains, ceilings;
    size_t reads = 0, purges = 0, calls = 0;
    for (int run = 0; run <= s.runs; ++run) {
      writeCache(d, s.cache.bytes);
      env->PushLocalFrame(16);
      auto a = Clock::now();
      if (ceiling(env, thread, noop, d) != s.cache.events) fail("the ceiling read a different count");
      const double c = seconds(a);
      dirserver::clearCalls();
      a = Clock::now();
      drain(entry, d);
      const double t = seconds(a);
      env->PopLocalFrame(nullptr);
      reads = dirserver::calls("KTReadCacheBlock").size();
      purges = dirserver::calls("KTPurgeCacheBlock").size();
      calls = dirserver::calls().size();
      dirserver::clearCalls();
      dirserver::clearTraces();
      if (run == 0) continue;  // warm-up
      ceilings.push_back(c);
      drains.push_back(t);
    }
    const double drainRate = s.cache.events / median(drains);
    const double ceilingRate = s.cache.events / median(ceilings);
    printf("%-26s %8.1f %8u %13.0f %13.0f %6.2f   (drain: %zu reads, %zu purges, %zu server calls)\n", s.name,
           s.cache.bytes.size() / 1048576.0, s.cache.events, drainRate, ceilingRate, drainRate / ceilingRate, reads,
           purges, calls);
    fflush(stdout);
  }

  // Where a small transaction's pass goes: the server's three calls alone.
  {
    const Cache c = smallTransactions(10000);
    const uint32_t one = static_cast<uint32_t>(c.bytes.size() / 10000);
    writeCache(d, c.bytes);
    const double read = perCall(5000, [&] {
      uint32_t size = 0, more = 0;
      unsigned char* block = nullptr;
      if (KTReadCacheBlock(d.cacheName.c_str(), 0, &size, &block, &more) != 0) fail("KTReadCacheBlock");
      free(block);
    });
    const double purge = perCall(5000, [&] {
      if (KTPurgeCacheBlock(d.cacheName.c_str(), one, 0) != 0) fail("KTPurgeCacheBlock");
    });
    uint32_t t = 5000;
    const double stamp = perCall(5000, [&] {
      if (DDCUpdateDriverTimestamp(KTIMContext, d.sub, ++t) != 0) fail("DDCUpdateDriverTimestamp");
    });
    dirserver::clearCalls();
    printf("\na small transaction's server calls alone: block read %.1f us, purge %.1f us, timestamp %.1f us\n",
           read, purge, stamp);
  }

  // The latency through the driver's worker: one small transaction written
  // at a spread of moments against the worker's poll.
  KTIMWorkerRunning = 1;
  if (DDSRegisterForEvent(KTEModuleHandle, DSE_PRIORITY_INLINE, DSE_DRIVER_STATE_CHANGE, 0, stateHandler) != 0)
    fail("DDSRegisterForEvent");
  const Driver w = addDriver("worker", data->path());
  writeCache(w, {});
  KTInitializeDriver(w.id);
  for (auto a = Clock::now(); driverState(w.id) != KT_DRIVER_RUNNING; std::this_thread::sleep_for(std::chrono::milliseconds(1)))
    if (seconds(a) > 30) fail("the worker's driver did not start");
  const Bytes one = smallTransactions(1).bytes;
  std::vector<double> latencies;
  for (int i = 0; i < 41; ++i) {
    std::this_thread::sleep_for(std::chrono::microseconds(37000 * i % 100000));
    const auto a = Clock::now();
    if (KTWriteCacheBlock(w.cacheName.c_str(), static_cast<uint32_t>(one.size()), one.data(), 0, 0) != 0)
      fail("KTWriteCacheBlock");
    while (fileSize(w.cachePath) > sizeof VANTIX_CACHE_HEADER) {
      if (seconds(a) > 10) fail("the worker did not take the transaction");
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    latencies.push_back(seconds(a));
  }
  std::sort(latencies.begin(), latencies.end());
  printf("\ncache write to its purge by the worker (after submitEvent and commit), %zu writes: median %.1f ms, "
         "least %.1f ms, most %.1f ms (floor: the 100 ms poll)\n",
         latencies.size(), latencies[latencies.size() / 2] * 1e3, latencies.front() * 1e3, latencies.back() * 1e3);
  fflush(nullptr);

  exitIMService = 1;
  dirserver::waitForWork();
  dirserver::stop();
  data.reset();
  _exit(0);  // the machine cannot be destroyed
}
