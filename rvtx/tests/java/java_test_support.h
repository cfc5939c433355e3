// Shared pieces of the Java host's tests: the process set-up (platform layer
// and status log, made once for the whole program), scratch folders, held
// ports, bounded waits and file reading.
#ifndef RVTX_TESTS_JAVA_TEST_SUPPORT_H
#define RVTX_TESTS_JAVA_TEST_SUPPORT_H

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "platform/kem.h"
#include "rvtx/status_log.h"
#include "rvtx/stream_interface.h"

namespace java_test {

class HostEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    // One machine per process, and fork with a machine running is unsafe:
    // death tests start a fresh process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ASSERT_EQ(KEM_Startup(reinterpret_cast<KEM_ModHandle>(static_cast<intptr_t>(getpid())), nullptr), 0);
    StatusLog::initialize();
  }
  void TearDown() override {
    // The loaders start the stream factory; the program ends it at exit.
    StreamInterface_factoryCleanup();
    StatusLog::cleanup();
    KEM_Cleanup(nullptr);
  }
};

inline const auto* const kHostEnvironment = ::testing::AddGlobalTestEnvironment(new HostEnvironment);

// The folder for scratch files of this build.
inline std::string scratchBase() {
  const char* base = getenv("VANTIX_TEST_TMP");
  return base != nullptr && *base != '\0' ? base : "/tmp";
}

// A new empty folder, removed with its files when the object goes.
class TempDir {
 public:
  TempDir() : path_(makeFolder()), owned_(!path_.empty()) {}
  // The folder of a death test, the same in the test and its child: the
  // test makes a new one and names it in the variable, the child (which runs
  // the test body again in a process of its own) takes the one named there
  // and leaves it to the test.
  static TempDir sharedWithChild(const char* variable) {
    const char* named = getenv(variable);
    if (named != nullptr && *named != '\0') return TempDir(named, false, nullptr);
    TempDir made(makeFolder(), true, variable);
    if (!made.path_.empty()) setenv(variable, made.path_.c_str(), 1);
    return made;
  }
  TempDir(TempDir&& other) noexcept
      : path_(std::move(other.path_)), owned_(other.owned_), variable_(other.variable_) {
    other.path_.clear();
    other.owned_ = false;
    other.variable_ = nullptr;
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir() {
    if (variable_ != nullptr) unsetenv(variable_);
    if (owned_) remove();
  }
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  TempDir(std::string path, bool owned, const char* variable)
      : path_(std::move(path)), owned_(owned && !path_.empty()), variable_(variable) {}
  static std::string makeFolder() {
    std::string pattern = scratchBase() + "/rvtx_java_XXXXXX";
    char* made = mkdtemp(&pattern[0]);
    return made != nullptr ? std::string(made) : std::string();
  }
  void remove() {
    std::string command = "rm -rf '" + path_ + "'";
    if (system(command.c_str()) != 0) {
      // A folder that cannot go stays behind; its name is unique.
    }
  }
  std::string path_;
  bool owned_ = false;
  const char* variable_ = nullptr;
};

inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline bool fileExists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

// A loopback port held for the lifetime of the object: the socket is bound
// (SO_REUSEADDR, not listening), so the system hands the port to no other
// socket, while the loader's command port, which binds with SO_REUSEADDR as
// well, can take it and give it back as often as it likes. number() is -1
// when no port could be had.
class ReservedPort {
 public:
  ReservedPort() {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return;
    const int on = 1;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) == 0 &&
        bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
      port_ = ntohs(addr.sin_port);
    }
  }
  ~ReservedPort() {
    if (fd_ >= 0) close(fd_);
  }
  ReservedPort(const ReservedPort&) = delete;
  ReservedPort& operator=(const ReservedPort&) = delete;
  int number() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = -1;
};

// Ends the program when it is still alive after the time limit: a test that
// hangs fails fast, with what it was doing, instead of holding up the run.
// The limit is loose; it is a guard against hangs, not a timed check.
class Watchdog {
 public:
  Watchdog(std::chrono::seconds limit, std::string what) : what_(std::move(what)) {
    thread_ = std::thread([this, limit] {
      std::unique_lock<std::mutex> lock(gate_);
      if (!changed_.wait_for(lock, limit, [this] { return done_; })) {
        std::fprintf(stderr, "Watchdog: %s did not end within %d s; ending the program\n",
                     what_.c_str(), static_cast<int>(limit.count()));
        std::fflush(stderr);
        _exit(70);
      }
    });
  }
  ~Watchdog() {
    {
      std::lock_guard<std::mutex> lock(gate_);
      done_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

 private:
  std::string what_;
  std::mutex gate_;
  std::condition_variable changed_;
  bool done_ = false;
  std::thread thread_;
};

// Polls until the condition holds or the limit has passed; the condition's
// last answer.
inline bool eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return condition();
}

}  // namespace java_test

#endif
