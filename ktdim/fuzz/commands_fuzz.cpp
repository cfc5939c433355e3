// Fuzz target of the command processor: whatever a "Vantix-Command" value
// holds, processCommand answers with a response document (or the fixed
// fall-back text) and never crashes, overruns or hangs. The server stand-in
// runs in this process with its store in memory and two drivers below the
// Driver Set, so that commands naming them write states.
//
// Input: 8 bytes of value stamp, then the command value's bytes. The
// store's change log grows with every state write, so the server is started
// afresh every kRunsPerServer inputs.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "command/command_processor.h"
#include "dirserver/admin.h"
#include "fuzz_server.h"

namespace {

const std::string kSet = "\\TREE\\system\\DriverSet";
constexpr char kDeclaration[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
std::string g_folder;
constexpr int kRunsPerServer = 1000;
int g_runs = 0;
KTCommandProcessor* g_processor = nullptr;

void removeFolder() {
  if (!g_folder.empty()) {
    unlink((g_folder + "/VANTIX.LOG").c_str());
    rmdir(g_folder.c_str());
  }
}

// The server with the Driver Set known and two drivers below it, one of
// them startable.
void startServer() {
  ktdimfuzz::startServer(g_folder);
  uint32_t id = 0;
  if (dirserver::admin::resolve(kSet, &KTDriverSetID) != 0 ||
      dirserver::admin::addEntry(kSet, "drv", "Vantix-Driver", &id) != 0 ||
      dirserver::admin::addEntry(kSet, "other", "Vantix-Driver", &id) != 0)
    abort();
  const uint32_t option = 1;
  const auto* p = reinterpret_cast<const uint8_t*>(&option);
  if (dirserver::admin::addValue(kSet + "\\drv", "Vantix-DriverStartOption", 8,
                                 dirstore::Bytes(p, p + 4)) != 0)
    abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_folder = ktdimfuzz::setUp("/tmp/ktdim-cmdfuzz.XXXXXX");
  atexit(removeFolder);
  g_processor = new KTCommandProcessor();
  g_processor->addHandler(new CmdDriverStart());
  g_processor->addHandler(new CmdDriverStop());
  g_processor->addHandler(new CmdDriverGetSchema());
  startServer();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (++g_runs % kRunsPerServer == 0) {
    ktdimfuzz::stopServer();
    startServer();
  }
  DSETimeStamp stamp;
  std::memset(&stamp, 0, sizeof stamp);
  if (size >= sizeof stamp) {
    std::memcpy(&stamp, data, sizeof stamp);
    data += sizeof stamp;
    size -= sizeof stamp;
  }
  int responseSize = -1;
  unsigned char* response =
      g_processor->processCommand(data, static_cast<int>(size), stamp, responseSize);
  // Always a response, and always a document with its declaration.
  if (response == nullptr || responseSize < static_cast<int>(sizeof kDeclaration - 1) ||
      std::memcmp(response, kDeclaration, sizeof kDeclaration - 1) != 0)
    abort();
  KTCommandProcessor::destroyResponseBytes(response, responseSize);
  if (response != nullptr) abort();
  dirserver::clearTraces();
  dirserver::clearCalls();
  return 0;
}
