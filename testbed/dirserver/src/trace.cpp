// DDSTrace and DDSVTrace: each line is formatted, its leading colour mark
// taken apart, and kept as a trace record (and written to standard error
// when asked). The record list is bounded.
#include <cstdarg>
#include <cstdio>
#include <deque>
#include <mutex>

#include "dirapi/trace.h"
#include "format.h"
#include "internal.h"

namespace dirserver {
namespace {

constexpr size_t kMaxTraces = 100000;

std::mutex& traceLock() {
  static std::mutex m;
  return m;
}
std::deque<TraceRecord>& records() {
  static std::deque<TraceRecord> r;
  return r;
}

void keep(int category, const char* format, va_list args) {
  TraceRecord r;
  r.category = category;
  const char* rest = format != nullptr ? format : "";
  if (!detail::colourMark(rest, &r.colour, &r.background)) {
    r.colour = -1;
    r.background = -1;
  }
  r.text = detail::formatV(rest, args);
  r.thread = detail::threadId();
  detail::Server* s = detail::server();
  bool toStderr = s != nullptr && s->options.traceToStderr;
  std::lock_guard<std::mutex> hold(traceLock());
  if (toStderr) std::fprintf(stderr, "[%d] %s\n", r.category, r.text.c_str());
  if (records().size() >= kMaxTraces) records().pop_front();
  records().push_back(std::move(r));
}

}  // namespace

std::vector<TraceRecord> traces() {
  std::lock_guard<std::mutex> hold(traceLock());
  return std::vector<TraceRecord>(records().begin(), records().end());
}

void clearTraces() {
  std::lock_guard<std::mutex> hold(traceLock());
  records().clear();
}

namespace detail {
void traceLine(int category, const char* format, ...) {
  va_list args;
  va_start(args, format);
  keep(category, format, args);
  va_end(args);
}
}  // namespace detail

}  // namespace dirserver

extern "C" int DDSVTrace(int category, const char* format, va_list args) {
  dirserver::keep(category, format, args);
  return 0;
}

extern "C" int DDSTrace(int category, const char* format, ...) {
  va_list args;
  va_start(args, format);
  dirserver::keep(category, format, args);
  va_end(args);
  return 0;
}
