// Helpers of the loader tests: the process set-up (platform layer, status
// log and trace file in a folder of their own), free ports, the status log's
// contents, and a loader whose inner steps the tests can reach.
#ifndef RVTX_TESTS_LOADER_TEST_SUPPORT_H
#define RVTX_TESTS_LOADER_TEST_SUPPORT_H

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "rvtx/remote_loader.h"

namespace loadertest {

// The folder of the test process's files (status log, trace file).
const std::string& folder();
// A new empty folder for one test's password files.
std::string newFolder(const char* tag);
// What the status log file holds now, from byte offset on, and its size.
std::string logSince(size_t offset);
size_t logSize();
// Waits until the status log holds text after offset (at most ms).
bool waitForLog(size_t offset, const std::string& text, int ms = 5000);
std::string readFile(const std::string& path);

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

// A loopback port that was free a moment ago.
inline int freePort() {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a;
  std::memset(&a, 0, sizeof a);
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  int port = 0;
  if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
    port = ntohs(a.sin_port);
  }
  if (fd >= 0) ::close(fd);
  return port;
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
