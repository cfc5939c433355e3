// Stand-in for the engine module's trace hooks: exports "traceInitHook",
// "traceHook" and "traceStopHook" (one of them left out when built with
// TRACEHOOKS_OMIT_INIT, TRACEHOOKS_OMIT_TRACE or TRACEHOOKS_OMIT_STOP) and
// records every line it receives. Tests read the record through the
// tracehooks* functions, found with dlsym in the same module.
#include <mutex>
#include <set>
#include <string>
#include <vector>

#define TRACEHOOKS_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

struct Context {
  int* level;  // the trace object's level, valid until the stop hook
};

std::mutex g_lock;
std::vector<std::string> g_lines;
std::set<Context*> g_live;
int g_initLevel = 0;

}  // namespace

#ifndef TRACEHOOKS_OMIT_INIT
TRACEHOOKS_EXPORT void traceInitHook(int& level, void*& context) {
  std::lock_guard<std::mutex> hold(g_lock);
  Context* c = new Context{&level};
  g_live.insert(c);
  level = g_initLevel;
  context = c;
}
#endif

#ifndef TRACEHOOKS_OMIT_TRACE
TRACEHOOKS_EXPORT void traceHook(const char* line, void* context) {
  std::lock_guard<std::mutex> hold(g_lock);
  // A line for a context that was never started or already stopped is kept
  // with a marker, so a test sees the misuse.
  if (g_live.count(static_cast<Context*>(context)) == 0)
    g_lines.push_back(std::string("<unknown context>") + (line ? line : "<null>"));
  else
    g_lines.push_back(line ? line : "<null>");
}
#endif

#ifndef TRACEHOOKS_OMIT_STOP
TRACEHOOKS_EXPORT void traceStopHook(void* context) {
  std::lock_guard<std::mutex> hold(g_lock);
  Context* c = static_cast<Context*>(context);
  if (g_live.erase(c) == 1) delete c;
}
#endif

// The level that later init calls hand out.
TRACEHOOKS_EXPORT void tracehooksSetInitLevel(int level) {
  std::lock_guard<std::mutex> hold(g_lock);
  g_initLevel = level;
}

// Changes the level of every live trace object through the address its init
// call gave, as a provider does when its trace level is changed.
TRACEHOOKS_EXPORT void tracehooksSetLiveLevel(int level) {
  std::lock_guard<std::mutex> hold(g_lock);
  for (Context* c : g_live) __atomic_store_n(c->level, level, __ATOMIC_RELAXED);
}

TRACEHOOKS_EXPORT int tracehooksLiveCount() {
  std::lock_guard<std::mutex> hold(g_lock);
  return static_cast<int>(g_live.size());
}

// Copies the recorded lines, joined by "\x1e", into buffer (size bytes,
// always terminated); returns the number of lines.
TRACEHOOKS_EXPORT int tracehooksLines(char* buffer, int size) {
  std::lock_guard<std::mutex> hold(g_lock);
  std::string all;
  for (size_t i = 0; i < g_lines.size(); ++i) {
    if (i) all += '\x1e';
    all += g_lines[i];
  }
  if (buffer && size > 0) {
    size_t n = all.size() < static_cast<size_t>(size - 1) ? all.size() : static_cast<size_t>(size - 1);
    all.copy(buffer, n);
    buffer[n] = '\0';
  }
  return static_cast<int>(g_lines.size());
}

TRACEHOOKS_EXPORT void tracehooksClear() {
  std::lock_guard<std::mutex> hold(g_lock);
  g_lines.clear();
}
