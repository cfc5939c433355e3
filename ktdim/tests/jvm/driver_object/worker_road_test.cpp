// One directory change on its whole road through a running driver: the
// server caches it, the driver's worker on the server's pool reads it and
// hands it to the engine's Driver double in a real machine, in brackets; a
// stop through the driver's state ends the worker, which lets its thread go.
#include <string>
#include <vector>

#include "dirapi/errors.h"
#include "dirapi/events.h"
#include "dirapi/value.h"
#include "dirserver/admin.h"
#include "driver/forwarders.h"
#include "driver/worker.h"
#include "forwarders/eventually.h"
#include "jvm/machine.h"

namespace {

using namespace ktdimtest;

int stateHandler(uint32_t type, uint32_t, const void* data, int) {
  if (type == DSE_DRIVER_STATE_CHANGE) EVLDriverStateChangeReport(static_cast<const DSEEntryInfo*>(data));
  return 0;
}

class WorkerRoadTest : public MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    ASSERT_EQ(KTDriverListInit(), 1);
    KTIMWorkerRunning = 1;
    ASSERT_EQ(DDSRegisterForEvent(KTEModuleHandle, DSE_PRIORITY_INLINE, DSE_DRIVER_STATE_CHANGE, 0,
                                  stateHandler),
              0);
    // No script: the double only records.
    jclass system = env_->FindClass("java/lang/System");
    ASSERT_NE(system, nullptr);
    // System properties and the double's static record belong to the machine, not to one test, so
    // leftovers are cleared here and by the reset below.
    env_->CallStaticObjectMethod(
        system, env_->GetStaticMethodID(system, "clearProperty", "(Ljava/lang/String;)Ljava/lang/String;"),
        env_->NewStringUTF("vantix.testbed.driverScript"));
    ASSERT_EQ(pending(), "");
    jclass driver = env_->FindClass("com/tarvex/qel/vantix/engine/Driver");
    ASSERT_NE(driver, nullptr);
    env_->CallStaticVoidMethod(driver, env_->GetStaticMethodID(driver, "reset", "()V"));
    ASSERT_EQ(pending(), "");
  }
  void TearDown() override {
    // The exit flag goes up before the wait, and the handler and driver list go only after it,
    // since work still on the pool may use them.
    exitIMService = 1;
    dirserver::waitForWork();
    DDSUnRegisterForEvent(DSE_PRIORITY_INLINE, DSE_DRIVER_STATE_CHANGE, stateHandler);
    KTDriverListExit();
    stopJVM();
    exitIMService = 0;
    KTIMWorkerRunning = -1;
    MachineTest::TearDown();
  }
  // Gives an empty list on a Java exception or a null array, so a polling caller simply tries
  // again.
  std::vector<std::string> calls() {
    jclass c = env_->FindClass("com/tarvex/qel/vantix/engine/Driver");
    auto array = static_cast<jobjectArray>(
        env_->CallStaticObjectMethod(c, env_->GetStaticMethodID(c, "calls", "()[Ljava/lang/String;")));
    std::vector<std::string> out;
    if (jvmtest::takeException(env_) || array == nullptr) return out;
    for (jsize i = 0; i < env_->GetArrayLength(array); ++i) {
      const std::string line = jvmtest::text(env_, static_cast<jstring>(env_->GetObjectArrayElement(array, i)));
      // Drops the prefix up to the first colon and space: "x: commit" becomes "commit".
      out.push_back(line.substr(line.find(": ") + 2));
    }
    return out;
  }
  uint32_t state(uint32_t id) const {
    uint32_t s = 0;
    dirserver::admin::driverState(nameOf(id), &s);
    return s;
  }
};

TEST_F(WorkerRoadTest, AChangeReachesTheRunningDriverAndAStopEndsIt) {
  const uint32_t id = addEntry("drv");
  const uint32_t sub = addEntry("sub", "Vantix-Subscriber", nameOf(id));
  KTInitializeDriver(id);
  ASSERT_TRUE(eventually([&] { return state(id) == KT_DRIVER_RUNNING; }));
  ASSERT_EQ(dirserver::admin::addValue("\\TREE\\system\\server", "Description", SYN_CI_STRING,
                                       textBytes("changed")),
            0);
  // Commit is the last call for a document, so the stop below is not sent while the change is half
  // delivered.
  ASSERT_TRUE(eventually([&] {
    const std::vector<std::string> c = calls();
    return !c.empty() && c.back() == "commit";
  }));
  EXPECT_NE(dirserver::admin::driverTimestamp(sub), 0u);
  ASSERT_EQ(dirserver::admin::setDriverState(nameOf(id), KT_DRIVER_STOPPING), 0);
  // With the pool idle no worker can add another call, which makes the exact count of six below
  // stable.
  ASSERT_TRUE(eventually([] { return dirserver::poolBusy() == 0; }));
  const std::vector<std::string> c = calls();
  ASSERT_EQ(c.size(), 6u);
  EXPECT_EQ(c[0], "constructor tree=TREE schema=false");
  EXPECT_EQ(c[1], "beginDoc");
  // rfind from position 0 is a prefix test; the byte count depends on the event and is left open.
  EXPECT_EQ(c[2].rfind("submitEvent bytes=", 0), 0u);
  EXPECT_EQ(c[3], "endDoc");
  EXPECT_EQ(c[4], "commit");
  EXPECT_EQ(c[5], "shutdown");
  EXPECT_EQ(state(id), KT_DRIVER_STOPPED);
  EXPECT_TRUE(traced("Vantix Driver <" + nameOf(id) + "> stopped and exiting."));
}

}  // namespace
