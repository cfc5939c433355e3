// The module's directory event handlers: driver-state changes go to the
// driver list; removals and renames of drivers and of the Driver Set follow
// into their status-log configuration.
#include "common/names.h"
#include "dirapi/events.h"
#include "dirapi/names.h"
#include "dirapi/trace.h"
#include "ktdim/ktdim.h"
#include "misc/misc.h"
#include "module/driver_calls.h"
#include "module/module.h"
#include "module/thread_count.h"
#include "slog/status_log.h"
#include "trace/kt_trace.h"

using ktdim::module::CountedThread;
using ktdim::module::exiting;

extern "C" int DriverStateChangeHandler(uint32_t type, uint32_t size, const void* data,
                                        int priority) {
  (void)type;
  (void)priority;
  CountedThread counted;
  if (exiting() || data == nullptr || size < sizeof(DSEEntryInfo)) return 0;
  EVLDriverStateChangeReport(static_cast<const DSEEntryInfo*>(data));
  return 0;
}

extern "C" int DeleteDriverEventHandler(uint32_t type, uint32_t size, const void* data,
                                        int priority) {
  (void)type;
  (void)priority;
  // Counted before the exit flag is read, so that module_exit waits for a
  // call that found it clear.
  CountedThread counted;
  if (exiting() || data == nullptr || size < sizeof(DSEEventData)) return 0;
  const DSEEventData* event = static_cast<const DSEEventData*>(data);
  uint32_t setID = DDS_NO_ID;
  if (MISCGetDriverSetID(&setID) != 0) return 0;
  if (event->d1 != setID && event->d2 != setID) return 0;
  const unicode* rdn =
      event->dataType == DSE_DATA_TEXT ? static_cast<const unicode*>(event->dataPtr) : nullptr;
  if (rdn != nullptr) SLModuleConfiguration(SLOG_CONFIG_DELETE, event->d2, rdn);
  return 0;
}

extern "C" int RenameDriverEventHandler(uint32_t type, uint32_t size, const void* data,
                                        int priority) {
  (void)type;
  (void)priority;
  CountedThread counted;
  if (exiting() || data == nullptr || size < sizeof(DSEEntryInfo)) return 0;
  const DSEEntryInfo* info = static_cast<const DSEEntryInfo*>(data);
  uint32_t setID = DDS_NO_ID;
  if (MISCGetDriverSetID(&setID) != 0) return 0;
  unicode className[DDS_MAX_DN_UNITS];
  if (DDSGetLocalClassName(info->classID, className) != 0) className[0] = 0;
  const bool driverOfSet =
      info->parentID == setID && DSuniicmp(className, ktdim::kClassDriver.s) == 0;
  // Only renames that concern the module are traced: error lines also go to
  // the log file.
  if (!driverOfSet && info->entryID != setID) return 0;
  KTTrace(DDS_TRACE_DEBUG, "%12Cclass name %E", static_cast<int>(info->classID));
  KTTrace(DDS_TRACE_DEBUG, "%12Centry name %U", info->dn);
  SLModuleConfiguration(SLOG_CONFIG_RENAME, info->entryID, info->dn);
  return 0;
}
