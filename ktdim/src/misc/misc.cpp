// Directory helpers: names, single attribute values, driver states, the
// Driver Set and the Java debug port.
#include "misc/misc.h"

#include <string.h>

#include <cstring>
#include <memory>
#include <new>

#include "common/context.h"
#include "common/names.h"
#include "dirapi/buffer.h"
#include "dirapi/client.h"
#include "dirapi/errors.h"
#include "dirapi/filters.h"
#include "dirapi/names.h"
#include "dirapi/trace.h"
#include "ktdim/ktdim.h"
#include "slog/status_log.h"
#include "trace/kt_trace.h"

namespace {

// Room for the entry-information records of a container listing.
constexpr uint32_t kListBufferBytes = 516;
// Units of a full slash name: "\", the tree, "\", a relative name.
constexpr size_t kFullSlashUnits = 1 + DDS_MAX_TREE_UNITS - 1 + 1 + DDS_MAX_DN_UNITS;

// A read buffer, wiped before it is freed: values may be secrets.
struct ReadBuffer {
  // Allocated as 64-bit words so that records copied out of it start on an 8-byte boundary. A
  // failed allocation gives null rather than an exception, so users must test words first.
  uint64_t* words = new (std::nothrow) uint64_t[MISC_READ_BUFFER / sizeof(uint64_t)];
  ~ReadBuffer() {
    // Unlike a plain memset before a delete, explicit_bzero is not dropped by the optimizer. It
    // must run before delete[] while the memory is still owned.
    if (words != nullptr) explicit_bzero(words, MISC_READ_BUFFER);
    delete[] words;
  }
  ReadBuffer() = default;
  // A copy would share the pointer and free it twice.
  ReadBuffer(const ReadBuffer&) = delete;
  ReadBuffer& operator=(const ReadBuffer&) = delete;
};

// Copies one read value into the caller's buffer by the type asked for.
int copyValue(const DDCVALUE& value, uint32_t type, void* out, size_t capacity) {
  const size_t size = value.data != nullptr ? value.size : 0;
  switch (type) {
    case SYN_CI_STRING: {
      const unicode* text = static_cast<const unicode*>(value.data);
      // The length stops at a terminator or at the value's size, whichever comes first, so an
      // unterminated value is not overrun. A 6-byte value holding "AB" and its zero has 2 units
      // and needs 6 bytes of capacity.
      const size_t units = text != nullptr ? DSuninlen(text, size / sizeof(unicode)) : 0;
      if (out == nullptr || (units + 1) * sizeof(unicode) > capacity) return DDS_ERR_INSUFFICIENT_BUFFER;
      unicode* to = static_cast<unicode*>(out);
      if (units > 0) std::memcpy(to, text, units * sizeof(unicode));
      to[units] = 0;
      return 0;
    }
    case SYN_BOOLEAN:
    case SYN_INTEGER:
    case SYN_TIMESTAMP: {
      const size_t need = type == SYN_TIMESTAMP ? sizeof(DDSTIMESTAMP) : sizeof(uint32_t);
      // Fixed-size types must match exactly; a shorter value would make the copy read past its
      // end, and a null value counts as size 0 and is refused here.
      if (size != need) return DDS_ERR_SYNTAX_VIOLATION;
      if (out == nullptr || capacity < need) return DDS_ERR_INSUFFICIENT_BUFFER;
      std::memcpy(out, value.data, need);
      return 0;
    }
    case SYN_OCTET_STRING: {
      // The output is a 32-bit length followed by the bytes, so a 10-byte value needs a capacity
      // of 14. Testing capacity first keeps the subtraction from wrapping, and subtracting avoids
      // an overflow that adding to size could cause.
      if (out == nullptr || capacity < sizeof(uint32_t) || size > capacity - sizeof(uint32_t))
        return DDS_ERR_INSUFFICIENT_BUFFER;
      const uint32_t length = static_cast<uint32_t>(size);
      std::memcpy(out, &length, sizeof length);
      if (size > 0) std::memcpy(static_cast<unsigned char*>(out) + sizeof length, value.data, size);
      return 0;
    }
    default:
      return 0;
  }
}

// Puts the driver's typeless slash name ("\TREE\org\set\driver") into
// `name` and makes one call with it on a context of the driver's.
template <class Call>
int onDriver(uint32_t driverID, unicode* name, Call call) {
  // Emptied first so that callers can print the name in their error traces even when the lookup
  // fails.
  name[0] = 0;
  int rc = DDSGetLocalEntryName(driverID, DDS_NAME_SLASH, name);
  if (rc != 0) return rc;
  ktdim::EntryContext context(driverID);
  // The context is released when this function returns, so call must finish its work with it and
  // not keep it.
  return context.rc() != 0 ? context.rc() : call(context.get());
}

}  // namespace

// Produces the digits from the last to the first and then reverses them: 305 is collected as 5, 0,
// 3 and written as "305". The do-while makes 0 come out as "0" rather than empty. No capacity is
// passed, so string must have room for all digits and the terminator.
extern "C" void MISCitou(unsigned value, unicode* string) {
  unicode digits[MISC_ITOU_UNITS];
  size_t n = 0;
  do {
    digits[n++] = static_cast<unicode>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  for (size_t i = 0; i < n; ++i) string[i] = digits[n - 1 - i];
  string[n] = 0;
}

extern "C" int KTMakeFullSlashName(const unicode* relDN, unicode* fullSlashName, size_t capacity) {
  if (relDN == nullptr || fullSlashName == nullptr) return KT_ERR_NULL_ARGUMENT;
  const size_t tree = DSuninlen(KTTreeName, DDS_MAX_TREE_UNITS - 1);
  const size_t rel = DSunilen(relDN);
  // Tested on its own because the failure branch below writes a terminator, which needs at least
  // one unit.
  if (capacity == 0) return DDS_ERR_INSUFFICIENT_BUFFER;
  // Counts two backslashes and the terminator beside both names. Tree "TREE" with "org\set" needs
  // 1 + 4 + 1 + 7 + 1 = 14 units; with 13 the result is an empty string and an error, never a cut
  // name.
  if (1 + tree + 1 + rel + 1 > capacity) {
    fullSlashName[0] = 0;
    return DDS_ERR_INSUFFICIENT_BUFFER;
  }
  unicode* p = fullSlashName;
  *p++ = '\\';
  std::memcpy(p, KTTreeName, tree * sizeof(unicode));
  p += tree;
  *p++ = '\\';
  std::memcpy(p, relDN, rel * sizeof(unicode));
  p[rel] = 0;
  return 0;
}

// Lists the children of the context's entry that have the given class and expects exactly one.
// None or several are separate errors, and entryID is written only on success.
extern "C" int MISCReadObjectFromContainer(DDCContext context, const unicode* objectType,
                                           uint32_t* entryID) {
  DDCListFilter filter;
  std::memset(&filter, 0, sizeof filter);
  filter.baseClass = objectType;
  alignas(8) unsigned char buffer[kListBufferBytes];
  uint32_t count = 0;
  int rc = DDCListToBuffer(context, &filter, DDC_EI_ENTRY_ID | DDC_EI_ENTRY_DN, sizeof buffer,
                           buffer, &count);
  if (rc != 0) {
    KTTrace(DDS_TRACE_ENGINE, "%12CRead of object type <%U> failed. Err: %E", objectType, rc);
    LogEngineError(rc, "Failed to list objects in container", objectType, nullptr, nullptr);
    return rc;
  }
  if (count == 0) return DDS_ERR_NO_SUCH_ENTRY;
  if (count > 1) return KT_ERR_MORE_THAN_ONE;
  // The entry ID is taken from the first four bytes of the first record in the buffer.
  if (entryID != nullptr) *entryID = Get32(buffer);
  uint32_t handle = 0, data = 0;
  DDCGetContextIterationInfo(context, DDC_VERB_LIST, &handle, &data);
  return 0;
}

// Reads until the directory has no more values but delivers only the first. The remaining rounds
// carry the iteration to its end and their contents are dropped.
extern "C" int MISCReadAttrFromCurrentObject(DDCContext context, const unicode* attrName,
                                             uint32_t attrType, void* attrValue, size_t capacity) {
  // A filter without a name would read every attribute.
  if (attrName == nullptr) return KT_ERR_NULL_ARGUMENT;
  const unicode* names[2] = {attrName, nullptr};
  DDCReadFilter filter;
  std::memset(&filter, 0, sizeof filter);
  filter.attributes = names;
  ReadBuffer buffer;
  if (buffer.words == nullptr) return DDS_ERR_NO_MEMORY;
  int copied = 0;
  bool first = true;
  int rc = 0;
  for (;;) {
    uint32_t count = 0;
    rc = DDCReadToBuffer(context, &filter, DDC_INFO_VALUES, MISC_READ_BUFFER, MISC_READ_BUFFER,
                         buffer.words, &count);
    if (rc != 0) {
      // A missing attribute is an ordinary answer, so it is returned to the caller without a
      // trace.
      if (rc != DDS_ERR_NO_SUCH_ATTRIBUTE)
        DDSTrace(DDS_TRACE_ENGINE, "%12CUnable to read attribute <%U>. Err: %E", attrName, rc);
      break;
    }
    // An empty first read ends with 0 and leaves attrValue untouched, so callers should set a
    // default beforehand.
    if (count == 0) break;
    // A type outside this range copies nothing, which turns the call into a plain test that the
    // attribute can be read.
    if (first && attrType >= SYN_CI_STRING && attrType <= SYN_TIMESTAMP) {
      DDCVALUE value;
      std::memcpy(&value, buffer.words, sizeof value);
      // Copied at once, since the next round reads into the same buffer. An error is kept in
      // copied rather than returned, so that the loop still runs to its end.
      copied = copyValue(value, attrType, attrValue, capacity);
    }
    first = false;
  }
  // A copy error outranks the read result. A read error in a later round is returned even though
  // the first value has already been stored.
  return copied != 0 ? copied : rc;
}

extern "C" int MISCReadAttrFromObject(uint32_t driverID, const unicode* attrName, uint32_t attrType,
                                      void* attrValue, size_t capacity) {
  ktdim::EntryContext context(driverID);
  if (context.rc() != 0) return context.rc();
  return MISCReadAttrFromCurrentObject(context.get(), attrName, attrType, attrValue, capacity);
}

// Sends a single change record. The record holds only pointers to the name and value, so both must
// stay valid until the call returns.
extern "C" int MISCWriteAttrToCurrentObject(DDCContext context, const unicode* attrName,
                                            uint32_t operation, uint32_t attrType,
                                            uint32_t attrSize, const void* attrValue) {
  DDCVALUE change;
  std::memset(&change, 0, sizeof change);
  change.operation = operation;
  change.syntax = attrType;
  change.size = attrSize;
  change.attrName = attrName;
  change.data = attrValue;
  return DDCModifyEntry(context, 1, &change);
}

extern "C" int MISCWriteAttrToObject(uint32_t driverID, const unicode* attrName, uint32_t operation,
                                     uint32_t attrType, uint32_t attrSize, const void* attrValue) {
  ktdim::EntryContext context(driverID);
  if (context.rc() != 0) return context.rc();
  return MISCWriteAttrToCurrentObject(context.get(), attrName, operation, attrType, attrSize,
                                      attrValue);
}

// A null startOption is passed on with capacity 0, so a value that is found ends in
// DDS_ERR_INSUFFICIENT_BUFFER instead of a write.
extern "C" int MISCGetDriverStartOption(uint32_t driverID, uint32_t* startOption) {
  return MISCReadAttrFromObject(driverID, ktdim::kAttrDriverStartOption.s, SYN_INTEGER, startOption,
                                startOption != nullptr ? sizeof *startOption : 0);
}

// Returns 1 for success and 0 for failure, unlike the functions here that return an error code. On
// failure curState is also set to 0, so the return value is what tells a failed query apart.
extern "C" int MISCGetDriverState(uint32_t driverID, uint32_t* curState) {
  DDCIntegrationDriverState state;
  std::memset(&state, 0, sizeof state);
  // The driver's name is written into the request record itself, where both the directory call and
  // the error messages use it.
  int rc = onDriver(driverID, state.dnDriver,
                    [&](DDCContext c) { return DDCGetIntegrationDriverState(c, &state); });
  if (rc != 0) {
    KTTrace(DDS_TRACE_ENGINE, "%12CUnable to obtain State of Vantix Driver <%U>. Err: %E",
            state.dnDriver, rc);
    LogEngineError(rc, "Vantix engine unable to obtain state of Vantix driver", state.dnDriver,
                   nullptr, nullptr);
    if (curState != nullptr) *curState = 0;
    return 0;
  }
  if (curState != nullptr) *curState = state.driverState;
  return 1;
}

// Turns the error code of MISCWriteDriverState into 1 for success and 0 for failure; callers who
// need the reason use that function directly.
extern "C" int MISCSetDriverState(uint32_t driverID, uint32_t newState) {
  return MISCWriteDriverState(driverID, newState) == 0 ? 1 : 0;
}

extern "C" int MISCWriteDriverState(uint32_t driverID, uint32_t newState) {
  DDCIntegrationDriverState state;
  std::memset(&state, 0, sizeof state);
  state.driverState = newState;
  int rc = onDriver(driverID, state.dnDriver,
                    [&](DDCContext c) { return DDCSetIntegrationDriverState(c, &state); });
  if (rc != 0) {
    KTTrace(DDS_TRACE_ENGINE, "%12CUnable to set State of Vantix Driver <%U>. Err: %E",
            state.dnDriver, rc);
    LogEngineError(rc, "Vantix engine unable to set Driver state", state.dnDriver, nullptr, nullptr);
    return rc;
  }
  KTTrace(DDS_TRACE_ENGINE, "%11CVantix Driver <%U> State set to <%d>", state.dnDriver,
          static_cast<int>(newState));
  return 0;
}

// Works in three steps: ask for the set's name relative to the tree, put the tree name in front,
// and look up the local ID of the result. driverSetID is untouched if a step fails.
extern "C" int MISCGetDriverSetID(uint32_t* driverSetID) {
  unicode name[DDS_MAX_DN_UNITS];
  name[0] = 0;
  int rc = DDCGetIntegrationDriverSet(KTIMContext, name);
  if (rc != 0) return rc;
  unicode full[kFullSlashUnits];
  if ((rc = KTMakeFullSlashName(name, full, kFullSlashUnits)) != 0) return rc;
  uint32_t id = DDS_NO_ID;
  rc = DDSGetLocalEntryID(full, &id);
  if (rc == 0 && driverSetID != nullptr) *driverSetID = id;
  return rc;
}

extern "C" int MISCResyncDriver(uint32_t driverID) {
  unicode name[DDS_MAX_DN_UNITS];
  // One buffer serves as the output of the name lookup and then as the argument of the resync
  // call; onDriver fills it before the lambda runs.
  int rc = onDriver(driverID, name, [&](DDCContext c) { return DDCReSyncDriver(c, 0, name); });
  if (rc != 0) {
    KTTrace(DDS_TRACE_ENGINE, "%12CUnable to request Resync of Vantix Driver <%U>. Err: %E", name, rc);
    LogEngineError(rc, "Vantix engine unable to requeset RESYNC of Vantix Driver", name, nullptr,
                   nullptr);
    return rc;
  }
  KTTrace(DDS_TRACE_ENGINE, "%11CVantix Driver <%U> Resync successful.", name);
  return 0;
}

// Every failure, such as no driver set or no such attribute, gives 0, which the machine startup
// reads as debugging off. A directory problem therefore does not stop the machine from being
// loaded.
extern "C" int MISCGetJavaDebugPort(void) {
  uint32_t setID = 0;
  if (MISCGetDriverSetID(&setID) != 0) return 0;
  uint32_t port = 0;
  if (MISCReadAttrFromObject(setID, ktdim::kAttrJavaDebugPort.s, SYN_INTEGER, &port, sizeof port) != 0)
    return 0;
  return static_cast<int>(port);
}
