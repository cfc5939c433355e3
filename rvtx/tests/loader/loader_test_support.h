// Helpers of the loader tests: the folder of the process set-up (platform
// layer, status log and trace file), the status log's contents, and a loader
// whose inner steps the tests can reach.
#ifndef RVTX_TESTS_LOADER_TEST_SUPPORT_H
#define RVTX_TESTS_LOADER_TEST_SUPPORT_H

#include <string>

#include "rvtx/remote_loader.h"
#include "testsupport/ports.h"
#include "testsupport/temp_dir.h"

namespace loadertest {

using testsupport::freePort;
using testsupport::readFile;

// The folder of the test process's files (status log, trace file).
const std::string& folder();
// A new empty folder below folder() for one test's password files (it goes
// with folder() when the program ends).
std::string newFolder(const char* tag);
// What the status log file holds now, from byte offset on, and its size.
std::string logSince(size_t offset);
size_t logSize();
// Waits until the status log holds text after offset (at most ms).
bool waitForLog(size_t offset, const std::string& text, int ms = 5000);

// The init document of a driver start: driver, subscriber and publisher
// init documents naming the driver "\T\Driver1", each with its state element.
inline std::string initXml() {
  auto part = [](const char* tag, const char* state) {
    return std::string("<") + tag + "><qel qelversion=\"8.5\" dtdversion=\"1.0\"><input>" +
           "<init-params src-dn=\"\\T\\Driver1\"><" + state + "/></init-params></input></qel></" +
           tag + ">";
  };
  return "<top>" + part("driver-init", "driver-state") +
         part("subscriber-init", "subscriber-state") + part("publisher-init", "publisher-state") +
         "</top>";
}

// A loader with its inner steps in reach.
class TestLoader : public Win32RemoteLoader {
 public:
  TestLoader(const char* connectionString, int commandPort, const char* module = "bogus")
      : Win32RemoteLoader(connectionString, commandPort, 9, nullptr, module) {
    setManageTraceOutput(false);
  }
  using RemoteLoader::createTracer;
  using RemoteLoader::performHandshake;
  bool quitSet() { return checkQuit(); }
};

}  // namespace loadertest

#endif
