// Shared pieces of the Java host's tests: the process set-up (platform layer
// and status log, made once for the whole program) and the shared scratch
// folders, held ports, watchdog, bounded waits and file reading.
#ifndef RVTX_TESTS_JAVA_TEST_SUPPORT_H
#define RVTX_TESTS_JAVA_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include "rvtx/status_log.h"
#include "rvtx/stream_interface.h"
#include "testsupport/environments.h"
#include "testsupport/ports.h"
#include "testsupport/temp_dir.h"
#include "testsupport/wait.h"

namespace java_test {

class HostEnvironment : public testsupport::KemEnvironment {
 public:
  void SetUp() override {
    // One machine per process, and fork with a machine running is unsafe:
    // death tests start a fresh process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    KemEnvironment::SetUp();
    StatusLog::initialize();
  }
  void TearDown() override {
    // The loaders start the stream factory; the program ends it at exit.
    StreamInterface_factoryCleanup();
    StatusLog::cleanup();
    KemEnvironment::TearDown();
  }
};

inline HostEnvironment* const kHostEnvironment = testsupport::addEnvironment<HostEnvironment>();

using testsupport::eventually;
using testsupport::fileExists;
using testsupport::readFile;
using testsupport::ReservedPort;
using testsupport::TempDir;
using testsupport::Watchdog;

// How long the tests wait for what the machine does on its threads.
constexpr int kMachineWaitMs = 30000;

}  // namespace java_test

#endif
