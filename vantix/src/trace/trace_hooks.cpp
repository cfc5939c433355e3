// The process-wide trace hooks, their installation and the fallback lookup of
// the engine module's hooks.
#include <dlfcn.h>
#include <sched.h>
#include <syslog.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "trace/trace_hooks_internal.h"

#ifndef VANTIX_MODULE_PREFIX
#define VANTIX_MODULE_PREFIX "/usr/lib"
#endif

namespace vantix {
namespace trace_detail {
namespace {

// The hooks that do nothing: a trace object that gets them has level 0 and
// returns from every trace call at once.
void bogusTraceInit(int& level, void*& context) {
  level = 0;
  context = nullptr;
}
void bogusTrace(const char*, void*) {}
void bogusTraceStop(void*) {}

// The installed hooks. Writers bump the sequence to odd, store, and bump it
// to even again; readers retry until they saw one even sequence value on
// both sides of their reads, so they always get one consistent set.
std::atomic<unsigned> g_hookSeq{0};
std::atomic<TRACE_INIT_HOOK> g_initHook{nullptr};
std::atomic<TRACE_HOOK> g_traceHook{nullptr};
std::atomic<TRACE_STOP_HOOK> g_stopHook{nullptr};

void systemLogSink(int priority, const char* message) { syslog(priority, "%s", message); }

std::atomic<LogSink> g_logSink{systemLogSink};

__attribute__((format(printf, 1, 2))) void logError(const char* format, ...) {
  char message[kModulePathSize + 1024];
  va_list args;
  va_start(args, format);
  int n = std::vsnprintf(message, sizeof message, format, args);
  va_end(args);
  if (n < 0) return;
  g_logSink.load()(LOG_ERR, message);
}

bool loadInstalled(TRACE_INIT_HOOK& ih, TRACE_HOOK& th, TRACE_STOP_HOOK& sh) {
  for (;;) {
    unsigned before = g_hookSeq.load();
    if (before & 1u) {
      sched_yield();
      continue;
    }
    ih = g_initHook.load();
    th = g_traceHook.load();
    sh = g_stopHook.load();
    if (g_hookSeq.load() == before) break;
  }
  return ih != nullptr && th != nullptr && sh != nullptr;
}

void give(TRACE_INIT_HOOK* ih, TRACE_HOOK* th, TRACE_STOP_HOOK* sh, TRACE_INIT_HOOK i,
          TRACE_HOOK t, TRACE_STOP_HOOK s) {
  if (ih) *ih = i;
  if (th) *th = t;
  if (sh) *sh = s;
}

}  // namespace

bool buildModulePath(const char* prefix, char* buffer, std::size_t size) {
  if (!buffer || size == 0) return false;
  int n = std::snprintf(buffer, size, "%s%s%s", prefix ? prefix : "", "/qel-modules/", "libktdim.so");
  if (n < 0 || static_cast<std::size_t>(n) >= size) {
    buffer[0] = '\0';
    return false;
  }
  return true;
}

const char* modulePath() {
  // Built once; the prefix is fixed at build time.
  static char path[kModulePathSize];
  static const bool built = buildModulePath(VANTIX_MODULE_PREFIX, path, sizeof path);
  (void)built;
  return path;
}

bool resolveTraceHooks(const char* path, TRACE_INIT_HOOK* ih, TRACE_HOOK* th, TRACE_STOP_HOOK* sh) {
  give(ih, th, sh, bogusTraceInit, bogusTrace, bogusTraceStop);

  void* module = nullptr;
  if (path && *path) {
    dlerror();
    module = dlopen(path, RTLD_LAZY);
  }
  void* scope = module;
  if (!module) {
    const char* reason = (path && *path) ? dlerror() : "no module path";
    logError("plat_getTraceHooks :Unable to load ktdim library %s, while getting the trace hooks.  %s",
             path ? path : "", reason ? reason : "");
    scope = RTLD_DEFAULT;
  }

  auto initHook = reinterpret_cast<TRACE_INIT_HOOK>(dlsym(scope, "traceInitHook"));
  if (!initHook)
    logError("plat_getTraceHook: Unable to get the required symbols for traceInitHook from ktdim library.");
  auto traceHook = reinterpret_cast<TRACE_HOOK>(dlsym(scope, "traceHook"));
  if (!traceHook)
    logError("plat_getTraceHooks: Unable to get the required symbols for traceHook from ktdim library.");
  auto stopHook = reinterpret_cast<TRACE_STOP_HOOK>(dlsym(scope, "traceStopHook"));
  if (!stopHook)
    logError("plat_getTraceHooks: Unable to get the required symbols for traceStopHook from ktdim library.");

  if (initHook && traceHook && stopHook) {
    // The module stays loaded so that its hooks remain callable.
    give(ih, th, sh, initHook, traceHook, stopHook);
    return true;
  }
  if (module) {
    int rc = dlclose(module);
    if (rc != 0) logError(" Unable to unload ktdim library.Err:  %d", rc);
  }
  return false;
}

LogSink setLogSink(LogSink sink) { return g_logSink.exchange(sink ? sink : systemLogSink); }

bool isBogusInitHook(TRACE_INIT_HOOK ih) { return ih == bogusTraceInit; }
bool isBogusTraceHook(TRACE_HOOK th) { return th == bogusTrace; }
bool isBogusStopHook(TRACE_STOP_HOOK sh) { return sh == bogusTraceStop; }

}  // namespace trace_detail
}  // namespace vantix

using namespace vantix::trace_detail;

extern "C" void plat_setTraceHooks(TRACE_INIT_HOOK ih, TRACE_HOOK th, TRACE_STOP_HOOK sh) {
  unsigned seq = g_hookSeq.load();
  for (;;) {
    if (seq & 1u) {
      sched_yield();
      seq = g_hookSeq.load();
      continue;
    }
    if (g_hookSeq.compare_exchange_weak(seq, seq + 1)) break;
  }
  g_initHook.store(ih);
  g_traceHook.store(th);
  g_stopHook.store(sh);
  g_hookSeq.store(seq + 2);
}

extern "C" void plat_getTraceHooks(TRACE_INIT_HOOK* ih, TRACE_HOOK* th, TRACE_STOP_HOOK* sh) {
  TRACE_INIT_HOOK i;
  TRACE_HOOK t;
  TRACE_STOP_HOOK s;
  if (loadInstalled(i, t, s)) {
    give(ih, th, sh, i, t, s);
    return;
  }
  resolveTraceHooks(modulePath(), ih, th, sh);
}
