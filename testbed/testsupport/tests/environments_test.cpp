// The program folder of FolderEnvironment: made and removed by the program
// that made it, shared with a child that runs the program again.
#include "testsupport/environments.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace testsupport {
namespace {

TEST(FolderEnvironment, ChildUsesTheParentsFolderAndLeavesIt) {
  FolderEnvironment parent("envtest");
  parent.SetUp();
  const std::string folder = parent.folder();
  ASSERT_TRUE(fileExists(folder));
  EXPECT_EQ(folder.rfind(scratchBase() + "/envtest.", 0), 0u);
  ASSERT_TRUE(writeFile(parent.file("VANTIX.LOG"), "x"));
  {
    FolderEnvironment child("envtest");
    child.SetUp();
    EXPECT_EQ(child.folder(), folder);
    child.TearDown();
  }
  EXPECT_TRUE(fileExists(parent.file("VANTIX.LOG")));
  parent.TearDown();
  EXPECT_FALSE(fileExists(folder));
  EXPECT_EQ(std::getenv("VANTIX_TEST_PROGRAM_FOLDER"), nullptr);
}

}  // namespace
}  // namespace testsupport
