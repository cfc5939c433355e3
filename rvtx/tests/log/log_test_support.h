// Shared pieces of the status-log, trace-output and driver-state tests: the
// platform layer started once per test program, a private temporary folder
// per test, a fixed clock and file helpers.
#ifndef RVTX_TESTS_LOG_TEST_SUPPORT_H
#define RVTX_TESTS_LOG_TEST_SUPPORT_H

#include <dirent.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "platform/kem.h"
#include "rvtx/status_log.h"
#include "rvtx/trace_output.h"

namespace rvtx_test {

// Starts the platform layer for the whole test program.
class KemEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    ASSERT_EQ(KEM_Startup(reinterpret_cast<KEM_ModHandle>(static_cast<intptr_t>(getpid())),
                          nullptr),
              0);
  }
  void TearDown() override { KEM_Cleanup(nullptr); }
};

inline ::testing::Environment* const kKemEnvironment =
    ::testing::AddGlobalTestEnvironment(new KemEnvironment);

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

inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

inline void writeFile(const std::string& path, const std::string& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << data;
}

inline bool fileExists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

inline size_t countOf(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// A fresh folder, removed with its files (one level) at the end.
class TempFolder {
 public:
  TempFolder() {
    const char* base = getenv("VANTIX_TEST_TMP");
    std::string pattern = std::string(base != nullptr && *base ? base : "/tmp") + "/rvtxlog.XXXXXX";
    char buffer[4096];
    snprintf(buffer, sizeof buffer, "%s", pattern.c_str());
    if (mkdtemp(buffer) != nullptr) path_ = buffer;
  }
  ~TempFolder() {
    if (path_.empty()) return;
    chmod(path_.c_str(), 0700);
    if (DIR* dir = opendir(path_.c_str())) {
      while (struct dirent* e = readdir(dir)) {
        std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        std::string full = path_ + "/" + name;
        if (unlink(full.c_str()) != 0) rmdir(full.c_str());
      }
      closedir(dir);
    }
    rmdir(path_.c_str());
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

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

  TempFolder folder;
};

}  // namespace rvtx_test

#endif
