// The machine of the module's machine tests.
#include "jvm/machine.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "jvm_test_support.h"
#include "zolt/zolt.h"

namespace {

// Sets the class path, makes the program's one Java machine before the first test and releases it
// after the last; fixtures reach it through machine().
void exitHook(int) {}
jvmtest::MachineClaim claim(exitHook);

class MachineEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    setenv("ZOLT_JAR_DIR", ENGINE_JAR_DIR, 1);
    unsetenv("ZOLT_CLASSPATH");
    ASSERT_EQ(ZOLT_RegisterSystemJar("vantix.jar"), ZOLT_OK);
#ifdef KTDIM_TEST_EXTRA_JAR
    ASSERT_EQ(ZOLT_RegisterSystemJar(KTDIM_TEST_EXTRA_JAR), ZOLT_OK);
#endif
    ASSERT_NE(claim.get(), nullptr);
  }
  void TearDown() override { claim.release(); }
};
// GoogleTest owns and deletes the environment; the variable exists to run the registration during
// static initialisation.
[[maybe_unused]] const auto* const registered = ::testing::AddGlobalTestEnvironment(new MachineEnvironment);

}  // namespace

JavaVM* ktdimtest::machine() { return claim.get(); }
