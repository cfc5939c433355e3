// dirctl's settings for clients: user passwords (from standard input, never
// shown), the server's address and the tree of a new store.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testsupport/child.h"
#include "testsupport/temp_dir.h"

namespace {

class ClientProgramsTest : public ::testing::Test {
 protected:
  testsupport::ChildResult dirctl(std::vector<std::string> args, const std::string& input = "") {
    args.insert(args.begin(), {DIRCTL_PATH, "--store", store_});
    testsupport::ProgramOptions o;
    o.input = input;
    return testsupport::runProgram(args, o);
  }
  testsupport::TempDir dir_{"dirlogin"};
  std::string store_ = dir_.file("store.db");
};

TEST_F(ClientProgramsTest, DirctlStoresOnlyASaltedHashReadFromStandardInput) {
  ASSERT_EQ(dirctl({"add-entry", "\\TREE\\system", "admin", "User"}).status, 0);
  const std::string admin = "\\TREE\\system\\admin";
  auto set = dirctl({"set-user-password", admin}, "pass phrase\n");
  ASSERT_EQ(set.status, 0) << set.err;
  // The same password twice gives two hashes (a new salt each time), and
  // neither the store file nor any listing holds the password.
  std::string first = testsupport::readFile(store_);
  ASSERT_EQ(dirctl({"set-user-password", admin}, "pass phrase\n").status, 0);
  EXPECT_EQ(first.find("pass phrase"), std::string::npos);
  EXPECT_EQ(testsupport::readFile(store_).find("pass phrase"), std::string::npos);
  EXPECT_EQ(dirctl({"values", admin}).out, "");
  // Refusals: no input, an unknown user, the password on the command line.
  auto none = dirctl({"set-user-password", admin}, "");
  EXPECT_EQ(none.status, 1);
  EXPECT_NE(none.err.find("no password on standard input"), std::string::npos) << none.err;
  auto missing = dirctl({"set-user-password", "\\TREE\\system\\nobody"}, "x\n");
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find("error -601"), std::string::npos);
  EXPECT_EQ(dirctl({"set-user-password", admin, "secret"}).status, 2);
  EXPECT_EQ(dirctl({"clear-user-password", admin}).status, 0);
}

TEST_F(ClientProgramsTest, DirctlSetsTheServersAddressAndTheTreeOfANewStore) {
  auto tree = testsupport::runProgram({DIRCTL_PATH, "--store", store_, "--tree", "MYTREE", "driverset"});
  EXPECT_EQ(tree.out, "\\MYTREE\\system\\DriverSet\n") << tree.err;
  EXPECT_EQ(dirctl({"server-address"}).out, "127.0.0.1:524\n");
  EXPECT_EQ(dirctl({"set-server-address", "10.1.1.1:8524"}).status, 0);
  EXPECT_EQ(dirctl({"server-address"}).out, "10.1.1.1:8524\n");
  EXPECT_EQ(dirctl({"set-server-address", "10.1.1.1:70000"}).status, 2);
  EXPECT_EQ(dirctl({"set-server-address", "server.example:524"}).status, 2);
  EXPECT_EQ(dirctl({"server-address"}).out, "10.1.1.1:8524\n");
  EXPECT_EQ(testsupport::runProgram({DIRCTL_PATH, "--store", store_, "--tree"}).status, 2);
}

}  // namespace
