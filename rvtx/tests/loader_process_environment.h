// The loader's process set-up for a test program: the platform layer, the
// status log ("VANTIX.LOG") and a trace file ("trace.log", level 9) in a
// scratch folder of the program's own, the stream factory and sockets. All
// of it is torn down, and the folder removed, when the program ends.
// Registered once per program, in the area's environment_test.cpp.
#ifndef RVTX_TESTS_LOADER_PROCESS_ENVIRONMENT_H
#define RVTX_TESTS_LOADER_PROCESS_ENVIRONMENT_H

#include <atomic>
#include <cstdint>
#include <string>

#include "rvtx/socket_stream.h"
#include "rvtx/status_log.h"
#include "rvtx/stream_interface.h"
#include "rvtx/trace_output.h"
#include "testsupport/environments.h"
#include "testsupport/temp_dir.h"

namespace rvtxtest {

// A status-log clock on which every event counts as new, so that no record
// is held back as a duplicate of one an earlier test wrote.
inline uint64_t everyEventNewClock() {
  static std::atomic<uint64_t> now{0};
  return now += 10 * 60 * 1000;
}

class LoaderProcessEnvironment : public testsupport::FolderEnvironment {
 public:
  // tag names the folder; with everyEventNew the status log holds no record
  // back as a duplicate.
  LoaderProcessEnvironment(const std::string& tag, bool everyEventNew)
      : FolderEnvironment(tag), everyEventNew_(everyEventNew) {}

  void SetUp() override {
    FolderEnvironment::SetUp();
    if (folder().empty()) return;
    StatusLog::initialize();
    StatusLog::setLogFolder(folder().c_str());
    if (everyEventNew_) StatusLog::setClock(everyEventNewClock);
    TraceOutput::initialize(9, traceFile().c_str());
    StreamInterface_factoryInit();
    SocketStream::initialize();
  }
  void TearDown() override {
    StreamInterface_factoryCleanup();
    TraceOutput::cleanup();
    StatusLog::setClock(nullptr);
    StatusLog::cleanup();
    FolderEnvironment::TearDown();
  }

  std::string traceFile() const { return file("trace.log"); }
  std::string statusLogFile() const { return file("VANTIX.LOG"); }

 private:
  bool everyEventNew_;
};

// What a file holds from byte offset on; "" when it is not that long.
inline std::string fileSince(const std::string& path, size_t offset) {
  const std::string all = testsupport::readFile(path);
  return offset < all.size() ? all.substr(offset) : std::string();
}

}  // namespace rvtxtest

#endif
