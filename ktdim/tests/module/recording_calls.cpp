// Recording stand-ins of the JVM loader's jar registration and of the
// trace-hook installation, linked into the module's test program in their
// place (the Java driver objects are the recording forwarders').
#include "module/recording_calls.h"

#include <dlfcn.h>

#include <mutex>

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
