// Fuzz target of the cache pass: whatever a driver's cache holds, the pass
// must check it, hand over only records that lie inside the block, recover
// from damage and end, never reading outside the block. The input is the
// cache's records; a commit is appended so that a pass can always end on a
// batch boundary. The server stand-in runs in this process; the driver
// objects are the recording forwarders, which copy every record handed
// over (so a record reaching past its block is caught by the sanitizer).
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "crypto/zrs.h"
#include "dirapi/cache.h"
#include "dirapi/client.h"
#include "dirapi/server.h"
#include "dirserver/admin.h"
#include "dirserver/dirserver.h"
#include "driver/worker.h"
#include "fuzz_server.h"
#include "forwarders/recording_forwarders.h"
#include "ktdim/ktdim.h"
#include "os/os_layer.h"

namespace {

const std::string kSet = "\\TREE\\system\\DriverSet";
std::string g_folder;
std::string g_cachePath;
std::vector<unicode> g_cacheName;
KTDriverList* g_entry = nullptr;
constexpr int kRunsPerServer = 2000;
int g_runs = 0;

void removeFolder() {
  if (g_folder.empty()) return;
  unlink(g_cachePath.c_str());
  unlink((g_folder + "/VANTIX.LOG").c_str());
  rmdir(g_folder.c_str());
}

void startServer() {
  ktdimfuzz::startServer(g_folder);
  uint32_t driverID = 0, subID = 0;
  if (dirserver::admin::addEntry(kSet, "fuzz", "Vantix-Driver", &driverID) != 0 ||
      dirserver::admin::addEntry(kSet + "\\fuzz", "sub", "Vantix-Subscriber", &subID) != 0 ||
      KTDriverListInit() != 1)
    abort();
  g_entry = static_cast<KTDriverList*>(calloc(1, sizeof(KTDriverList)));
  g_entry->DRVThreadInfo = static_cast<TPWorkInfo*>(calloc(1, sizeof(TPWorkInfo)));
  g_entry->entryID = driverID;
  g_entry->subEntryID = subID;
  g_entry->pubEntryID = 0xFFFFFFFF;
  const std::string file = std::to_string(driverID) + ".KVQ";
  g_cachePath = g_folder + "/" + file;
  g_cacheName.assign(file.begin(), file.end());
  g_cacheName.push_back(0);
  memcpy(g_entry->cacheFile, g_cacheName.data(), g_cacheName.size() * sizeof(unicode));
  const unicode semName[] = {'K', 'T', 'D', 'r', 'i', 'v', 'e', 'r', 'S', 'e', 'm', '-', 'f', 0};
  if (KTSemaphoreCreate(semName, 1, &g_entry->semaphore) != 0) abort();
  KTSemaphoreAcquire(KTDriverCritSec);
  KTLinkDriverEntry(g_entry);
  KTSemaphoreSignal(KTDriverCritSec);
}

void stopServer() {
  g_entry->driverBound = KT_DRIVER_FINISHED;
  KTDriverListExit();
  g_entry = nullptr;
  ktdimfuzz::stopServer();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_folder = ktdimfuzz::setUp("/tmp/ktdim-cache-fuzz.XXXXXX");
  atexit(removeFolder);
  startServer();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4 * KT_EVENT_MAX_SIZE) return -1;
  if (++g_runs % kRunsPerServer == 0) {
    stopServer();
    startServer();
  }
  unlink(g_cachePath.c_str());
  std::vector<uint8_t> cache(data, data + size);
  KTIM_EVENT commit;
  memset(&commit, 0, sizeof commit);
  commit.VStructSize = sizeof commit;
  commit.VEventVersion = KT_EVENT_VERSION;
  commit.VAction = KT_COMMIT_XACTION;
  const auto* c = reinterpret_cast<const uint8_t*>(&commit);
  cache.insert(cache.end(), c, c + sizeof commit);
  if (KTWriteCacheBlock(g_cacheName.data(), sizeof VANTIX_CACHE_HEADER, VANTIX_CACHE_HEADER, 0, 0) != 0 ||
      KTWriteCacheBlock(g_cacheName.data(), static_cast<uint32_t>(cache.size()), cache.data(), 0, 0) != 0)
    abort();
  ktdimtest::forwarders::reset();
  dirserver::clearCalls();
  dirserver::clearTraces();
  g_entry->driverState = KT_DRIVER_RUNNING;
  g_entry->retryExpirationTime = 0;
  g_entry->driverRequestedShutdown = 0;
  g_entry->lastFailureKey = 0;
  KTCacheOverflow = 1;
  // A pass that waits behind records without a boundary (the appended
  // commit swallowed by a record around it) polls the cache: it is stopped
  // after a few reads, as the engine would stop the driver.
  std::atomic<bool> done{false};
  std::thread watch([&] {
    while (!done) {
      if (dirserver::calls("KTReadCacheBlock").size() > 6) g_entry->driverRequestedShutdown = 1;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  for (int pass = 0; pass < 16 && g_entry->driverRequestedShutdown == 0; ++pass)
    if (!DRVProcessCachedTransactions(g_entry) && g_entry->driverState != KT_DRIVER_RUNNING) break;
  done = true;
  watch.join();
  return 0;
}
