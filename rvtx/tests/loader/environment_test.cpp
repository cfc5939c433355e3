// Process set-up of the loader tests and the helpers of
// loader_test_support.h.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "loader_test_support.h"
#include "platform/kem.h"
#include "rvtx/driver.h"
#include "rvtx/socket_stream.h"
#include "rvtx/status_log.h"
#include "rvtx/stream_interface.h"
#include "rvtx/trace_output.h"

namespace loadertest {

namespace {

std::string& folderName() {
  static std::string name;
  return name;
}

// Every event counts as new, so that no record is held back as a duplicate
// of one an earlier test wrote.
uint64_t fastClock() {
  static std::atomic<uint64_t> now{0};
  return now += 10 * 60 * 1000;
}

std::string makeFolder(const std::string& base, const char* tag) {
  std::string pattern = base + "/" + tag + ".XXXXXX";
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back(0);
  if (!mkdtemp(buf.data())) return std::string();
  return buf.data();
}

class LoaderEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    ASSERT_EQ(0, KEM_Startup(reinterpret_cast<KEM_ModHandle>(static_cast<intptr_t>(getpid())),
                             nullptr));
    const char* base = std::getenv("VANTIX_TEST_TMP");
    folderName() = makeFolder(base ? base : "/tmp", "loadertest");
    ASSERT_FALSE(folderName().empty());
    StatusLog::initialize();
    StatusLog::setLogFolder(folderName().c_str());
    StatusLog::setClock(fastClock);
    TraceOutput::initialize(9, (folderName() + "/trace.log").c_str());
    StreamInterface_factoryInit();
    SocketStream::initialize();
  }
  void TearDown() override {
    StreamInterface_factoryCleanup();
    TraceOutput::cleanup();
    StatusLog::setClock(nullptr);
    StatusLog::cleanup();
    KEM_Cleanup(nullptr);
  }
};

[[maybe_unused]] const ::testing::Environment* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new LoaderEnvironment);

}  // namespace

const std::string& folder() { return folderName(); }

std::string newFolder(const char* tag) { return makeFolder(folderName(), tag); }

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

size_t logSize() { return readFile(folderName() + "/VANTIX.LOG").size(); }

std::string logSince(size_t offset) {
  std::string all = readFile(folderName() + "/VANTIX.LOG");
  return offset <= all.size() ? all.substr(offset) : std::string();
}

bool waitForLog(size_t offset, const std::string& text, int ms) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    if (logSince(offset).find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return logSince(offset).find(text) != std::string::npos;
}

}  // namespace loadertest
