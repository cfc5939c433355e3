// Scratch folders: where they are made, that they go with all they hold,
// and that a moved folder is removed once.
#include "testsupport/temp_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>

namespace testsupport {
namespace {

// The path is copied out of the inner block, so the last check can look for the folder after the
// destructor of dir has run.
TEST(TempDir, IsMadeUnderTheTestFolderAndRemovedWithItsTree) {
  std::string path;
  {
    TempDir dir("tdtest");
    path = dir.path();
    ASSERT_FALSE(path.empty());
    EXPECT_EQ(path.rfind(scratchBase() + "/tdtest.", 0), 0u) << path;
    ASSERT_TRUE(writeFile(dir.file("a.txt"), "one\0two"));
    ASSERT_EQ(0, mkdir(dir.file("sub").c_str(), 0700));
    ASSERT_EQ(0, mkdir(dir.file("sub/locked").c_str(), 0700));
    // This file has to be written before the chmod calls below, which take away the right to add
    // entries.
    ASSERT_TRUE(writeFile(dir.file("sub/locked/b"), "x"));
    // A folder the test took all rights from still goes.
    ASSERT_EQ(0, chmod(dir.file("sub/locked").c_str(), 0));
    // Mode 0500 leaves sub readable but not writable, so for an ordinary user locked can't be
    // deleted from it until removal restores the rights.
    ASSERT_EQ(0, chmod(dir.file("sub").c_str(), 0500));
    ASSERT_EQ(0, symlink("/nonexistent", dir.file("dangling").c_str()));
    // The link's target doesn't exist, so this holds only if fileExists looks at the link itself
    // instead of following it.
    EXPECT_TRUE(fileExists(dir.file("dangling")));
  }
  EXPECT_FALSE(fileExists(path));
}

TEST(TempDir, MovedFolderBelongsToItsNewOwner) {
  TempDir a("tdtest");
  const std::string path = a.path();
  TempDir b(std::move(a));
  EXPECT_TRUE(a.path().empty());
  EXPECT_EQ(b.path(), path);
  TempDir c("tdtest");
  const std::string other = c.path();
  // Assigning over c must first remove the folder c held, or nothing would own it any more; the
  // folder taken from b stays.
  c = std::move(b);
  EXPECT_FALSE(fileExists(other));
  EXPECT_TRUE(fileExists(path));
  c.remove();
  EXPECT_FALSE(fileExists(path));
}

TEST(TempDir, ReleasedFolderStays) {
  std::string path;
  {
    TempDir dir("tdtest");
    // After release() the destructor leaves the folder alone, so the test must remove it through
    // removeTree.
    path = dir.release();
  }
  EXPECT_TRUE(fileExists(path));
  removeTree(path);
  EXPECT_FALSE(fileExists(path));
  removeTree(path);  // nothing there: no effect
}

TEST(TempDir, SharedWithChildIsRemovedByTheMakerOnly) {
  // A value left in the environment would make the first call below act as the child and adopt
  // that folder.
  unsetenv("TESTSUPPORT_SHARED");
  std::string path;
  {
    TempDir made = TempDir::sharedWithChild("TESTSUPPORT_SHARED", "tdtest");
    path = made.path();
    ASSERT_FALSE(path.empty());
    // This must be an ASSERT, because the next line compares a std::string with the pointer, which
    // must not be null.
    ASSERT_NE(getenv("TESTSUPPORT_SHARED"), nullptr);
    EXPECT_EQ(path, getenv("TESTSUPPORT_SHARED"));
    {
      // What a child that runs the test again sees.
      TempDir child = TempDir::sharedWithChild("TESTSUPPORT_SHARED", "tdtest");
      EXPECT_EQ(child.path(), path);
    }
    EXPECT_TRUE(fileExists(path));
  }
  EXPECT_FALSE(fileExists(path));
  EXPECT_EQ(getenv("TESTSUPPORT_SHARED"), nullptr);
}

TEST(Files, ReadWriteAndMissing) {
  TempDir dir("tdtest");
  // The explicit length 5 keeps the zero byte; without it the string would end after "a".
  const std::string bytes("a\0b\nc", 5);
  ASSERT_TRUE(writeFile(dir.file("f"), bytes));
  EXPECT_EQ(readFile(dir.file("f")), bytes);
  ASSERT_TRUE(dir.write("f", "x"));
  // A second write replaces the content: five bytes become one.
  EXPECT_EQ(readFile(dir.file("f")), "x");
  EXPECT_EQ(readFile(dir.file("missing")), "");
  EXPECT_FALSE(writeFile(dir.file("no/such/folder"), "x"));
}

}  // namespace
}  // namespace testsupport
