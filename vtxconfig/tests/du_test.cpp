// vtxconfig's helpers: the state words, case changes within their limits,
// printing through the library's formatter, and the context helpers that
// the tool itself does not call.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <string>

#include "du.h"
#include "options.h"
#include "qelsdk/qelsdk.h"
#include "testsupport/child.h"
#include "testsupport/temp_dir.h"

namespace {

TEST(DriverStateTest, WordsOfTheStates) {
  const struct {
    int state;
    const char* word;
  } cases[] = {{0, "STOPPED"}, {1, "STARTING"}, {2, "RUNNING"}, {3, "SHUTDOWN PENDING"},
               {11, "UNKNOWN"}, {-1, "UNKNOWN"}, {1111, "UNKNOWN"}};
  for (const auto& c : cases) EXPECT_STREQ(DriverState(c.state), c.word) << c.state;
}

TEST(CaseTest, ChangesCaseWithinTheRoom) {
  char buf[16];
  ASSERT_EQ(strtoupper(buf, sizeof buf, ".mytree"), 0);
  EXPECT_STREQ(buf, ".MYTREE");
  ASSERT_EQ(strtolower(buf, sizeof buf, "StOp"), 0);
  EXPECT_STREQ(buf, "stop");
  std::strcpy(buf, "in place");
  ASSERT_EQ(strtoupper(buf, sizeof buf, buf), 0);
  EXPECT_STREQ(buf, "IN PLACE");
  // Exactly the room (with the terminator) fits; one byte less does not,
  // and leaves the buffer as it was.
  char small[5] = "xxxx";
  EXPECT_EQ(strtoupper(small, 5, "abcd"), 0);
  EXPECT_STREQ(small, "ABCD");
  EXPECT_EQ(strtoupper(small, 5, "abcde"), -1);
  EXPECT_STREQ(small, "ABCD");
  // At most 257 characters.
  std::string long257(257, 'a'), long258(258, 'a');
  std::string out(300, '\0');
  EXPECT_EQ(strtoupper(&out[0], out.size(), long257.c_str()), 0);
  EXPECT_EQ(strtoupper(&out[0], out.size(), long258.c_str()), -1);
}

TEST(CaseTest, WideCaseMappingInTheLocale) {
  auto r = testsupport::runInChild([] {
    if (std::setlocale(LC_ALL, "C.UTF-8") == nullptr) return 2;
    char buf[16];
    if (strtoupper(buf, sizeof buf, ".caf\xC3\xA9") != 0) return 3;
    if (std::strcmp(buf, ".CAF\xC3\x89") != 0) return 4;
    return strtoupper(buf, sizeof buf, "bad \xC3") == -1 ? 0 : 5;  // a cut sequence
  });
  EXPECT_EQ(r.status, 0);
}

TEST(DUprintfTest, FormatsErrorCodesAndCutsAtItsBuffer) {
  auto r = testsupport::runInChild([] {
    DUprintf("Login for %s: %E\n", "admin.org.MYTREE", -669);
    std::string big(9000, 'x');
    int n = DUprintf("%s", big.c_str());
    std::printf("\n%d\n", n);
    return 0;
  });
  EXPECT_EQ(r.out.substr(0, 33), "Login for admin.org.MYTREE: -669\n");
  EXPECT_EQ(r.out.substr(33), std::string(8191, 'x') + "\n8191\n");
}

// DUCreateContext connects to the default server; DUFreeContext makes the
// connected address the default.
TEST(ContextHelpersTest, CreateConnectsAndFreeRemembersTheAddress) {
  testsupport::TempDir dir("vtxconfig-du");
  const std::string store = dir.file("store.db");
  ASSERT_TRUE(testsupport::runQuietly({DIRCTL_PATH, "--store", store, "set-server-address", "127.0.0.1:8524"}));
  auto r = testsupport::runInChild([&] {
    setenv("QELSDK_STORE", store.c_str(), 1);
    setenv("QELSDK_SERVER", "10.9.9.9:524", 1);
    if (DDSInit(1) != 0) return 1;
    int context = -1;
    if (DUCreateContext(&context) != DDS_ERR_TRANSPORT_FAILURE) return 2;  // the configured server is not it
    const uint8_t server[] = {0x21, 0x4C, 127, 0, 0, 1};
    if (DDCContextEntryID(context) != DDS_NO_ID) return 3;
    // Connected to the store's server, then freed: that address stays the default.
    DDCContext c = -1;
    if (DDCCreateContext(nullptr, &c) != 0 || DDCConnectToAddress(c, 0, 9, 6, server) != 0) return 4;
    if (DUFreeContext(c) != 0) return 5;
    if (DUCreateContext(&context) != 0) return 6;
    uint32_t type = 0, length = 0;
    uint8_t address[64];
    if (DDCGetConnectedAddress(context, &type, sizeof address, &length, address) != 0) return 7;
    if (length != 6 || std::memcmp(address, server, 6) != 0) return 8;
    if (DUFreeContext(context) != 0 || DUFreeContext(context) != DDS_ERR_BAD_CONTEXT) return 9;
    return DDSExit();
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

}  // namespace
