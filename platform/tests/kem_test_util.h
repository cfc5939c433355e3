// Helpers shared by the platform layer's tests: a fixture that starts the
// layer, unique temporary folders, and small polling helpers.
#ifndef PLATFORM_TESTS_KEM_TEST_UTIL_H
#define PLATFORM_TESTS_KEM_TEST_UTIL_H

#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "platform/kem.h"

namespace kem_test {

inline KEM_ModHandle mainHandle() {
  return reinterpret_cast<KEM_ModHandle>(static_cast<uintptr_t>(static_cast<uint32_t>(getpid())));
}

// Starts the layer for one test and stops it afterwards.
class KemTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(KEM_Startup(mainHandle(), nullptr), 0); }
  void TearDown() override { KEM_Cleanup(nullptr); }
};

// A fresh folder under $VANTIX_TEST_TMP (or /tmp), removed with its contents.
class TempDir {
 public:
  TempDir() {
    const char* base = std::getenv("VANTIX_TEST_TMP");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/kemtest-XXXXXX";
    if (mkdtemp(tmpl.data())) path_ = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    if (!path_.empty()) {
      // Give back permissions the tests took away, so removal succeeds.
      for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
           !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        if (!it->is_symlink(ec)) {
          std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                       std::filesystem::perm_options::add, ec);
        }
      }
      std::filesystem::remove_all(path_, ec);
    }
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }
  void write(const std::string& name, const std::string& content) const {
    std::ofstream(file(name), std::ios::binary) << content;
  }

 private:
  std::string path_;
};

// Polls `done` until it holds or about five seconds have passed.
inline bool eventually(const std::function<bool()>& done) {
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    sched_yield();
  }
  return true;
}

inline long long msSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
      .count();
}

}  // namespace kem_test

#endif
