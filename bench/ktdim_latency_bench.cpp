// The engine module's latency from a directory change to a native shim: the
// server stand-in runs in this process over an in-memory store seeded with
// a driver of start option 2 whose Driver double hosts the test shim
// library; libktdim.so is loaded as the server loads it (LMLoadModule,
// module_init). Each round writes one value to a user entry in the process
// and waits for the shim's record to show the next execute. Printed: the
// median and the spread, beside the driver worker's 100 ms cache poll,
// which a change waits for up to once (the floor); the target is at most
// 1.5 times the floor.
//
//   ktdim_latency_bench <libktdim.so> <test shim library> [--rounds N]
// ZOLT_JAR_DIR, ZOLT_CLASSPATH and the loader's library path are set by
// ktdim_latency_bench.sh.
#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "dirapi/modules.h"
#include "dirapi/types.h"
#include "dirserver/admin.h"
#include "dirserver/dirserver.h"
#include "testshim/testshim.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr double kFloorMs = 100.0;  // the driver worker's cache poll
constexpr double kTargetFactor = 1.5;

std::string g_dataFolder;  // the server's data folder (its cache files), removed at the end

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "ktdim_latency_bench: %s\n", what.c_str());
  if (!g_dataFolder.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(g_dataFolder, ignored);
  }
  std::_Exit(1);  // threads of the server and the module may still run
}

// A 16-bit text value as the store keeps it (no terminator).
dirstore::Bytes textBytes(const std::string& text) {
  dirstore::Bytes out;
  for (unsigned char c : text) {
    const char16_t unit = c;
    const auto* p = reinterpret_cast<const uint8_t*>(&unit);
    out.insert(out.end(), p, p + 2);
  }
  return out;
}

dirstore::Bytes integerBytes(uint32_t value) {
  const auto* p = reinterpret_cast<const uint8_t*>(&value);
  return dirstore::Bytes(p, p + 4);
}

using ModuleInit = int (*)(KEM_ModHandle);
using ModuleExit = int (*)();

// The module as the server holds it: loaded, its entry points resolved.
struct Module {
  KEM_ModHandle handle = nullptr;
  ModuleInit init = nullptr;
  ModuleExit exit = nullptr;

  void load(const std::string& path) {
    void* i = nullptr;
    void* e = nullptr;
    int rc = LMLoadModule(nullptr, 0, path.c_str(), 0, &handle);
    if (rc == 0) rc = LMResolveName(handle, "module_init", &i);
    if (rc == 0) rc = LMResolveName(handle, "module_exit", &e);
    if (rc != 0) fail("cannot load " + path + ": " + std::to_string(rc));
    init = reinterpret_cast<ModuleInit>(i);
    exit = reinterpret_cast<ModuleExit>(e);
  }
  void unload() {
    dirserver::waitForWork();  // nothing of the module may run once it is unloaded
    LMUnloadModuleByHandle(nullptr, 0, handle);
    handle = nullptr;
  }
};

void startServer() {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp != nullptr && *tmp != 0 ? tmp : "/tmp") + "/ktdim-latency.XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) fail("no scratch folder");
  g_dataFolder = pattern;
  dirserver::Options options;
  options.dataFolder = g_dataFolder;
  std::string why;
  if (dirserver::start(options, &why) != 0) fail("the server stand-in did not start: " + why);
}

void stopServer() {
  dirserver::stop();
  std::error_code ignored;
  std::filesystem::remove_all(g_dataFolder, ignored);
}

uint32_t stateOf(const std::string& driver) {
  uint32_t s = 0;
  dirserver::admin::driverState(driver, &s);
  return s;
}

bool waitUntil(const std::function<bool()>& done, int seconds) {
  const auto end = Clock::now() + std::chrono::seconds(seconds);
  while (!done()) {
    if (Clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

int latency(const std::string& modulePath, const std::string& shimPath, int rounds) {
  startServer();
  const std::string set = dirserver::admin::driverSetName();
  const std::string driver = set + "\\bench";
  if (dirserver::admin::addEntry(set, "bench", "Vantix-Driver") != 0 ||
      dirserver::admin::addEntry(driver, "Subscriber", "Vantix-Subscriber") != 0 ||
      dirserver::admin::addValue(driver, "Vantix-DriverStartOption", SYN_INTEGER, integerBytes(2)) != 0 ||
      dirserver::admin::addEntry("\\TREE", "user", "User") != 0)
    fail("seeding the store");

  // The Driver double hosts the shim for the driver "bench", quietly.
  const std::string options =
      "-Xrs -Dvantix.testbed.driverShim=bench=" + shimPath + " -Dvantix.testbed.driverShimEcho=false";
  setenv("ZOLT_JVM_OPTIONS", options.c_str(), 1);
  Module m;
  m.load(modulePath);
  if (m.init(m.handle) != 0) fail("module_init");
  if (!waitUntil([&] { return stateOf(driver) == 2; }, 60)) fail("the shim driver did not reach state 2");

  // The shim library the Driver double opened, for its record.
  void* shim = nullptr;
  if (!waitUntil([&] { return (shim = dlopen(shimPath.c_str(), RTLD_NOW | RTLD_NOLOAD)) != nullptr; }, 30))
    fail("the Driver double did not open " + shimPath);
  const TestShimControls shimControls = TestShimControls::of(shim);
  if (!shimControls.complete()) fail("the shim's control functions are missing");
  if (shimControls.waitFor("SubscriptionShim::init", 1, 30000) < 1) fail("the shim was not initialised");

  std::vector<double> ms;
  for (int i = 0; i < rounds; ++i) {
    const int before = shimControls.waitFor("SubscriptionShim::execute", 0, 0);
    const auto t0 = Clock::now();
    if (dirserver::admin::addValue("\\TREE\\user", "Description", SYN_CI_STRING,
                                   textBytes("change " + std::to_string(i))) != 0)
      fail("writing the change");
    if (shimControls.waitFor("SubscriptionShim::execute", before + 1, 10000) < before + 1)
      fail("change " + std::to_string(i) + " did not reach the shim's execute");
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    // Start the next change at an unrelated point of the worker's poll.
    std::this_thread::sleep_for(std::chrono::milliseconds(37 + (i * 53) % 97));
  }
  m.exit();
  m.unload();
  dlclose(shim);
  stopServer();

  std::sort(ms.begin(), ms.end());
  const double median = ms[ms.size() / 2];
  std::printf("store change -> shim execute, %d changes, one process\n", rounds);
  std::printf("  %-28s %10s %10s %10s\n", "", "min ms", "median ms", "max ms");
  std::printf("  %-28s %10.1f %10.1f %10.1f\n", "change to execute", ms.front(), median, ms.back());
  std::printf("  %-28s %10s %10.1f %10s\n", "worker poll (the floor)", "", kFloorMs, "");
  const bool met = median <= kTargetFactor * kFloorMs;
  std::printf("  median / floor %.2f (target at most %.1f): %s\n", median / kFloorMs, kTargetFactor,
              met ? "met" : "NOT met");
  return met ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && !(argc == 5 && std::strcmp(argv[3], "--rounds") == 0)) {
    std::fprintf(stderr,
                 "usage: %s <libktdim.so> <test shim library> [--rounds N]\n", argv[0]);
    return 2;
  }
  const int rounds = argc == 5 ? std::atoi(argv[4]) : 40;
  if (rounds < 1 || rounds > 10000) fail("rounds must be 1 to 10000");
  return latency(argv[1], argv[2], rounds);
}
