// Recording stand-ins of the calls the life cycle makes of the driver
// workers, the Java side and the JVM loader, linked into the module's test
// program in their place.
#include "module/recording_calls.h"

#include <dlfcn.h>

#include <mutex>

#include "ktdim/ktdim.h"
#include "module/driver_calls.h"
#include "vantix/trace_hooks.h"

namespace moduletest {

namespace {
std::mutex lock;
Recorded recorded;
}  // namespace

Recorded record() {
  std::lock_guard<std::mutex> hold(lock);
  return recorded;
}

void clearRecord() {
  std::lock_guard<std::mutex> hold(lock);
  recorded = Recorded{};
}

}  // namespace moduletest

using moduletest::lock;
using moduletest::recorded;

extern "C" void KTInitializeDriver(uint32_t entryID) {
  std::lock_guard<std::mutex> hold(lock);
  recorded.startedDrivers.push_back(entryID);
}

extern "C" int EVLDriverStateChangeReport(const DSEEntryInfo* info) {
  std::lock_guard<std::mutex> hold(lock);
  recorded.stateEvents.push_back(info->entryID);
  return 0;
}

extern "C" int stopJVM(void) {
  std::lock_guard<std::mutex> hold(lock);
  ++recorded.jvmStops;
  recorded.workerAtJvmStop = __atomic_load_n(&KTIMWorkerRunning, __ATOMIC_SEQ_CST);
  return 0;
}

extern "C" int ZOLT_RegisterSystemJar(const char* jarName) {
  std::lock_guard<std::mutex> hold(lock);
  recorded.jars.push_back(jarName != nullptr ? jarName : "(null)");
  return 0;
}

// Recorded, then handed to libvantix's own.
extern "C" void plat_setTraceHooks(TRACE_INIT_HOOK ih, TRACE_HOOK th, TRACE_STOP_HOOK sh) {
  {
    std::lock_guard<std::mutex> hold(lock);
    recorded.hooks.push_back(ih != nullptr && th != nullptr && sh != nullptr);
  }
  using Set = void (*)(TRACE_INIT_HOOK, TRACE_HOOK, TRACE_STOP_HOOK);
  static const Set next = reinterpret_cast<Set>(dlsym(RTLD_NEXT, "plat_setTraceHooks"));
  if (next != nullptr) next(ih, th, sh);
}
