// The client library stand-in: the directory server stand-in's client
// functions (linked whole into this library) over the store file that
// QELSDK_STORE names, started by DDSInit and ended by DDSExit. The calls
// are noted, as the server stand-in's call recorder notes them (a login's
// context, never its password), and appended to the file QELSDK_CALL_LOG
// names when the library ends or the process exits. QELSDK_SERVER names
// the server the library finds by itself, QELSDK_FAIL calls that fail
// (README.md).
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "dirserver/connection.h"
#include "dirserver/dirserver.h"
#include "internal.h"
#include "qelsdk/qelsdk.h"

namespace {

std::mutex g_lock;
std::string g_callLog;  // the call log's path, "" for none
bool g_flushAtExit = false;

// Appends the calls noted since the last flush to the call log, one a line:
// the function, a space, what the recorder noted of its arguments.
void flushCalls() {
  std::vector<dirserver::Call> calls = dirserver::calls();
  dirserver::clearCalls();
  if (g_callLog.empty() || calls.empty()) return;
  FILE* f = std::fopen(g_callLog.c_str(), "a");
  if (f == nullptr) return;
  for (const dirserver::Call& c : calls) std::fprintf(f, "%s %s\n", c.function.c_str(), c.detail.c_str());
  std::fclose(f);
}

void flushAtExit() {
  std::lock_guard<std::mutex> hold(g_lock);
  flushCalls();
}

// Takes "NAME=CODE[@N],..." apart into failCalls; false for anything else.
bool installFaults(const std::string& text) {
  for (size_t at = 0, end = 0; !text.empty() && end != std::string::npos; at = end + 1) {
    end = text.find(',', at);
    std::string item = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
    size_t eq = item.find('=');
    if (eq == std::string::npos || eq == 0) return false;
    const char* p = item.c_str() + eq + 1;
    char* stop = nullptr;
    long code = std::strtol(p, &stop, 10);
    long nth = 0;
    if (stop == p || code >= 0 || code < INT32_MIN) return false;
    if (*stop == '@') {
      p = stop + 1;
      nth = std::strtol(p, &stop, 10);
      if (stop == p || nth < 1 || nth > 1000000) return false;
    }
    if (*stop != 0) return false;
    dirserver::failCalls(item.substr(0, eq), static_cast<int>(code), static_cast<int>(nth));
  }
  return true;
}

// Applies QELSDK_SERVER and QELSDK_FAIL; false for a value that is not one.
bool applySettings() {
  dirserver::clearCallFaults();
  dirserver::admin::setConfiguredServer(0, {});
  if (const char* server = std::getenv("QELSDK_SERVER")) {
    std::vector<uint8_t> bytes;
    if (!dirserver::admin::tcpAddress(server, &bytes)) return false;
    dirserver::admin::setConfiguredServer(DDC_TRANSPORT_TCP, bytes);
  }
  const char* faults = std::getenv("QELSDK_FAIL");
  return faults == nullptr || installFaults(faults);
}

}  // namespace

extern "C" int DDSInit(uint32_t taskID) {
  std::lock_guard<std::mutex> hold(g_lock);
  const char* log = std::getenv("QELSDK_CALL_LOG");
  g_callLog = log != nullptr ? log : "";
  if (!g_callLog.empty() && !g_flushAtExit) {
    // A program may end without DDSExit; its calls still reach the log.
    g_flushAtExit = std::atexit(flushAtExit) == 0;
  }
  dirserver::detail::record("DDSInit", std::to_string(taskID));
  if (dirserver::running()) return 0;
  if (!applySettings()) return DDS_ERR_INVALID_REQUEST;
  // An existing store only: a client never makes a directory.
  const char* path = std::getenv("QELSDK_STORE");
  struct stat st;
  if (path == nullptr || stat(path, &st) != 0 || !S_ISREG(st.st_mode)) return DDS_ERR_SYSTEM_FAILURE;
  dirserver::Options options;
  options.storePath = path;
  options.dispatch = false;  // the server process raises the events from the change log
  return dirserver::start(options);
}

extern "C" int DDSExit(void) {
  std::lock_guard<std::mutex> hold(g_lock);
  dirserver::detail::record("DDSExit", "");
  dirserver::admin::forgetPreferredServer();
  dirserver::stop();
  flushCalls();
  return 0;
}
