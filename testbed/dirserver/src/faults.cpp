// Failures of client calls on request (failCalls), for the tests of the
// programs over the client library.
#include <map>

#include "internal.h"

namespace dirserver {
namespace detail {
namespace {

struct CallFault {
  int code = 0;
  int nth = 0;    // 0: every call; else only this call from the setting on
  int calls = 0;  // calls since it was set
};

std::mutex g_lock;
std::map<std::string, CallFault> g_faults;

}  // namespace

int takeCallFault(const char* function) {
  std::lock_guard<std::mutex> hold(g_lock);
  auto it = g_faults.find(function);
  if (it == g_faults.end()) return 0;
  CallFault& f = it->second;
  ++f.calls;
  return f.nth == 0 || f.calls == f.nth ? f.code : 0;
}

}  // namespace detail

void failCalls(const std::string& function, int code, int nth) {
  std::lock_guard<std::mutex> hold(detail::g_lock);
  detail::CallFault f;
  f.code = code;
  f.nth = nth;
  detail::g_faults[function] = f;
}

void clearCallFaults() {
  std::lock_guard<std::mutex> hold(detail::g_lock);
  detail::g_faults.clear();
}

}  // namespace dirserver
