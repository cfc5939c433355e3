// A small module for the server stand-in: registers for the events the
// engine module uses (215 inline, 108, 3 and 5 on work threads), schedules
// one work item, and appends one line per event to "module-events.log" in
// the server's data folder:
//   init
//   worker <thread id>
//   event <type> thread <thread id> entry <id> [name <text>]
//   exit
// Every server function it calls comes from the host process.
#include <cstdio>
#include <cstring>
#include <string>

#include "dirapi/dirapi.h"

namespace {

const unicode kLog[] = {'m', 'o', 'd', 'u', 'l', 'e', '-', 'e', 'v', 'e', 'n', 't', 's', '.',
                        'l', 'o', 'g', 0};
TPWorkInfo g_work;

void line(const std::string& text) {
  std::string l = text + "\n";
  KTWriteCacheBlock(kLog, static_cast<uint32_t>(l.size()), l.data(), 0, 0);
}

std::string narrow(const unicode* s) {
  char buf[1024];
  return s != nullptr && UniToLocal(0, 0, DefaultLocalNoMap, 0, s, sizeof buf, buf) == 0 ? buf : "";
}

int onEvent(uint32_t type, uint32_t size, const void* data, int priority) {
  (void)size;
  (void)priority;
  char head[128];
  std::snprintf(head, sizeof head, "event %u thread %u", type, KEM_GetCurrentThreadID());
  std::string l = head;
  if (type == DSE_DRIVER_STATE_CHANGE || type == DSE_RENAME_ENTRY) {
    const auto* e = static_cast<const DSEEntryInfo*>(data);
    l += " entry " + std::to_string(e->entryID) + " name " + narrow(e->dn);
    if (e->newDN != nullptr) l += " new " + narrow(e->newDN);
  } else if (type == DSE_DELETE_ENTRY) {
    const auto* e = static_cast<const DSEEventData*>(data);
    l += " entry " + std::to_string(e->d2) + " name " +
         narrow(static_cast<const unicode*>(e->dataPtr));
  } else if (type == DSE_ADD_VALUE) {
    const auto* e = static_cast<const DSEValueInfo*>(data);
    l += " entry " + std::to_string(e->entryID) + " attr " + std::to_string(e->attrID);
  }
  line(l);
  return 0;
}

void worker() {
  line("worker " + std::to_string(KEM_GetCurrentThreadID()));
  DDSTrace(DDS_TRACE_ENGINE, "%11CTest module worker ran");
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int module_init(KEM_ModHandle module) {
  line("init");
  DDSRegisterForEvent(module, DSE_PRIORITY_INLINE, DSE_DRIVER_STATE_CHANGE, 0, onEvent);
  DDSRegisterForEvent(module, DSE_PRIORITY_WORK, DSE_DELETE_ENTRY, 0, onEvent);
  DDSRegisterForEvent(module, DSE_PRIORITY_WORK, DSE_RENAME_ENTRY, 0, onEvent);
  DDSRegisterForEvent(module, DSE_PRIORITY_WORK, DSE_ADD_VALUE, 2, onEvent);
  std::memset(&g_work, 0, sizeof g_work);
  g_work.function = worker;
  return TPScheduleWork(&g_work);
}

extern "C" __attribute__((visibility("default"))) int module_exit(void) {
  DDSUnRegisterForEvent(DSE_PRIORITY_INLINE, DSE_DRIVER_STATE_CHANGE, onEvent);
  DDSUnRegisterForEvent(DSE_PRIORITY_WORK, DSE_DELETE_ENTRY, onEvent);
  DDSUnRegisterForEvent(DSE_PRIORITY_WORK, DSE_RENAME_ENTRY, onEvent);
  DDSUnRegisterForEvent(DSE_PRIORITY_WORK, DSE_ADD_VALUE, onEvent);
  line("exit");
  return 0;
}
