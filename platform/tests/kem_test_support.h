// Helpers shared by the platform layer's tests: a fixture that starts the
// layer for each test, and a clock helper.
#ifndef PLATFORM_TESTS_KEM_TEST_SUPPORT_H
#define PLATFORM_TESTS_KEM_TEST_SUPPORT_H

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>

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

inline long long msSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
      .count();
}

}  // namespace kem_test

#endif
