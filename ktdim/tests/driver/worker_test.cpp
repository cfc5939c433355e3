// Driver start, the worker's bind, loop and unbind, and the state-change
// events queued on drivers; the driver objects are the recording stand-in.
#include "driver/worker.h"

#include <jni.h>
#include <stdlib.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "dirapi/errors.h"
#include "dirapi/events.h"
#include "dirapi/names.h"
#include "dirserver/admin.h"
#include "forwarders/eventually.h"
#include "forwarders/recording_forwarders.h"
#include "os/os_layer.h"
#include "support/server_fixture.h"

extern "C" {
JNIEXPORT void JNICALL Java_com_tarvex_qel_vantix_engine_Driver_killDriver(JNIEnv*, jclass, jlong);
JNIEXPORT void JNICALL Java_com_tarvex_qel_vantix_engine_Driver_setDriverRetryDelay(JNIEnv*, jclass, jlong,
                                                                                     jint);
}

namespace {

using namespace ktdimtest;
namespace fwd = ktdimtest::forwarders;

// Hands the server's driver-state events to the driver list, as the
// module's handler does.
int stateHandler(uint32_t type, uint32_t, const void* data, int) {
  if (type == DSE_DRIVER_STATE_CHANGE) EVLDriverStateChangeReport(static_cast<const DSEEntryInfo*>(data));
  return 0;
}

class WorkerTest : public ServerTest {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    fwd::reset();
    ASSERT_EQ(KTDriverListInit(), 1);
    KTIMWorkerRunning = 1;
  }
  void TearDown() override {
    // Every worker leaves its loop once the module exits.
    exitIMService = 1;
    dirserver::waitForWork();
    if (registered_) DDSUnRegisterForEvent(DSE_PRIORITY_INLINE, DSE_DRIVER_STATE_CHANGE, stateHandler);
    KTDriverListExit();
    exitIMService = 0;
    KTIMWorkerRunning = -1;
    ServerTest::TearDown();
  }
  void registerStateEvents() {
    ASSERT_EQ(DDSRegisterForEvent(KTEModuleHandle, DSE_PRIORITY_INLINE, DSE_DRIVER_STATE_CHANGE, 0,
                                  stateHandler),
              0);
    registered_ = true;
  }
  // A driver below the Driver Set with `subs` subscribers and `pubs`
  // publishers.
  uint32_t driver(const std::string& rdn, int subs, int pubs) {
    const uint32_t id = addEntry(rdn);
    for (int i = 0; i < subs; ++i) addEntry("sub" + std::to_string(i), "Vantix-Subscriber", nameOf(id));
    for (int i = 0; i < pubs; ++i) addEntry("pub" + std::to_string(i), "Vantix-Publisher", nameOf(id));
    return id;
  }
  uint32_t state(uint32_t id) const {
    uint32_t s = 0;
    dirserver::admin::driverState(nameOf(id), &s);
    return s;
  }
  void setState(uint32_t id, uint32_t s) { ASSERT_EQ(dirserver::admin::setDriverState(nameOf(id), s), 0); }
  int entries(uint32_t id) const {
    int n = 0;
    KTSemaphoreAcquire(KTDriverCritSec);
    for (KTDriverList* e = driverList; e != nullptr; e = e->next) n += e->entryID == id;
    KTSemaphoreSignal(KTDriverCritSec);
    return n;
  }
  int calls(const std::string& function) const {
    int n = 0;
    for (const fwd::Call& c : fwd::calls()) n += c.function == function;
    return n;
  }
  std::vector<std::string> logged() const {
    std::vector<std::string> out;
    for (const dirstore::Value& v : values(setName(), "Vantix-StatusLog"))
      for (const std::string& t : listTexts(v.bytes)) out.push_back(t);
    return out;
  }
  bool loggedText(const std::string& text) const {
    for (const std::string& t : logged())
      if (t.find(text) != std::string::npos) return true;
    return false;
  }
  // An event of `action` about `entryID`.
  static KTIM_EVENT* event(uint32_t action, uint32_t entryID) {
    KTIM_EVENT* e = KTIM_EVENT::newEvent(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    e->VAction = action;
    e->VEntryID = entryID;
    return e;
  }

 private:
  bool registered_ = false;
};

TEST_F(WorkerTest, ADriverStartsWithOneSubscriberOrOnePublisherOrBoth) {
  const struct {
    const char* rdn;
    int subs, pubs;
    bool starts;
    const char* line;  // traced when it does not start
    const char* message;
  } cases[] = {
      {"pubonly", 0, 1, true, nullptr, nullptr},
      {"subonly", 1, 0, true, nullptr, nullptr},
      {"both", 1, 1, true, nullptr, nullptr},
      {"neither", 0, 0, false, "Vantix Drivers must have a Publisher or Subscriber.",
       "Vantix Drivers must have a Publisher or Subscriber"},
      {"twosubs", 2, 1, false, "Only one Subscriber allowed for Vantix Driver <",
       "Only one Subsriber allowed for Vantix Driver"},
      {"twopubs", 1, 2, false, "Only one Publisher allowed for Vantix Driver <",
       "Only one Publisher allowed for Vantix Driver"},
  };
  dirserver::holdPool(true);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rdn);
    const uint32_t id = driver(c.rdn, c.subs, c.pubs);
    KTInitializeDriver(id);
    EXPECT_EQ(entries(id), c.starts ? 1 : 0);
    if (c.starts) {
      KTDriverList* e = DRVGetKTDriverFromID(id);
      ASSERT_NE(e, nullptr);
      EXPECT_EQ(e->subEntryID != 0xFFFFFFFF, c.subs == 1);
      EXPECT_EQ(e->pubEntryID != 0xFFFFFFFF, c.pubs == 1);
      EXPECT_EQ(utf8(e->cacheFile), std::to_string(id) + ".KVQ");
      EXPECT_TRUE(traced("Vantix Driver <" + nameOf(id) + "> list entry initialized.  Starting worker thread."));
    } else {
      EXPECT_TRUE(traced(c.line));
      EXPECT_TRUE(loggedText(c.message));
    }
  }
}

TEST_F(WorkerTest, AStartJustAfterAStartMakesOneEntry) {
  const uint32_t id = driver("drv", 1, 0);
  dirserver::holdPool(true);
  KTInitializeDriver(id);
  KTInitializeDriver(id);
  EXPECT_EQ(entries(id), 1);
  // An event for the driver, not bound yet, waits on its entry.
  EVLQueueStateChange(event(KT_DRIVER_STATE_CHANGE, id));
  KTDriverList* e = DRVGetKTDriverFromID(id);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->eventCount, 1);
  exitIMService = 1;
  dirserver::waitForWork();
  EXPECT_EQ(calls("startKTDI"), 1);
  EXPECT_EQ(entries(id), 0);
}

TEST_F(WorkerTest, AWorkerTakingAnotherDriversEntryLeavesThatEntrysWorkItemToItsWorker) {
  // Workers bind the first free entry, not the one they were scheduled for:
  // a worker that frees another driver's entry before that driver's own
  // worker started must leave the work item the pool is about to run.
  const uint32_t first = driver("first", 1, 0);
  const uint32_t second = driver("second", 1, 0);
  dirserver::holdPool(true);
  KTInitializeDriver(first);
  KTInitializeDriver(second);
  ASSERT_EQ(entries(first) + entries(second), 2);
  exitIMService = 1;  // the worker leaves its loop at once
  DRVWorker();        // binds and frees one of the two entries
  EXPECT_EQ(entries(first) + entries(second), 1);
  // Both held workers now start: each item is still there for the pool.
  dirserver::holdPool(false);
  dirserver::waitForWork();
  EXPECT_EQ(entries(first) + entries(second), 0);
}

TEST_F(WorkerTest, ADriverRunsThroughItsStatesAndStopsAtThree) {
  registerStateEvents();
  const uint32_t id = driver("drv", 1, 0);
  KTInitializeDriver(id);
  // The worker writes 1; the state event brings it back, and it writes 2.
  ASSERT_TRUE(eventually([&] { return state(id) == KT_DRIVER_RUNNING; }));
  EXPECT_TRUE(traced("Vantix Driver <" + nameOf(id) + "> bound successfully."));
  EXPECT_TRUE(traced("Vantix Driver <" + nameOf(id) + "> transitioned from state 0 to state 1"));
  // Logged by the state event that the worker's own write raised.
  EXPECT_TRUE(eventually([&] { return loggedText("Driver state changed to Running"); }));
  setState(id, KT_DRIVER_STOPPING);
  ASSERT_TRUE(eventually([&] { return dirserver::poolBusy() == 0; }));
  EXPECT_TRUE(traced("Vantix Driver <" + nameOf(id) + "> stopped and exiting."));
  EXPECT_TRUE(traced("Vantix Driver <" + nameOf(id) + "> terminated."));
  EXPECT_EQ(state(id), KT_DRIVER_STOPPED);
  EXPECT_EQ(entries(id), 0);
  EXPECT_EQ(calls("stopKTDI"), 1);
  EXPECT_EQ(KTIMThreadCount, 0);
}

TEST_F(WorkerTest, ASchemaRunFreesItsEntryAndStopsTheDriver) {
  const uint32_t id = driver("drv", 1, 0);
  setState(id, KT_DRIVER_SCHEMA_REQUEST);
  KTInitializeDriver(id);
  dirserver::waitForWork();
  const std::vector<fwd::Call> all = fwd::calls();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].function, "startKTDI");
  EXPECT_EQ(all[0].schema, 1);
  EXPECT_EQ(all[0].driver, nameOf(id));
  EXPECT_EQ(entries(id), 0);
  EXPECT_EQ(state(id), KT_DRIVER_STOPPED);
}

TEST_F(WorkerTest, AFailedBindIsLoggedAndTheDriverStopped) {
  const uint32_t id = driver("drv", 1, 0);
  setState(id, KT_DRIVER_RUNNING);
  fwd::startResult(KT_ERR_NO_DRIVER_CLASS);
  KTInitializeDriver(id);
  dirserver::waitForWork();
  EXPECT_TRUE(traced("Unable to bind Vantix Driver <" + nameOf(id) + ">. Vantix Err: -296."));
  EXPECT_TRUE(loggedText("Unable to bind Vantix Driver"));
  EXPECT_EQ(entries(id), 0);
  EXPECT_EQ(state(id), KT_DRIVER_STOPPED);
  EXPECT_EQ(calls("stopKTDI"), 0);
}

TEST_F(WorkerTest, NativesCalledWhileTheDriverObjectIsBuiltTakeNoListSemaphore) {
  const uint32_t id = driver("drv", 1, 0);
  // The semaphore stand-in aborts when its holder takes it again: a native
  // that took the list semaphore here would end the test program.
  fwd::onStart([id] {
    Java_com_tarvex_qel_vantix_engine_Driver_setDriverRetryDelay(nullptr, nullptr, id, 5);
    Java_com_tarvex_qel_vantix_engine_Driver_killDriver(nullptr, nullptr, id);
  });
  KTInitializeDriver(id);
  // The stop asked for from the constructor ends the driver at once.
  ASSERT_TRUE(eventually([&] { return dirserver::poolBusy() == 0; }));
  EXPECT_TRUE(traced("Vantix Driver <" + nameOf(id) + "> requesting termination."));
  EXPECT_TRUE(traced("Vantix Driver <" + nameOf(id) + "> requesting 5 second retry delay."));
  EXPECT_EQ(calls("stopKTDI"), 1);
  EXPECT_EQ(entries(id), 0);
}

TEST_F(WorkerTest, AStateChangeStartsAnUnlistedDriverOnlyWhileTheModuleServes) {
  const uint32_t id = driver("drv", 1, 0);
  setState(id, KT_DRIVER_RUNNING);
  DDSID driverClass = 0;
  ASSERT_EQ(DDSGetLocalClassID(u16("Vantix-Driver").c_str(), &driverClass), 0);
  dirserver::holdPool(true);
  for (int serving : {0, 1}) {
    KTIMWorkerRunning = serving;
    KTIM_EVENT* e = event(KT_DRIVER_STATE_CHANGE, id);
    e->VClassID = driverClass;
    EVLQueueStateChange(e);
    EXPECT_EQ(entries(id), serving);
  }
  // A stopped driver is not started, nor is anything by a filter change.
  const uint32_t stopped = driver("stopped", 1, 0);
  KTIM_EVENT* e = event(KT_DRIVER_STATE_CHANGE, stopped);
  e->VClassID = driverClass;
  EVLQueueStateChange(e);
  setState(stopped, KT_DRIVER_RUNNING);
  EVLQueueStateChange(event(KT_PUBSUB_FILTER_CHANGE, stopped));
  EXPECT_EQ(entries(stopped), 0);
}

TEST_F(WorkerTest, QueuedEventsComeOutOldestFirst) {
  const uint32_t id = driver("drv", 1, 0);
  dirserver::holdPool(true);
  KTInitializeDriver(id);
  KTDriverList* e = DRVGetKTDriverFromID(id);
  ASSERT_NE(e, nullptr);
  DRVAddEventToDRVEList(e, event(KT_RESYNC_ENTRY, 11));
  DRVAddEventToDRVEList(e, event(KT_RESYNC_ENTRY, 12));
  EXPECT_EQ(e->eventCount, 2);
  for (uint32_t expected : {11u, 12u}) {
    KTIM_EVENT* out = nullptr;
    EXPECT_EQ(DRVDequeueStateChangeEvent(e, &out), 0);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->VEntryID, expected);
    KTIM_EVENT::destroy(out);
  }
  KTIM_EVENT* none = nullptr;
  EXPECT_EQ(DRVDequeueStateChangeEvent(e, &none), KT_ERR_QUEUE_EMPTY);
  EXPECT_EQ(none, nullptr);
}

}  // namespace
