// Shared pieces of the status-log, trace-output and driver-state tests: the
// platform layer started once per test program, a private temporary folder
// per test and a fixed clock.
#ifndef RVTX_TESTS_LOG_TEST_SUPPORT_H
#define RVTX_TESTS_LOG_TEST_SUPPORT_H

#include <stdint.h>
#include <string.h>
#include <time.h>

#include <string>

#include <gtest/gtest.h>

#include "rvtx/status_log.h"
#include "rvtx/trace_output.h"
#include "testsupport/environments.h"
#include "testsupport/temp_dir.h"

namespace rvtx_test {

// The platform layer, started for the whole test program.
inline testsupport::KemEnvironment* const kKemEnvironment =
    testsupport::addEnvironment<testsupport::KemEnvironment>();

// 03/05/24 14:07:09.45 local time.
inline void fixedClock(struct tm* local, uint32_t* milliseconds) {
  memset(local, 0, sizeof *local);
  local->tm_year = 124;
  local->tm_mon = 2;
  local->tm_mday = 5;
  local->tm_hour = 14;
  local->tm_min = 7;
  local->tm_sec = 9;
  *milliseconds = 456;
}
inline const char kHeader[] = "Vantix: [03/05/24 14:07:09.45]: ";

using testsupport::fileExists;
using testsupport::readFile;
using testsupport::writeFile;

inline size_t countOf(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Status log and trace output started in a private folder with the fixed
// clock; the trace file is "trace.txt" there.
class LogFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(folder.path().empty());
    StatusLog::initialize();
    StatusLog::setLogFolder(folder.path().c_str());
    TraceOutput::setClock(fixedClock);
    TraceOutput::initialize(1, tracePath().c_str());
  }
  void TearDown() override {
    TraceOutput::cleanup();
    TraceOutput::setClock(nullptr);
    StatusLog::setClock(nullptr);
    StatusLog::cleanup();
  }

  std::string tracePath() const { return folder.file("trace.txt"); }
  std::string logPath() const { return folder.file("VANTIX.LOG"); }
  std::string traced() const { return readFile(tracePath()); }
  std::string logged() const { return readFile(logPath()); }

  testsupport::TempDir folder{"rvtxlog"};
};

}  // namespace rvtx_test

#endif
