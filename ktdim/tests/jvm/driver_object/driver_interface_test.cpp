// The Java driver object in a real machine, with the engine's Driver double
// and the directory client's classes on the class path: brackets and
// submissions per action, exceptions, schema requests, the client's start
// and stop, the machine's claim and the threads it attaches, and the
// engine's natives called while a driver binds.
#include "jvm/driver_interface.h"

#include <stdio.h>

#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "cache/cache_records.h"
#include "dirapi/errors.h"
#include "driver/worker.h"
#include "jvm/machine.h"
#include "os/os_layer.h"
#include "zolt/zolt.h"

namespace {

using namespace ktdimtest;

// Drives the Java driver object with KTD_Init(), SubmitEvent() and KTD_Shutdown() and compares the
// calls that reached the Driver double. A script file, named to the machine by a system property,
// tells the double when to throw or call natives; its record comes back through static Java
// methods. init(), submit() and TearDown() share one handle, which is null while no object exists.
// Tests that count calls after init() reset the record first, as the constructor is recorded too.
class DriverObjectTest : public MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    // System properties and the double's static record last as long as the machine, so each test
    // starts with an empty script and an empty record.
    script("");
    callStatic("com/tarvex/qel/vantix/engine/Driver", "reset", "()V");
    tree = u16(utf8(KTTreeName));
  }
  void TearDown() override {
    // Has to come before the base class's TearDown(), while the machine is still there for the
    // object. Tests that shut it down themselves leave handle null.
    if (handle != nullptr) KTD_Shutdown(&handle);
    remove(scriptFile().c_str());
    MachineTest::TearDown();
  }
  std::string scriptFile() const { return scratchFile("driver.script"); }
  // Writes the Driver double's script and points the machine at it.
  void script(const std::string& text) {
    { std::ofstream(scriptFile()) << text; }
    // The stream's own block has ended, so the file is closed and complete before the machine is
    // told of it.
    setProperty("vantix.testbed.driverScript", scriptFile());
  }
  void setProperty(const std::string& name, const std::string& value) {
    jclass system = env_->FindClass("java/lang/System");
    jmethodID set = env_->GetStaticMethodID(system, "setProperty",
                                            "(Ljava/lang/String;Ljava/lang/String;)Ljava/lang/String;");
    env_->CallStaticObjectMethod(system, set, env_->NewStringUTF(name.c_str()), env_->NewStringUTF(value.c_str()));
    ASSERT_EQ(pending(), "");
  }
  std::string property(const std::string& name) {
    jclass system = env_->FindClass("java/lang/System");
    jmethodID get = env_->GetStaticMethodID(system, "getProperty", "(Ljava/lang/String;)Ljava/lang/String;");
    auto value = static_cast<jstring>(env_->CallStaticObjectMethod(system, get, env_->NewStringUTF(name.c_str())));
    // The exception must be taken before going on: most JNI functions may not be called while one
    // is pending.
    if (jvmtest::takeException(env_)) return "<exception>";
    return jvmtest::text(env_, value);
  }
  void callStatic(const char* cls, const char* name, const char* sig) {
    jclass c = env_->FindClass(cls);
    // A failed ASSERT leaves only this helper; the test that called it goes on.
    ASSERT_NE(c, nullptr) << cls;
    env_->CallStaticVoidMethod(c, env_->GetStaticMethodID(c, name, sig));
    ASSERT_EQ(pending(), "");
  }
  int staticInt(const char* cls, const char* name) {
    jclass c = env_->FindClass(cls);
    const int v = env_->CallStaticIntMethod(c, env_->GetStaticMethodID(c, name, "()I"));
    EXPECT_EQ(pending(), "");
    return v;
  }
  // The Driver double's record, each line without the driver's name.
  std::vector<std::string> calls() {
    jclass c = env_->FindClass("com/tarvex/qel/vantix/engine/Driver");
    auto array = static_cast<jobjectArray>(
        env_->CallStaticObjectMethod(c, env_->GetStaticMethodID(c, "calls", "()[Ljava/lang/String;")));
    std::vector<std::string> out;
    if (jvmtest::takeException(env_)) return {"<exception>"};
    // A null array gives an empty list, the same as no calls.
    for (jsize i = 0; array != nullptr && i < env_->GetArrayLength(array); ++i) {
      const std::string line = jvmtest::text(env_, static_cast<jstring>(env_->GetObjectArrayElement(array, i)));
      // Only the first ": " ends the driver's name. "drv: x threw RuntimeException: busy" becomes
      // "x threw RuntimeException: busy", with the later colon kept.
      const size_t colon = line.find(": ");
      out.push_back(colon == std::string::npos ? line : line.substr(colon + 2));
    }
    return out;
  }
  Bytes submitted(int index) {
    jclass c = env_->FindClass("com/tarvex/qel/vantix/engine/Driver");
    auto array = static_cast<jbyteArray>(
        env_->CallStaticObjectMethod(c, env_->GetStaticMethodID(c, "event", "(I)[B"), index));
    // Empty when the call throws or gives no event, which is how the quiet test sees that nothing
    // was submitted.
    if (jvmtest::takeException(env_) || array == nullptr) return {};
    Bytes out(static_cast<size_t>(env_->GetArrayLength(array)));
    // Copies the bytes out, so the Java array needs no release.
    env_->GetByteArrayRegion(array, 0, static_cast<jsize>(out.size()), reinterpret_cast<jbyte*>(out.data()));
    return out;
  }
  int init(int schema = 0) {
    const u16string dn = u16("\\TREE\\system\\DriverSet\\drv");
    return KTD_Init(tree.c_str(), dn.c_str(), env_, schema, &handle);
  }
  // Takes the record by value: SubmitEvent() gets a pointer to memory it could change, and the
  // caller's own bytes must stay as they were for a later comparison.
  int submit(Bytes record) { return SubmitEvent(reinterpret_cast<KTIM_EVENT*>(record.data()), &handle); }

  u16string tree;
  KTDriverInterface* handle = nullptr;
};

TEST_F(DriverObjectTest, EachActionMakesItsCalls) {
  // Start, abort and commit become calls without an event, and value changes an event alone. A
  // filter change or resync brings its own beginDoc, endDoc and commit, while a migration only
  // closes and commits. The last three actions succeed without reaching Java.
  const struct {
    uint32_t action;
    std::vector<std::string> calls;
  } cases[] = {
      {KT_START_XACTION, {"beginDoc"}},
      {KT_ABORT_XACTION, {"abort"}},
      {KT_COMMIT_XACTION, {"endDoc", "commit"}},
      {KT_ADD_VALUE, {"submitEvent bytes=60 loHi=true"}},
      {KT_DELETE_ASSOCIATION_VALUE, {"submitEvent bytes=60 loHi=true"}},
      {KT_PUBSUB_FILTER_CHANGE, {"beginDoc", "submitEvent bytes=60 loHi=true", "endDoc", "commit"}},
      {KT_RESYNC_ENTRY, {"beginDoc", "submitEvent bytes=60 loHi=true", "endDoc", "commit"}},
      {KT_MIGRATE_APP, {"submitEvent bytes=60 loHi=true", "endDoc", "commit"}},
      {KT_DRIVER_STATE_CHANGE, {}},
      {KT_OVERFLOW_MARKER, {}},
      {KT_REQUEST_RESYNC, {}},
  };
  ASSERT_EQ(init(), 0);
  ASSERT_NE(handle, nullptr);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.action);
    callStatic("com/tarvex/qel/vantix/engine/Driver", "reset", "()V");
    EXPECT_EQ(submit(bare(c.action)), 0);
    EXPECT_EQ(calls(), c.calls);
  }
}

TEST_F(DriverObjectTest, TheRecordReachesJavaWhole) {
  ASSERT_EQ(init(), 0);
  RecordSpec s;
  s.entryID = 77;
  s.objectName = "obj";
  s.attrName = "Description";
  s.value = Bytes{1, 2, 3, 4, 5};
  s.hasValue = true;
  const Bytes r = record(s);
  EXPECT_EQ(submit(r), 0);
  EXPECT_EQ(submitted(0), r);
}

TEST_F(DriverObjectTest, AThrowingCommitAbortsOnceAndReturnsItsCode) {
  // The words are the method, what it does, the kind of exception and its message, so this makes
  // commit throw a RuntimeException with "directory busy".
  script("commit throw runtime directory busy\n");
  ASSERT_EQ(init(), 0);
  callStatic("com/tarvex/qel/vantix/engine/Driver", "reset", "()V");
  EXPECT_EQ(submit(bare(KT_COMMIT_XACTION)), KT_ERR_JAVA_EXCEPTION);
  // The double records commit on entry and its outcome on a second line. The abort that follows
  // must appear exactly once.
  EXPECT_EQ(calls(), (std::vector<std::string>{"endDoc", "commit",
                                               "commit -> throw runtime directory busy threw "
                                               "RuntimeException: directory busy",
                                               "abort"}));
  // The failure belongs to that one submission: neither an error state nor a pending exception may
  // remain, or the next submission would suffer from it.
  EXPECT_EQ(handle->GetErrorState(), 0);
  EXPECT_EQ(pending(), "");
  // The object goes on working.
  EXPECT_EQ(submit(bare(KT_START_XACTION)), 0);
}

TEST_F(DriverObjectTest, ASchemaRequestIsAnsweredAndKeepsNoObject) {
  EXPECT_EQ(init(1), 0);
  EXPECT_EQ(handle, nullptr);
  const std::vector<std::string> c = calls();
  // One line means that the object was built but got no shutdown call.
  ASSERT_EQ(c.size(), 1u);
  EXPECT_EQ(c[0], "constructor tree=TREE schema=true");
}

TEST_F(DriverObjectTest, TheDirectoryClientIsStartedAndStoppedWithTheObject) {
  // The counters are static and may already include other tests, so only the differences from here
  // are compared.
  const int started = staticInt("tarvex/moxel/Moxel", "initializeCalls");
  const int stopped = staticInt("tarvex/moxel/Moxel", "cleanupCalls");
  ASSERT_EQ(init(), 0);
  EXPECT_EQ(property("tarvex.moxel.libraryName"), "moxl");
  EXPECT_EQ(staticInt("tarvex/moxel/Moxel", "initializeCalls"), started + 1);
  EXPECT_EQ(staticInt("tarvex/moxel/Moxel", "cleanupCalls"), stopped);
  KTD_Shutdown(&handle);
  EXPECT_EQ(handle, nullptr);
  EXPECT_EQ(staticInt("tarvex/moxel/Moxel", "cleanupCalls"), stopped + 1);
  const std::vector<std::string> c = calls();
  ASSERT_FALSE(c.empty());
  EXPECT_EQ(c.back(), "shutdown");
}

TEST_F(DriverObjectTest, AThrowingConstructorFailsTheDriver) {
  script("constructor throw runtime no engine\n");
  EXPECT_EQ(init(), KT_ERR_NO_DRIVER_OBJECT);
  EXPECT_EQ(handle, nullptr);
  EXPECT_EQ(pending(), "");
}

TEST_F(DriverObjectTest, AQuietDoubleDoesNothing) {
  setProperty("vantix.testbed.driverQuiet", "true");
  // Would make the first submission fail if the double still followed its script, so the zeros
  // below show that it does not.
  script("beginDoc throw runtime not quiet\n");
  const int rc = init();
  // Put back before the ASSERT, which would leave the test on a failure and keep the double quiet
  // for later tests. The object just built stays quiet all the same.
  setProperty("vantix.testbed.driverQuiet", "false");
  ASSERT_EQ(rc, 0);
  for (uint32_t action : {KT_START_XACTION, KT_ADD_VALUE, KT_COMMIT_XACTION}) EXPECT_EQ(submit(bare(action)), 0);
  EXPECT_TRUE(calls().empty());
  EXPECT_TRUE(submitted(0).empty());
}

TEST_F(DriverObjectTest, TwoDriversMakeOneClaimAndDetachTheirThreads) {
  auto run = [this](const char* name) {
    KTDriverInterface* d = nullptr;
    const u16string dn = u16(name);
    // With a null environment KTD_Init() has to attach the thread itself. That is why this runs in
    // fresh threads: the fixture's own thread already has an environment.
    EXPECT_EQ(KTD_Init(tree.c_str(), dn.c_str(), nullptr, 0, &d), 0);
    EXPECT_NE(d, nullptr);
    EXPECT_EQ(SubmitEvent(reinterpret_cast<KTIM_EVENT*>(bare(KT_START_XACTION).data()), &d), 0);
    KTD_Shutdown(&d);
    void* env = nullptr;
    // JNI_EDETACHED shows that the shutdown also undid the attachment.
    EXPECT_EQ(machine()->GetEnv(&env, JNI_VERSION_1_6), JNI_EDETACHED);
  };
  std::thread first(run, "one");
  // The first driver is gone before the second starts, so the claim has to outlast a single
  // driver.
  first.join();
  std::thread second(run, "two");
  second.join();
  // One claim, given back once.
  KTD_ShutdownJVM();
  // Refused because the one claim is already given back. Had the second driver made another, this
  // release would find it.
  EXPECT_EQ(ZOLT_ReleaseJVM(&KTDriverInterface::OrvaneExitHook), ZOLT_ERR_ARGUMENT);
}

TEST_F(DriverObjectTest, NativesCalledFromTheConstructorWhileBinding) {
  ASSERT_EQ(KTDriverListInit(), 1);
  const uint32_t id = addEntry("drv");
  // Zeroed memory, so every field not set below starts as 0 or null.
  auto* entry = static_cast<KTDriverList*>(calloc(1, sizeof(KTDriverList)));
  entry->DRVThreadInfo = static_cast<TPWorkInfo*>(calloc(1, sizeof(TPWorkInfo)));
  entry->entryID = id;
  entry->subEntryID = entry->pubEntryID = 0xFFFFFFFF;
  ASSERT_EQ(KTSemaphoreCreate(u16("KTDriverSem-jvm").c_str(), 1, &entry->semaphore), 0);
  // The list is changed only while its semaphore is held, and it is given back before the bind
  // starts.
  KTSemaphoreAcquire(KTDriverCritSec);
  KTLinkDriverEntry(entry);
  KTSemaphoreSignal(KTDriverCritSec);
  const std::string n = std::to_string(id);
  // The semaphore stand-in aborts a holder that takes it again: a native
  // that took the list semaphore here would end the program.
  script("constructor retry " + n + " 9\nconstructor password " + n + "\nconstructor kill " + n + "\n");
  KTDriverList* bound = nullptr;
  ASSERT_EQ(DRVBindDriverEntry(&bound), DRV_BIND_BOUND);
  EXPECT_EQ(bound, entry);
  // Set by the scripted kill. The retry of 9 gives the expiry on the next line, 9 past the test
  // clock.
  EXPECT_EQ(entry->driverRequestedShutdown, 1);
  EXPECT_EQ(entry->retryExpirationTime, kClock + 9);
  const std::vector<std::string> c = calls();
  // The constructor's own line and one for each scripted native, in script order, which puts the
  // password at index 2.
  ASSERT_EQ(c.size(), 4u);
  EXPECT_EQ(c[2], "constructor -> password " + n + " = null");  // no password stored
  EXPECT_EQ(DRVUnbindDriverEntry(entry), 0);
  EXPECT_EQ(entry->ktdiHandle, nullptr);
  EXPECT_EQ(entry->driverBound, KT_DRIVER_FINISHED);
  KTDriverListExit();
  KTD_ShutdownJVM();
}

}  // namespace
