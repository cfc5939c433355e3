// Helpers shared by the platform layer's tests: a fixture that starts the
// layer for each test, and small polling helpers over the shared test
// support.
#ifndef PLATFORM_TESTS_KEM_TEST_SUPPORT_H
#define PLATFORM_TESTS_KEM_TEST_SUPPORT_H

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <functional>

#include "platform/kem.h"
#include "testsupport/temp_dir.h"
#include "testsupport/wait.h"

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

using testsupport::TempDir;

// Polls `done` (yielding between calls) until it holds or about five
// seconds have passed.
inline bool eventually(const std::function<bool()>& done) {
  return testsupport::eventually(done, 5000, 0);
}

inline long long msSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
      .count();
}

}  // namespace kem_test

#endif
