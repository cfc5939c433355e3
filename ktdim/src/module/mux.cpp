// The driver multiplexer's start: the tree name from the server's own name,
// the module context, the Driver Set and its drivers.
#include <cstring>

#include "common/context.h"
#include "common/names.h"
#include "dirapi/buffer.h"
#include "dirapi/client.h"
#include "dirapi/errors.h"
#include "dirapi/filters.h"
#include "dirapi/names.h"
#include "dirapi/trace.h"
#include "ktdim/ktdim.h"
#include "misc/misc.h"
#include "module/driver_calls.h"
#include "module/module.h"
#include "os/os_layer.h"
#include "slog/status_log.h"
#include "trace/kt_trace.h"

namespace {

// Tries at finding the tree name, one second apart.
constexpr int kTreeNameTries = 11;
// Units of the server's name.
constexpr unsigned kServerNameUnits = 514;
// Units of the tree name without its terminator.
constexpr size_t kTreeNameMax = DDS_MAX_TREE_UNITS - 1;
// Bytes of one list call's records.
constexpr uint32_t kListBufferBytes = 4096;

constexpr ktdim::Text16 kAnyName{u"*"};

// One try: the server's name, parsed, and convertible; its first relative
// name into KTTreeName.
int findTreeName(unicode* serverName) {
  // Emptied first, because startMux logs this buffer after the last failed try, even when the
  // server gave no name.
  serverName[0] = 0;
  int rc = KTGetServerDN(kServerNameUnits, serverName);
  if (rc != 0) return rc;
  PARSEDDN parsed;
  std::memset(&parsed, 0, sizeof parsed);
  if ((rc = ParseDN(serverName, nullptr, &parsed)) != 0) return rc;
  // The converted text is thrown away; only the success of the conversion counts, as a condition
  // for accepting the name.
  unicode converted[DDS_MAX_DN_UNITS];
  if ((rc = DDSConvertEntryName(serverName, 0, converted)) != 0) return rc;
  const size_t units = DSuninlen(serverName, kServerNameUnits - 1);
  if (parsed.rdnCount == 0) return DDS_ERR_ILLEGAL_NAME;
  const RDNOFFSET first = parsed.rdnOffsets[0];
  // The offsets come from the parser, so they are checked against the real length before the copy.
  // The sum is taken as size_t: start 1 and length 9 pass for a name of 10 units and fail for one
  // of 9.
  if (size_t{first.start} + first.len > units) return DDS_ERR_ILLEGAL_NAME;
  std::memset(KTTreeName, 0, sizeof KTTreeName);
  // A longer name is cut to kTreeNameMax units. As the whole of KTTreeName was zeroed just before,
  // its last unit stays 0 and ends the text.
  const size_t len = first.len > kTreeNameMax ? kTreeNameMax : first.len;
  std::memcpy(KTTreeName, serverName + first.start, len * sizeof(unicode));
  return 0;
}

// Needs KTTreeName, which becomes the base of the context. When a step after the creation fails,
// the half-set context stays in KTIMContext and KTInitializeMux frees it.
int createModuleContext() {
  int rc = DDCCreateContext(KTEModuleHandle, &KTIMContext);
  if (rc != 0) {
    KTIMContext = DDC_NO_CONTEXT;
    return rc;
  }
  if ((rc = DDCSetContextFlags(KTIMContext, DDC_FLAG_TYPELESS, 0)) != 0) return rc;
  if ((rc = DDCSetContextBaseDN(KTIMContext, KTTreeName, TypelessSlashDelims)) != 0) return rc;
  return DDCSetContextLocal(KTIMContext, 0, 1);
}

// Resetting the handle makes a second call harmless and keeps module_exit from freeing the context
// again.
void freeModuleContext() {
  if (KTIMContext != DDC_NO_CONTEXT) DDCFreeContext(KTIMContext);
  KTIMContext = DDC_NO_CONTEXT;
}

int startMux() {
  KTTrace(DDS_TRACE_MUX, "%11CVantix Init: Starting Vantix Driver Multiplexer");
  unicode serverName[kServerNameUnits];
  int rc = 0;
  for (int attempt = 1;; ++attempt) {
    if ((rc = findTreeName(serverName)) == 0) break;
    // Tested before the sleep, so the last failure is reported without a further wait: 11 tries
    // have 10 sleeps of 1000 ms between them, about ten seconds in all.
    if (attempt == kTreeNameTries) {
      KTTrace(DDS_TRACE_MUX, "%12CVantix Init: Could not find host server name. Err: %E", rc);
      LogEngineError(KT_ERR_ENGINE, "Initialization failed could not read host server name",
                     serverName, nullptr, nullptr);
      return 0;
    }
    ktdim::module::sleepFor(1000);
  }

  if ((rc = createModuleContext()) != 0) {
    KTTrace(DDS_TRACE_MUX,
            "%12CVantix Init: Driver Multiplexer context initialization failed. Err: %E", rc);
    LogEngineError(rc, "Initialization failed could not create context", nullptr, nullptr,
                   nullptr);
    return 0;
  }
  uint32_t setID = DDS_NO_ID;
  if ((rc = MISCGetDriverSetID(&setID)) != 0) {
    KTTrace(DDS_TRACE_MUX, "%12CVantix Init: Unable to get EntryID for Driver Set. Err: %E", rc);
    return 0;
  }
  unicode setName[DDS_MAX_DN_UNITS];
  // The name is only needed for the trace, so a failure leaves it empty and the start goes on.
  if (DDSGetLocalEntryName(setID, DDS_NAME_SLASH, setName) != 0) setName[0] = 0;
  KTTrace(DDS_TRACE_ENGINE, "%11CVantix Driver Set: <%U>", setName);
  KTInitializeKTDrivers(setID);
  KTTrace(DDS_TRACE_MUX, "%11CVantix Init: Vantix Drivers initialized.");
  // Set only after the drivers have been started; until then it keeps the 0 that module_init gave
  // it.
  KTDriverSetID = setID;
  return 1;
}

// Starts or reports each driver of one list call's records.
void startListed(const unsigned char* buffer, uint32_t count) {
  // A record is a 32-bit entry id followed, at the next aligned address, by a pointer to the name.
  // With 8-byte pointers and alignment the first id is at offset 0, its pointer at 8 and the next
  // record at 16. The walk stops early if a pointer would reach past the buffer, whatever the
  // count says.
  const unsigned char* end = buffer + kListBufferBytes;
  const unsigned char* record = buffer;
  for (uint32_t i = 0; i < count; ++i) {
    const unsigned char* slot = static_cast<const unsigned char*>(AlignPtr(record + 4));
    if (slot + sizeof(void*) > end) break;
    const uint32_t id = Get32(record);
    const unicode* name = static_cast<const unicode*>(GetPtr(slot));
    uint32_t option = 0;
    // An option that cannot be read counts as 0.
    if (MISCGetDriverStartOption(id, &option) != 0) option = 0;
    if (option == 2) {
      KTTrace(DDS_TRACE_ENGINE, "%11CInitializing driver <%U>", name);
      KTInitializeDriver(id);
      SLModuleConfiguration(SLOG_CONFIG_CREATE, id, nullptr);
    } else {
      KTTrace(DDS_TRACE_ENGINE, "%11CDriver <%U> not started.  Start Option: %d", name,
              static_cast<int>(option));
    }
    record = static_cast<const unsigned char*>(AlignPtr(slot + sizeof(void*)));
  }
}

}  // namespace

// The single place that cleans up for every failing return of startMux. After success the context
// lives on until module_exit frees it.
extern "C" int KTInitializeMux(void) {
  const int ok = startMux();
  if (ok == 0) freeModuleContext();
  return ok;
}

extern "C" int KTInitializeKTDrivers(uint32_t driverSetID) {
  ktdim::EntryContext context(driverSetID);
  // The Driver Set has a status-log configuration of its own, made before those of its drivers.
  SLModuleConfiguration(SLOG_CONFIG_CREATE, driverSetID, nullptr);
  DDCListFilter filter;
  std::memset(&filter, 0, sizeof filter);
  filter.baseClass = ktdim::kClassDriver.s;
  filter.rdn = kAnyName.s;
  alignas(8) unsigned char buffer[kListBufferBytes];
  // If the context for the Driver Set could not be made, the loop is skipped and its code is
  // reported below like a list error.
  int rc = context.rc();
  while (rc == 0) {
    uint32_t count = 0;
    // The same context is passed each time, so the listing goes on from call to call until no
    // records come. The buffer is reused, so startListed must be done with its records before the
    // next call.
    rc = DDCListToBuffer(context.get(), &filter, DDC_EI_ENTRY_ID | DDC_EI_ENTRY_DN, sizeof buffer,
                         buffer, &count);
    if (rc != 0 || count == 0) break;
    startListed(buffer, count);
  }
  // Drivers from earlier list calls stay started when a later call fails. The error is only
  // reported, and the function still returns 1.
  if (rc != 0) {
    unicode setName[DDS_MAX_DN_UNITS];
    if (DDSGetLocalEntryName(driverSetID, DDS_NAME_SLASH, setName) != 0) setName[0] = 0;
    KTTrace(DDS_TRACE_ENGINE, "%12CError reading Driver Set container <%U>. Err: %E", setName, rc);
    LogEngineError(rc, "Driver Initialization failed could not read Driver Set container", setName,
                   nullptr, nullptr);
  }
  return 1;
}
