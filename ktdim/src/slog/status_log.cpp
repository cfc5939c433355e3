// The status-log module's symbols and the Driver Set's status log: reports,
// the limit, counting, reading and trimming.
#include "slog/status_log.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>

#include "common/names.h"
#include "common/text.h"
#include "dirapi/client.h"
#include "dirapi/clock.h"
#include "dirapi/errors.h"
#include "dirapi/modules.h"
#include "dirapi/server.h"
#include "dirapi/trace.h"
#include "ktdim/ktdim.h"
#include "misc/misc.h"
#include "slog/slog_internal.h"
#include "trace/kt_trace.h"

extern "C" {
// Filled in one assignment before SLogIsAvailable becomes 1 and cleared only after the use count
// has fallen to 0. Read the entry points only while holding an SLogUse that reports available.
SLOG_Init_t SLogInit = {};
int SLogIsAvailable = 0;
int SLogUseCount = 0;
}

namespace {

using ktdim::ustring;

// Wait between looks at the use count while the module is released.
constexpr unsigned kReleaseWaitMs = 3000;
// The block the status log is read in, and the largest one a single value
// may need.
constexpr size_t kLogBlockBytes = 4096;
// Doubling from 4096 reaches this size after eight steps.
constexpr size_t kMaxLogBlockBytes = 1024 * 1024;
// Buffers of the limit and count reads.
constexpr uint32_t kLimitReadBytes = 256;
// Neither size bounds a result, because both readers repeat the read until it delivers nothing
// more.
constexpr uint32_t kCountReadBytes = 512;

// One report's trim at a time: two reports trimming at once would remove
// the oldest values twice.
std::mutex g_trimLock;

// A read filter naming one attribute.
struct OneAttribute {
  // The name list ends with a null pointer. The filter points at `names` inside this same object,
  // so the object must stay where it was built; a copy would still refer to the first one's list.
  explicit OneAttribute(const unicode* name) : names{name, nullptr} {
    std::memset(&filter, 0, sizeof filter);
    filter.attributes = names;
  }
  const unicode* names[2];
  DDCReadFilter filter;
};

// Orders by seconds, then replica number, then event: (100, 1, 5) comes before (100, 2, 1),
// although its event is higher.
int compareTimeStamps(const DDSTIMESTAMP& a, const DDSTIMESTAMP& b) {
  if (a.seconds != b.seconds) return a.seconds < b.seconds ? -1 : 1;
  if (a.replicaNumber != b.replicaNumber) return a.replicaNumber < b.replicaNumber ? -1 : 1;
  if (a.event != b.event) return a.event < b.event ? -1 : 1;
  return 0;
}

// Adds `value` to the `count` sorted values, after every value stamped the
// same or earlier.
void insertSorted(DDCVALUE* sorted, int count, const DDCVALUE& value) {
  // The array needs room for one value more than `count`. With stamps 10 and 30 stored and 20 to
  // add, 30 moves to index 2 and 20 lands at index 1. The strict comparison stops at an equal
  // stamp, which keeps equal stamps in reading order.
  int at = count;
  while (at > 0 && compareTimeStamps(sorted[at - 1].stamp, value.stamp) > 0) {
    CopyDDCValue(&sorted[at], &sorted[at - 1]);
    --at;
  }
  CopyDDCValue(&sorted[at], &value);
}

// The four texts of one status-log value.
int addStatusValue(DDCContext context, uint32_t now, int errorCode, const char* message,
                   const unicode* driverDN, const ustring& levelText) {
  // Large enough for both uses: the longest error text, for -2147483648, takes 36 characters and a
  // terminator.
  char number[64];
  std::snprintf(number, sizeof number, "%ld", static_cast<long>(now));
  const ustring time = ktdim::fromAscii(number);
  ustring what;
  // An error code takes precedence over the level text. Code -649 gives "Error = -649
  // [0xFFFFFD77]" between line ends; only with code 0 does the level appear.
  if (errorCode != 0) {
    std::snprintf(number, sizeof number, "\r\nError = %d [0x%X]\r\n", errorCode,
                  static_cast<unsigned>(errorCode));
    what = ktdim::fromAscii(number);
  } else {
    what = ktdim::fromAscii("\r\n") + levelText + ktdim::fromAscii("\r\n");
  }
  const ustring text = message != nullptr ? ktdim::fromLocal(message) + ktdim::fromAscii("\r\n")
                                          : ktdim::fromAscii("Error Message Not Provided");
  const ustring dn = driverDN != nullptr ? ustring(driverDN) : ktdim::fromAscii("DriverDN Not Provided");
  // The list only borrows the texts of the four strings above, which must therefore live until the
  // write has returned.
  const unicode* list[4] = {time.c_str(), what.c_str(), text.c_str(), dn.c_str()};
  DDCCILIST value = {4, list};
  const size_t size = what.size() + text.size() + dn.size() + 8;
  return MISCWriteAttrToCurrentObject(context, ktdim::kAttrStatusLog.s, DDC_OP_OVERWRITE_VALUE,
                                      SYN_CI_LIST, size < UINT32_MAX ? static_cast<uint32_t>(size) : UINT32_MAX,
                                      &value);
}

// Trims the log when it has grown past its limit.
void trimStatusLog(DDCContext context) {
  // Held over the count as well as the removal, so a second report counts what the first one left
  // and normally finds nothing to trim.
  std::lock_guard<std::mutex> hold(g_trimLock);
  const int count = NumberOfStatusLogValues(context);
  const int limit = ReadStatusLogLimit(context);
  // Twice the count leaves room for values that other reports add between counting and reading:
  // 501 values are read with room for 1002. The ceiling keeps the doubling from overflowing.
  if (count > limit) ResetDriverSetLog(context, count <= INT_MAX / 2 ? count * 2 : INT_MAX, limit);
}

// One entry point of the module, null when it has none of that name.
template <class Entry>
void resolveOptional(KEM_ModHandle module, const char* name, Entry* slot) {
  void* address = nullptr;
  *slot = LMResolveName(module, name, &address) == 0 ? reinterpret_cast<Entry>(address) : nullptr;
}

// Writes the report to the directory and then offers it to the status-log module. The two are
// independent: a failed directory write still sends the document, and the result speaks for the
// directory steps alone. Without a Driver Set it returns before either.
int logEngineError(int errorCode, const char* cMessage, const unicode* driverDN, const char* level,
                   const char* type) {
  uint32_t setID = DDS_NO_ID;
  int rc = MISCGetDriverSetID(&setID);
  if (rc != 0) return rc;
  if (setID == DDS_NO_ID) return DDS_ERR_NO_SUCH_ENTRY;
  const ustring levelText = level != nullptr ? ktdim::fromLocal(level) : ktdim::fromAscii("Error");
  const uint32_t now = TMTime();

  DDCContext context = DDC_NO_CONTEXT;
  rc = DDCCreateContext(KTEModuleHandle, &context);
  if (rc == 0) {
    // Each step runs only if the one before succeeded, so `rc` keeps the first failure. The login,
    // the entry and the authentication have to be in place before the two writes, and the time is
    // written only when the value was.
    rc = DDCSetContextFlags(context, DDC_FLAG_TYPELESS, 0);
    if (rc == 0) rc = DDSLoginAsServer(context);
    if (rc == 0) rc = DDCSetContextEntryID(context, setID);
    if (rc == 0) rc = DDCAuthenticateConnection(context);
    if (rc == 0) rc = addStatusValue(context, now, errorCode, cMessage, driverDN, levelText);
    if (rc == 0)
      rc = MISCWriteAttrToCurrentObject(context, ktdim::kAttrLastLogTime.s, DDC_OP_OVERWRITE_VALUE,
                                        SYN_TIME, sizeof now, &now);
    // Runs whatever `rc` says and does not change it.
    trimStatusLog(context);
    DDCFreeContext(context);
  }

  // Checked here to spare the text conversion while the module is away; CreateStatusDocument
  // checks again for itself.
  ktdim::SLogUse use;
  if (use.available()) {
    const ustring typeText = type != nullptr ? ktdim::fromLocal(type) : ustring();
    // A missing type is passed on as null, not as an empty text, because the document leaves the
    // attribute out only for null.
    CreateStatusDocument(levelText.c_str(), type != nullptr ? typeText.c_str() : nullptr, errorCode,
                         cMessage, driverDN);
  }
  return rc;
}

}  // namespace

// Collects everything in a local copy and publishes it at the end. Each early return therefore
// leaves SLogInit zeroed, and a later ReleaseStatusLogSymbols finds a null handle and has nothing
// to do.
extern "C" void ResolveStatusLogSymbols(void) {
  SLOG_Init_t init;
  std::memset(&init, 0, sizeof init);
  SLogInit = init;
  if (LMLoadModule(KTEModuleHandle, 0, STATUSLG_MODULE_NAME, 0, &init.SLOGModHandle) != 0) return;
  void* entry = nullptr;
  int rc = LMResolveName(init.SLOGModHandle, STATUSLG_LOG_STATUS_DATA, &entry);
  if (rc != 0 || entry == nullptr) {
    // A lookup that succeeds but gives a null address has no code of its own, so
    // KEM_ERR_NO_ENTRY_POINT is traced for it. The colour mark also sends the line to the log
    // file.
    KTTrace(DDS_TRACE_ENGINE, "%12CStatus Log is unavailable Err: %E", rc != 0 ? rc : KEM_ERR_NO_ENTRY_POINT);
    LMUnloadModuleByHandle(KTEModuleHandle, 0, init.SLOGModHandle);
    return;
  }
  init.SLLogStatusData = reinterpret_cast<LogStatusData_t>(entry);
  // Optional entries stay null when missing.
  resolveOptional(init.SLOGModHandle, STATUSLG_LOG_STATUS_DATA_IN_LINE, &init.SLLogStatusDataInLine);
  resolveOptional(init.SLOGModHandle, STATUSLG_CONFIGURE_MODULE_ELEMENT, &init.SLConfigureModuleElement);
  resolveOptional(init.SLOGModHandle, STATUSLG_CONFIGURE_CONTROL_ELEMENT, &init.SLConfigureControlElement);
  resolveOptional(init.SLOGModHandle, STATUSLG_CONFIGURE_CONTROL_ATTRIBUTE,
                  &init.SLConfigureControlAttribute);
  resolveOptional(init.SLOGModHandle, STATUSLG_CONFIGURE_LOG_DEVICE, &init.SLConfigureLogDevice);
  resolveOptional(init.SLOGModHandle, STATUSLG_RENAME_MODULE_CONFIG, &init.SLRenameModuleConfig);
  SLogInit = init;
  // Must come last: a caller that sees 1 reads SLogInit at once and needs its pointers complete.
  KEM_AtomicExchange(&SLogIsAvailable, 1);
}

extern "C" void ReleaseStatusLogSymbols(void) {
  // Nothing was loaded, or an earlier release has already cleared the handle.
  if (SLogInit.SLOGModHandle == nullptr) return;
  // The flag goes down before the wait. Callers raise the count first and look at the flag second,
  // so a caller either sees 0 here and stays out or is seen by the loop below. The loop looks
  // every 3000 ms, so the release can outlast the last call by about that long.
  KEM_AtomicExchange(&SLogIsAvailable, 0);
  while (__atomic_load_n(&SLogUseCount, __ATOMIC_SEQ_CST) != 0) KEM_Sleep(kReleaseWaitMs);
  LMUnloadModuleByHandle(KTEModuleHandle, 0, SLogInit.SLOGModHandle);
  // Clears the handle too, which makes a second release return at once.
  std::memset(&SLogInit, 0, sizeof SLogInit);
}

extern "C" void LogStatusDetail(unsigned device, unsigned xmlSize, void* xmlData) {
  ktdim::SLogUse use;
  if (use.available() && SLogInit.SLLogStatusData != nullptr)
    SLogInit.SLLogStatusData(device, 0, xmlSize, xmlData);
}

// Stops exceptions at the C boundary; whichever one arrives is reported as DDS_ERR_NO_MEMORY.
extern "C" int LogEngineError(int errorCode, const char* cMessage, const unicode* driverDN,
                              const char* level, const char* type) {
  try {
    return logEngineError(errorCode, cMessage, driverDN, level, type);
  } catch (...) {
    return DDS_ERR_NO_MEMORY;
  }
}

extern "C" int ReadStatusLogLimit(DDCContext context) {
  OneAttribute read(ktdim::kAttrLogLimit.s);
  alignas(8) unsigned char buffer[kLimitReadBytes];
  int limit = SLOG_LIMIT_MIN;
  bool first = true;
  // Only the first value decides the limit, yet the loop reads on until a read fails or delivers
  // nothing.
  for (;;) {
    uint32_t count = 0;
    if (DDCReadToBuffer(context, &read.filter, DDC_INFO_VALUE_INFO, sizeof buffer, sizeof buffer,
                        buffer, &count) != 0 ||
        count == 0)
      break;
    DDCVALUE value;
    std::memcpy(&value, buffer, sizeof value);
    // A value of another size than four bytes is ignored, and the minimum stays in force.
    if (first && value.data != nullptr && value.size == sizeof(int32_t)) {
      int32_t v = 0;
      std::memcpy(&v, value.data, sizeof v);
      // A stored 20 becomes 50, 700 becomes 500 and 120 is kept.
      limit = v < SLOG_LIMIT_MIN ? SLOG_LIMIT_MIN : v > SLOG_LIMIT_MAX ? SLOG_LIMIT_MAX : v;
    }
    // Cleared even when the first value was unusable, so a later value never takes its place.
    first = false;
  }
  return limit;
}

extern "C" int NumberOfStatusLogValues(DDCContext context) {
  OneAttribute read(ktdim::kAttrStatusLog.s);
  alignas(8) unsigned char buffer[kCountReadBytes];
  long total = 0;
  for (;;) {
    uint32_t count = 0;
    // Each read adds the number it reports. A failed read ends the loop as well, and the sum so
    // far is the result.
    if (DDCReadToBuffer(context, &read.filter, DDC_INFO_COUNT, sizeof buffer, sizeof buffer, buffer,
                        &count) != 0 ||
        count == 0)
      break;
    total += count;
    // Stops at the largest int, so the conversion at the end cannot change the number.
    if (total >= INT_MAX) return INT_MAX;
  }
  return static_cast<int>(total);
}

extern "C" int ReadStatusLogValues(DDCContext context, int limit, DDCVALUE* sortedValueBuffer,
                                   void** valueBufArray, int* totalCount) {
  OneAttribute read(ktdim::kAttrStatusLog.s);
  int total = 0;
  int blocks = 0;
  *totalCount = 0;
  size_t blockBytes = kLogBlockBytes;
  for (;;) {
    // A new block for each read. The sorted array receives copies of the records only, not of the
    // data they point to, so the blocks already read are kept until the caller is done with the
    // values.
    void* block = std::malloc(blockBytes);
    if (block == nullptr) return DDS_ERR_NO_MEMORY;
    uint32_t count = 0;
    const uint32_t room = static_cast<uint32_t>(blockBytes);
    int rc = DDCReadToBuffer(context, &read.filter, DDC_INFO_VALUE_INFO, room, room, block, &count);
    if (rc == DDS_ERR_INSUFFICIENT_BUFFER && count == 0 && blockBytes < kMaxLogBlockBytes) {
      // One value larger than a block: it gets a larger block of its own.
      std::free(block);
      // A value that needs 10000 bytes fails at 4096 and 8192 and is read at 16384.
      blockBytes *= 2;
      continue;
    }
    // A read that succeeds with no values marks the end of the log and returns 0. The block was
    // not recorded yet, so it is freed here.
    if (rc != 0 || count == 0) {
      std::free(block);
      // Too large even for the largest block: the log cannot be read whole.
      if (rc == DDS_ERR_INSUFFICIENT_BUFFER) return DDS_ERR_INSUFFICIENT_BUFFER;
      return rc;
    }
    if (blocks >= limit) {
      std::free(block);
      return DDS_ERR_INSUFFICIENT_BUFFER;
    }
    valueBufArray[blocks++] = block;
    // The larger block was for one value only; the next read starts small again.
    blockBytes = kLogBlockBytes;
    const DDCVALUE* values = static_cast<const DDCVALUE*>(block);
    for (uint32_t i = 0; i < count; ++i) {
      // This block is already in `valueBufArray`, so it is left to the caller, unlike the
      // unrecorded one above.
      if (total >= limit) return DDS_ERR_INSUFFICIENT_BUFFER;
      insertSorted(sortedValueBuffer, total, values[i]);
      *totalCount = ++total;
    }
  }
}

extern "C" int ResetDriverSetLog(DDCContext context, int arraySize, int limit) {
  // An empty log leaves nothing to trim and no arrays to allocate.
  if (arraySize <= 0) return 0;
  const size_t n = static_cast<size_t>(arraySize);
  DDCVALUE* sorted = static_cast<DDCVALUE*>(std::calloc(n, sizeof(DDCVALUE)));
  // One slot per value is enough, because a block is recorded only if it holds at least one. The
  // zeroed slots let the cleanup free all of them, used or not.
  void** blocks = static_cast<void**>(std::calloc(n, sizeof(void*)));
  int rc = DDS_ERR_NO_MEMORY;
  if (sorted != nullptr && blocks != nullptr) {
    int total = 0;
    rc = ReadStatusLogValues(context, arraySize, sorted, blocks, &total);
    // More values or blocks than the arrays hold, or a value too large for the largest block: the
    // oldest cannot be told from the rest, so the whole attribute is cleared.
    if (rc == DDS_ERR_INSUFFICIENT_BUFFER) {
      rc = MISCWriteAttrToCurrentObject(context, ktdim::kAttrStatusLog.s, DDC_OP_CLEAR_ATTRIBUTE,
                                        SYN_CI_LIST, 0, nullptr);
    } else if (rc == 0) {
      // Goes below the limit by half of it, so that not every following report trims again. With
      // 501 values and limit 500, 501 - 500 + 250 = 251 are removed and 250 stay. With 100 values
      // the result is -150 and the loop does nothing.
      const long remove = static_cast<long>(total) - limit + limit / 2;
      for (long i = 0; i < remove && i < total; ++i) {
        DDCVALUE change;
        // The array is sorted by ascending stamp, so index 0 is the oldest value. The record is
        // copied to turn it into a removal without altering the sorted one.
        CopyDDCValue(&change, &sorted[i]);
        change.operation = DDC_OP_REMOVE_VALUE;
        DDCModifyEntry(context, 1, &change);
      }
    }
  }
  // Freed only after the last removal, since the sorted records are shallow copies. Slots that
  // were never used are null.
  if (blocks != nullptr)
    for (size_t i = 0; i < n; ++i) std::free(blocks[i]);
  std::free(blocks);
  std::free(sorted);
  return rc;
}

// Copies the record byte for byte; `data` still points to the same value as in the source.
extern "C" void CopyDDCValue(DDCVALUE* dest, const DDCVALUE* src) { std::memcpy(dest, src, sizeof *dest); }
