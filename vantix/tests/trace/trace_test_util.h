// Helpers of the trace tests: hooks that record what they receive, a sink
// that collects the fallback's log messages, and access to the stand-in
// engine modules built under testbed/tracehooks.
#ifndef VANTIX_TESTS_TRACE_TRACE_TEST_UTIL_H
#define VANTIX_TESTS_TRACE_TRACE_TEST_UTIL_H

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "trace/trace_hooks_internal.h"
#include "vantix/trace.h"
#include "vantix/trace_hooks.h"

namespace tracetest {

inline const unsigned short* U(const char16_t* s) { return reinterpret_cast<const unsigned short*>(s); }

// What the recording hooks saw. One per test process; reset by the fixture.
struct Record {
  std::mutex lock;
  int initLevel = 1;               // the level the init hook hands out
  int inits = 0;
  int stops = 0;
  std::vector<void*> stoppedContexts;
  std::vector<std::string> lines;
  int* lastLevelAddress = nullptr;  // the level address of the last init
};

inline Record& record() {
  static Record r;
  return r;
}

// The context every recording trace object gets: the record's address.
inline void recordInit(int& level, void*& context) {
  Record& r = record();
  std::lock_guard<std::mutex> hold(r.lock);
  ++r.inits;
  level = r.initLevel;
  r.lastLevelAddress = &level;
  context = &r;
}
inline void recordTrace(const char* line, void* context) {
  Record& r = record();
  std::lock_guard<std::mutex> hold(r.lock);
  r.lines.push_back(context == &r ? std::string(line) : std::string("<bad context>") + line);
}
inline void recordStop(void* context) {
  Record& r = record();
  std::lock_guard<std::mutex> hold(r.lock);
  ++r.stops;
  r.stoppedContexts.push_back(context);
}

inline std::vector<std::string> takeLines() {
  Record& r = record();
  std::lock_guard<std::mutex> hold(r.lock);
  std::vector<std::string> out;
  out.swap(r.lines);
  return out;
}

// Log messages of the fallback lookup.
inline std::vector<std::string>& logged() {
  static std::vector<std::string> messages;
  return messages;
}
inline std::mutex& loggedLock() {
  static std::mutex m;
  return m;
}
inline void collectLog(int priority, const char* message) {
  std::lock_guard<std::mutex> hold(loggedLock());
  logged().push_back(std::to_string(priority) + " " + message);
}
inline std::vector<std::string> takeLogged() {
  std::lock_guard<std::mutex> hold(loggedLock());
  std::vector<std::string> out;
  out.swap(logged());
  return out;
}

// Installs the recording hooks at the given level and collects log
// messages; removes the hooks and restores the system log afterwards.
class RecordingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    {
      Record& r = record();
      std::lock_guard<std::mutex> hold(r.lock);
      r.initLevel = 1;
      r.inits = r.stops = 0;
      r.stoppedContexts.clear();
      r.lines.clear();
      r.lastLevelAddress = nullptr;
    }
    takeLogged();
    previousSink_ = vantix::trace_detail::setLogSink(collectLog);
    plat_setTraceHooks(recordInit, recordTrace, recordStop);
  }
  void TearDown() override {
    plat_setTraceHooks(nullptr, nullptr, nullptr);
    vantix::trace_detail::setLogSink(previousSink_);
  }
  static void setInitLevel(int level) {
    Record& r = record();
    std::lock_guard<std::mutex> hold(r.lock);
    r.initLevel = level;
  }

 private:
  vantix::trace_detail::LogSink previousSink_ = nullptr;
};

// A trace object released at the end of the scope.
struct TraceHolder {
  explicit TraceHolder(const char* identifier) : t(Trace_new(identifier)) {}
  ~TraceHolder() { Trace_destroy(t); }
  TraceHolder(const TraceHolder&) = delete;
  TraceHolder& operator=(const TraceHolder&) = delete;
  Trace* operator->() const { return t; }
  Trace* t;
};

// One stand-in engine module, opened for its record functions.
class StandIn {
 public:
  explicit StandIn(const char* path) : handle_(dlopen(path, RTLD_LAZY)) {}
  ~StandIn() {
    if (handle_) dlclose(handle_);
  }
  StandIn(const StandIn&) = delete;
  StandIn& operator=(const StandIn&) = delete;
  bool ok() const { return handle_ != nullptr; }
  void* symbol(const char* name) const { return handle_ ? dlsym(handle_, name) : nullptr; }

  void setInitLevel(int level) const {
    reinterpret_cast<void (*)(int)>(symbol("tracehooksSetInitLevel"))(level);
  }
  void setLiveLevel(int level) const {
    reinterpret_cast<void (*)(int)>(symbol("tracehooksSetLiveLevel"))(level);
  }
  int liveCount() const { return reinterpret_cast<int (*)()>(symbol("tracehooksLiveCount"))(); }
  void clear() const { reinterpret_cast<void (*)()>(symbol("tracehooksClear"))(); }
  std::vector<std::string> lines() const {
    std::vector<char> buffer(1 << 16);
    auto get = reinterpret_cast<int (*)(char*, int)>(symbol("tracehooksLines"));
    int count = get(buffer.data(), static_cast<int>(buffer.size()));
    std::vector<std::string> out;
    if (count == 0) return out;
    std::string all(buffer.data());
    size_t start = 0;
    for (;;) {
      size_t sep = all.find('\x1e', start);
      out.push_back(all.substr(start, sep == std::string::npos ? std::string::npos : sep - start));
      if (sep == std::string::npos) break;
      start = sep + 1;
    }
    return out;
  }

 private:
  void* handle_;
};

}  // namespace tracetest

#endif
