// Fuzz target of the module's readers of directory values: whatever a value
// holds, in whichever syntax, the read helpers, the status-log reader and
// trim, and the shim password read must answer with a code and never read or
// write past a buffer. The server stand-in runs in this process with its
// store in memory; every input leaves the directory as it found it.
//
// Input: one number picks the reader, the rest is laid out by it (see
// run*). The store's change log grows with every write, so the server is
// started afresh every kRunsPerServer inputs.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <unistd.h>

#include <fuzzer/FuzzedDataProvider.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/names.h"
#include "crypto/secrets.h"
#include "crypto/zrs.h"
#include "dirapi/client.h"
#include "dirapi/server.h"
#include "dirserver/admin.h"
#include "dirserver/dirserver.h"
#include "fuzz_server.h"
#include "ktdim/ktdim.h"
#include "misc/misc.h"
#include "slog/status_log.h"

namespace {

const std::string kSet = "\\TREE\\system\\DriverSet";
std::string g_folder;
std::string g_driver;
uint32_t g_driverID = 0;
uint32_t g_setID = 0;
constexpr int kRunsPerServer = 1000;
int g_runs = 0;

void removeFolder() {
  if (!g_folder.empty()) {
    unlink((g_folder + "/VANTIX.LOG").c_str());
    rmdir(g_folder.c_str());
  }
}

std::vector<unicode> units(const std::string& ascii) {
  std::vector<unicode> u(ascii.begin(), ascii.end());
  u.push_back(0);
  return u;
}

// Values of one attribute in any syntax, read by any type into a buffer of
// exactly the room passed.
void runAttributeRead(FuzzedDataProvider& in) {
  const uint32_t syntax = in.ConsumeIntegralInRange<uint32_t>(0, DDS_SYNTAX_COUNT - 1);
  const std::string attr = "Fuzz-" + std::to_string(syntax);
  std::vector<dirstore::Bytes> added;
  const int count = in.ConsumeIntegralInRange<int>(1, 3);
  const uint32_t type = in.ConsumeIntegralInRange<uint32_t>(0, 30);
  const size_t capacity = in.ConsumeIntegralInRange<size_t>(0, 4200);
  for (int i = 0; i < count && in.remaining_bytes() > 0; ++i) {
    dirstore::Bytes bytes = in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange<size_t>(0, 5000));
    if (dirserver::admin::addValue(g_driver, attr, syntax, bytes) == 0) added.push_back(bytes);
  }
  std::vector<unsigned char> buffer(capacity);
  MISCReadAttrFromObject(g_driverID, units(attr).data(), type, capacity > 0 ? buffer.data() : nullptr,
                         capacity);
  for (const dirstore::Bytes& b : added) dirserver::admin::removeValue(g_driver, attr, b);
}

// A status log of arbitrary values and limit, counted, read and trimmed.
void runStatusLog(FuzzedDataProvider& in) {
  const int count = in.ConsumeIntegralInRange<int>(0, 12);
  const bool withLimit = in.ConsumeBool();
  const dirstore::Bytes limit = in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange<size_t>(0, 8));
  const int arraySize = in.ConsumeIntegralInRange<int>(0, 30);
  const int trimTo = in.ConsumeIntegralInRange<int>(0, 60);
  if (withLimit) dirserver::admin::addValue(kSet, "Vantix-LogLimit", SYN_INTEGER, limit);
  for (int i = 0; i < count && in.remaining_bytes() > 0; ++i)
    dirserver::admin::addValue(kSet, "Vantix-StatusLog", SYN_CI_LIST,
                               in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange<size_t>(0, 6000)));
  DDCContext context = DDC_NO_CONTEXT;
  if (DDCCreateContext(KTEModuleHandle, &context) == 0 && DDCSetContextEntryID(context, g_setID) == 0) {
    NumberOfStatusLogValues(context);
    ReadStatusLogLimit(context);
    if (arraySize > 0) {
      std::vector<DDCVALUE> sorted(static_cast<size_t>(arraySize));
      std::vector<void*> blocks(static_cast<size_t>(arraySize), nullptr);
      int total = 0;
      ReadStatusLogValues(context, arraySize, sorted.data(), blocks.data(), &total);
      for (void* b : blocks) free(b);
    }
    ResetDriverSetLog(context, arraySize, trimTo);
  }
  if (context != DDC_NO_CONTEXT) DDCFreeContext(context);
  MISCWriteAttrToObject(g_setID, ktdim::kAttrStatusLog.s, DDC_OP_CLEAR_ATTRIBUTE, SYN_CI_LIST, 0, nullptr);
  MISCWriteAttrToObject(g_setID, ktdim::kAttrLogLimit.s, DDC_OP_CLEAR_ATTRIBUTE, SYN_INTEGER, 0, nullptr);
}

// A stored shim password of arbitrary bytes.
void runSecret(FuzzedDataProvider& in) {
  const dirstore::Bytes sealed = in.ConsumeRemainingBytes<uint8_t>();
  const bool stored =
      dirserver::admin::addValue(g_driver, "Vantix-ShimAuthPassword", SYN_OCTET_STRING, sealed) == 0;
  std::vector<unicode> password(KT_SHIM_PASSWORD_BYTES / sizeof(unicode));
  VTXSSOReadSecret(g_driverID, password.data());
  if (stored) dirserver::admin::removeValue(g_driver, "Vantix-ShimAuthPassword", sealed);
}

// A fresh server with the Driver Set, one driver and the module's globals;
// the library session stays open throughout.
void startServer() {
  ktdimfuzz::startServer(g_folder);
  if (dirserver::admin::addEntry(kSet, "fuzz", "Vantix-Driver", &g_driverID) != 0 ||
      dirserver::admin::resolve(kSet, &g_setID) != 0)
    abort();
  g_driver = kSet + "\\fuzz";
}

void stopServer() { ktdimfuzz::stopServer(); }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_folder = ktdimfuzz::setUp("/tmp/ktdim-fuzz.XXXXXX");
  atexit(removeFolder);
  startServer();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (++g_runs % kRunsPerServer == 0) {
    stopServer();
    startServer();
  }
  FuzzedDataProvider in(data, size);
  switch (in.ConsumeIntegralInRange<int>(0, 2)) {
    case 0: runAttributeRead(in); break;
    case 1: runStatusLog(in); break;
    default: runSecret(in); break;
  }
  dirserver::clearTraces();
  dirserver::clearCalls();
  return 0;
}
