// The client library stand-in in processes of their own (the library reads
// its settings from the environment, which a test never changes for
// itself): its start over an existing store only, a session over a store
// that dirctl seeded, and the call log, which never holds a password.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "qelsdk/qelsdk.h"
#include "testsupport/child.h"
#include "testsupport/temp_dir.h"
#include "testsupport/u16.h"

namespace {

using testsupport::readFile;
using testsupport::u16;

// Each test gets its own folder with paths for a store and a log that do not exist yet. The
// library runs only in child processes, where the settings are made. The parent prepares the store
// with dirctl and judges the child's exit status and the files it left.
class QelsdkTest : public ::testing::Test {
 protected:
  void dirctl(std::vector<std::string> args, const std::string& input = "") {
    // Five items go in front, so args[5] in the failure text below is the caller's first word,
    // such as "add-entry".
    args.insert(args.begin(), {DIRCTL_PATH, "--store", store_, "--tree", "MYTREE"});
    testsupport::ProgramOptions o;
    o.input = input;
    auto r = testsupport::runProgram(args, o);
    // A failed assertion here returns from this helper only; the calling test goes on.
    ASSERT_EQ(r.status, 0) << args[5] << ": " << r.err;
  }
  // The order matters: org must exist before admin is added under it, and admin before it gets a
  // password. The password goes in through standard input, not as an argument.
  void seed() {
    dirctl({"add-entry", "\\MYTREE", "org", "Organization"});
    dirctl({"add-entry", "\\MYTREE\\org", "admin", "User"});
    dirctl({"set-user-password", "\\MYTREE\\org\\admin"}, "pw-secret\n");
    dirctl({"seed-driver", "drv"});
  }
  // Runs fn in a child with the library's settings in its environment.
  testsupport::ChildResult inChild(const std::function<int()>& fn) {
    // What fn returns becomes the child's exit status, so the tests give each failing step its own
    // number.
    return testsupport::runInChild([&] {
      setenv("QELSDK_STORE", store_.c_str(), 1);
      setenv("QELSDK_CALL_LOG", log_.c_str(), 1);
      return fn();
    });
  }

  // Declared before the two paths, because members are initialised in order and both initialisers
  // use it.
  testsupport::TempDir dir_{"qelsdk"};
  std::string store_ = dir_.file("store.db");
  std::string log_ = dir_.file("calls.log");
};

TEST_F(QelsdkTest, StartsOnlyOverAnExistingStore) {
  // Runs without inChild, which would set QELSDK_STORE before the first step could test its
  // absence.
  auto r = testsupport::runInChild([&] {
    unsetenv("QELSDK_STORE");
    if (DDSInit(1) != DDS_ERR_SYSTEM_FAILURE) return 1;
    DDCContext c = DDC_NO_CONTEXT;
    if (DDCCreateContext(nullptr, &c) != DDS_ERR_SYSTEM_FAILURE) return 2;
    setenv("QELSDK_STORE", dir_.file("missing.db").c_str(), 1);
    if (DDSInit(1) != DDS_ERR_SYSTEM_FAILURE) return 3;
    // stat succeeds on a folder, so it is the regular-file check in DDSInit that refuses this one.
    setenv("QELSDK_STORE", dir_.path().c_str(), 1);  // a folder
    if (DDSInit(1) != DDS_ERR_SYSTEM_FAILURE) return 4;
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(testsupport::fileExists(dir_.file("missing.db")));
}

TEST_F(QelsdkTest, ASessionChangesTheStoreAndTheLogHoldsNoPassword) {
  seed();
  auto r = inChild([] {
    DDCContext c = DDC_NO_CONTEXT;
    if (DDSInit(77) != 0 || DDCCreateContext(nullptr, &c) != 0) return 1;
    if (DDCSetContextBaseDN(c, nullptr, TypelessDotDelims) != 0) return 2;
    // The flags 0x44 are 68 in decimal, the form the log line checked below has.
    if (DDCResolveName(c, 0x44, u16("admin.org.MYTREE").c_str()) != 0) return 3;
    if (DDCLogin(c, "wrong") != DDS_ERR_FAILED_AUTHENTICATION) return 4;
    if (DDCLogin(c, "pw-secret") != 0) return 5;
    DDCIntegrationDriverState state{};
    const auto name = u16("drv.DriverSet.system.MYTREE");
    // The name has 27 units; one more for the terminator makes 28 units, or 56 bytes.
    std::memcpy(state.dnDriver, name.c_str(), (name.size() + 1) * 2);
    state.driverState = 1;
    if (DDCSetIntegrationDriverState(c, &state) != 0) return 6;
    if (DDCLogout(c) != 0 || DDCFreeContext(c) != 0) return 7;
    return DDSExit();
  });
  ASSERT_EQ(r.status, 0) << r.err;
  // Another process reads the state back, so the change must have reached the store file and not
  // just the child's memory.
  auto state = testsupport::runProgram({DIRCTL_PATH, "--store", store_, "state", "\\MYTREE\\system\\DriverSet\\drv"});
  EXPECT_EQ(state.out, "1\n");
  std::string log = readFile(log_);
  EXPECT_NE(log.find("DDSInit 77\n"), std::string::npos) << log;
  EXPECT_NE(log.find("DDCResolveName 1 flags 68 admin.org.MYTREE\n"), std::string::npos) << log;
  EXPECT_NE(log.find("DDCLogin 1\n"), std::string::npos) << log;
  EXPECT_NE(log.find("DDCSetIntegrationDriverState drv.DriverSet.system.MYTREE = 1\n"), std::string::npos);
  // DDSExit is noted with no arguments, and flushCalls still writes the space after the name.
  EXPECT_NE(log.find("DDSExit \n"), std::string::npos) << log;
  EXPECT_EQ(log.find("pw-secret"), std::string::npos);
  EXPECT_EQ(log.find("wrong"), std::string::npos);
  EXPECT_EQ(readFile(store_).find("pw-secret"), std::string::npos);
}

// QELSDK_FAIL makes named calls fail (every time, or at their Nth call);
// QELSDK_SERVER is the default address; other forms stop DDSInit.
TEST_F(QelsdkTest, FaultAndServerSettings) {
  seed();
  auto r = inChild([] {
    // In order: no "=", no name, a code that is not negative, a call number below 1, a trailing
    // character, and an empty item after the last comma.
    const char* bad[] = {"DDCLogin", "=-1", "DDCLogin=5", "DDCLogin=-669@0", "DDCLogin=-669x", "DDCLogin=-1,"};
    for (const char* b : bad) {
      setenv("QELSDK_FAIL", b, 1);
      if (DDSInit(1) != DDS_ERR_INVALID_REQUEST) return 1;
    }
    setenv("QELSDK_FAIL", "DDCLogin=-669@2,DDCLogout=-303", 1);
    setenv("QELSDK_SERVER", "server.example", 1);
    // The fault list is valid by now; applySettings looks at the server first and refuses this
    // value.
    if (DDSInit(1) != DDS_ERR_INVALID_REQUEST) return 2;
    setenv("QELSDK_SERVER", "10.9.9.9:8524", 1);
    DDCContext c = DDC_NO_CONTEXT;
    if (DDSInit(1) != 0 || DDCCreateContext(nullptr, &c) != 0) return 3;
    uint32_t type = 0, length = 0;
    uint8_t address[16];
    // The port comes first, high byte first: 0x21 * 256 + 0x4C = 8448 + 76 = 8524. The four
    // address bytes follow, six in all.
    const uint8_t configured[] = {0x21, 0x4C, 10, 9, 9, 9};
    if (DDCGetDefaultAddress(&type, sizeof address, &length, address) != 0 || length != 6 ||
        std::memcmp(address, configured, 6) != 0)
      return 4;
    if (DDCResolveName(c, 0x44, u16("\\MYTREE\\org\\admin").c_str()) != 0) return 5;
    if (DDCLogin(c, "pw-secret") != 0) return 6;
    // "@2" fails the second login only, so the same password works just before and just after it.
    if (DDCLogin(c, "pw-secret") != DDS_ERR_FAILED_AUTHENTICATION) return 7;
    if (DDCLogin(c, "pw-secret") != 0) return 8;
    if (DDCLogout(c) != -303) return 9;
    return DDSExit();
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

// A program that ends without DDSExit still leaves its calls in the log.
TEST_F(QelsdkTest, CallsReachTheLogWhenTheProgramJustExits) {
  seed();
  auto r = inChild([] {
    DDCContext c = DDC_NO_CONTEXT;
    if (DDSInit(5) != 0 || DDCCreateContext(nullptr, &c) != 0) return 1;
    // The result is ignored; only the noted call matters here.
    DDCResolveName(c, 2, u16("nothere.MYTREE").c_str());
    // std::exit runs the handler that DDSInit registered with atexit, and that handler writes the
    // log. Status 9 tells this end from the early return of 1.
    std::exit(9);
  });
  EXPECT_EQ(r.status, 9);
  std::string log = readFile(log_);
  EXPECT_NE(log.find("DDCCreateContext 1\n"), std::string::npos) << log;
  EXPECT_NE(log.find("DDCResolveName 1 flags 2 nothere.MYTREE\n"), std::string::npos) << log;
}

}  // namespace
