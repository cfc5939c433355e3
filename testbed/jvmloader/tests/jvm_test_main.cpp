// Test entry of the test programs that start a Java virtual machine. The
// process ends with _exit once the tests have run: its machine cannot be
// destroyed, and tearing down the process's libraries under the machine's
// running threads trips the machine's own signal-handler check at exit.
#include <gtest/gtest.h>

#include <cstdio>
#include <unistd.h>

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  const int rc = RUN_ALL_TESTS();
  std::fflush(nullptr);
  _exit(rc);
}
