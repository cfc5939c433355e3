// The driver object's start against a stand-in of the Java machine loader
// defined in this program: what the loader reports becomes the driver's
// code, the Driver Set's debug port reaches the loader, and a host that
// says it loaded a machine without handing one over fails the driver.
#include <stdlib.h>

#include <vector>

#include "dirapi/errors.h"
#include "dirapi/value.h"
#include "dirserver/admin.h"
#include "jvm/driver_interface.h"
#include "support/server_fixture.h"
#include "zolt/zolt.h"

// The host's machine globals (the server stand-in defines them, as a host
// may), which the module binds to when they exist.
extern "C" {
extern JavaVM* gjvmptr;
extern int Loadjvm;
}

namespace {

struct LoaderCall {
  int debug;
  int port;
};
std::vector<LoaderCall> g_calls;
int g_result = ZOLT_ERR_LOAD;

}  // namespace

extern "C" int ZOLT_GetJVM(JavaVM** out, ZOLT_TRACE_HOOK, int debug, int debugPort) {
  g_calls.push_back({debug, debugPort});
  *out = nullptr;
  return g_result;
}
extern "C" int ZOLT_ReleaseJVM(ZOLT_TRACE_HOOK) { return ZOLT_OK; }
extern "C" int ZOLT_RegisterSystemJar(const char*) { return ZOLT_OK; }

namespace {

using namespace ktdimtest;

class LoaderStubTest : public ServerTest {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    g_calls.clear();
    g_result = ZOLT_ERR_LOAD;
  }
  void TearDown() override {
    Loadjvm = 0;
    ServerTest::TearDown();
  }
  int init() {
    const u16string tree = u16("TREE"), dn = u16("\\TREE\\system\\DriverSet\\drv");
    KTDriverInterface* handle = nullptr;
    const int rc = KTD_Init(tree.c_str(), dn.c_str(), nullptr, 0, &handle);
    EXPECT_EQ(handle, nullptr);
    return rc;
  }
};

TEST_F(LoaderStubTest, LoaderResultsBecomeDriverCodes) {
  const struct {
    int loader, code;
  } cases[] = {{ZOLT_ERR_LOAD, KT_ERR_JVM_LOAD},
               {ZOLT_ERR_INIT, KT_ERR_JVM_REGISTER},
               {ZOLT_ERR_FAILED, KT_ERR_JVM_ATTACH},
               {ZOLT_ERR_ARGUMENT, KT_ERR_JVM_ATTACH}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.loader);
    g_result = c.loader;
    EXPECT_EQ(init(), c.code);
  }
}

TEST_F(LoaderStubTest, TheDebugPortReachesTheLoader) {
  EXPECT_EQ(init(), KT_ERR_JVM_LOAD);
  ASSERT_EQ(dirserver::admin::addValue(setName(), "Vantix-JavaDebugPort", SYN_INTEGER, integerBytes(8000)), 0);
  EXPECT_EQ(init(), KT_ERR_JVM_LOAD);
  ASSERT_EQ(g_calls.size(), 2u);
  EXPECT_EQ(g_calls[0].debug, 0);
  EXPECT_EQ(g_calls[0].port, 0);
  EXPECT_EQ(g_calls[1].debug, 1);
  EXPECT_EQ(g_calls[1].port, 8000);
  EXPECT_TRUE(traced("Java debugging is on: the machine listens on 127.0.0.1:8000"));
}

TEST_F(LoaderStubTest, AHostThatLoadedNoMachineFailsTheDriver) {
  Loadjvm = 1;
  EXPECT_EQ(init(), KT_ERR_JVM_ATTACH);
  EXPECT_TRUE(g_calls.empty());
}

}  // namespace
