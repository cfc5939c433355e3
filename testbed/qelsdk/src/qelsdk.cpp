// The client library stand-in: the directory server stand-in's client
// functions (linked whole into this library) over the store file that
// QELSDK_STORE names, started by DDSInit and ended by DDSExit. The calls
// are noted, as the server stand-in's call recorder notes them (a login's
// context, never its password), and appended to the file QELSDK_CALL_LOG
// names when the library ends or the process exits.
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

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
