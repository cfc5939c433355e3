// The module's life cycle over the server stand-in and the real driver
// workers, with the recording forwarders in place of the Java driver objects,
// recording stand-ins of the jar registration and the trace-hook
// installation, and with the module's sleeps recorded: start-up and its failures, serving, the event
// handlers, and module_exit at each stage.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "dirapi/client.h"
#include "dirapi/clock.h"
#include "dirapi/errors.h"
#include "dirserver/admin.h"
#include "dirserver/dirserver.h"
#include "ktdim/ktdim.h"
#include "module/module.h"
#include "forwarders/recording_forwarders.h"
#include "module/recording_calls.h"
#include "os/os_layer.h"
#include "statuslg_record.h"
#include "support/server_fixture.h"
#include "vantix/trace_hooks.h"

namespace {

using moduletest::record;
namespace forwarders = ktdimtest::forwarders;

// The drivers whose Java driver object was built, by the names the worker
// gave (in order), and how often the machine was released.
std::vector<std::string> started() {
  std::vector<std::string> out;
  for (const forwarders::Call& c : forwarders::calls())
    if (c.function == "startKTDI") out.push_back(c.driver);
  return out;
}
// Each comparison adds 0 or 1, so the result counts the stopJVM calls since forwarders::reset() in
// SetUp.
int jvmStops() {
  int n = 0;
  for (const forwarders::Call& c : forwarders::calls()) n += c.function == "stopJVM";
  return n;
}

// Guards sleeps: the module's threads append to it while the test thread reads or clears it.
std::mutex sleepLock;
std::vector<unsigned> sleeps;

// Records each sleep and sleeps only briefly.
void recordSleep(unsigned ms) {
  {
    // The lock's scope ends before the real sleep, so a reader never waits for that sleep to
    // finish.
    std::lock_guard<std::mutex> hold(sleepLock);
    sleeps.push_back(ms);
  }
  KTSleep(2);
}

std::vector<unsigned> recordedSleeps() {
  std::lock_guard<std::mutex> hold(sleepLock);
  return sleeps;
}

// Reads the worker's state, which another thread writes: -1 while start-up is undecided, 1 while
// serving, 0 after a failed start or an exit.
int running() { return __atomic_load_n(&KTIMWorkerRunning, __ATOMIC_SEQ_CST); }

// Waits (bounded) until the predicate holds.
template <class P>
bool eventually(P p) {
  // 3000 rounds of 10 ms give a condition at least 30 seconds. The call after the loop catches a
  // change during the last sleep.
  for (int i = 0; i < 3000; ++i) {
    if (p()) return true;
    KTSleep(10);
  }
  return p();
}

// Fixture for one module in one server. SetUp undoes what the base fixture prepared for the
// module, so that start-up must do that work itself. TearDown brings the process-wide globals back
// to their starting values, because the next test runs in the same process.
class ModuleLifeCycle : public ktdimtest::ServerTest {
 protected:
  // Set in the constructor, so that the value is in place before ServerTest::SetUp() runs.
  ModuleLifeCycle() { moduleFolder = STATUSLG_FULL_DIR; }
  void SetUp() override {
    record_ = scratchFile("statuslg.record");
    // Exported before the base SetUp, so the path is already in the environment when the server
    // comes up. The 1 overwrites a value left from before.
    setenv("STATUSLG_RECORD", record_.c_str(), 1);
    ServerTest::SetUp();
    // A fatal failure in the base SetUp returns from that function alone, so it has to be tested
    // here before the set-up goes on.
    if (HasFatalFailure()) return;
    // The module makes its own context and finds the tree itself.
    DDCFreeContext(KTIMContext);
    KTIMContext = DDC_NO_CONTEXT;
    // Emptied so that a later tree name can only have come from the module's own start-up.
    std::memset(KTTreeName, 0, sizeof KTTreeName);
    moduletest::clearRecord();
    forwarders::reset();
    {
      std::lock_guard<std::mutex> hold(sleepLock);
      sleeps.clear();
    }
    // Replaced before module_init, so that the worker's first sleep is already recorded and the
    // one-second waits between tries shrink to 2 ms.
    ktdim::module::sleepFor = recordSleep;
  }
  void TearDown() override {
    // True when a test stopped at a failed assertion before its own exit(). The module then has to
    // end here, while its server is still up.
    if (started_) module_exit();
    // The pool is released before waitForWork(), since work that is still held back could not
    // finish.
    dirserver::holdPool(false);
    dirserver::waitForWork();
    dirserver::clearCallFaults();
    dirserver::failServerInfo(0);
    ktdim::module::sleepFor = KTSleep;
    EXPECT_EQ(KTIMThreadCount, 0);
    // These two globals outlive the test. A leftover 0 or 1 in KTIMWorkerRunning could end the
    // next test's wait for a value other than -1 too early.
    exitIMService = 0;
    KTIMWorkerRunning = -1;
    unsetenv("STATUSLG_RECORD");
    ServerTest::TearDown();
  }

  // started_ is set after the assertion, so TearDown does not call module_exit for a module whose
  // module_init failed.
  void init() {
    ASSERT_EQ(module_init(KTEModuleHandle), 0);
    started_ = true;
  }
  // Clears started_ even when the expectation fails, so TearDown does not call module_exit a
  // second time. Inside the fixture this name hides the C library's exit.
  void exit() {
    EXPECT_EQ(module_exit(), 0);
    started_ = false;
  }
  // Waits for any decision first and then requires 1, so a failed start, which gives 0, is
  // reported at once instead of after the whole timeout.
  void serve() {
    init();
    ASSERT_TRUE(eventually([] { return running() != -1; }));
    ASSERT_EQ(running(), 1);
    // The server is told right after.
    ASSERT_TRUE(eventually([] { return !dirserver::calls("DDSSetKTIMInitState").empty(); }));
  }
  // The state can turn 0 while work is still on the pool, so the remaining work is awaited before
  // the caller looks at traces, calls and globals.
  void failedStart() {
    init();
    ASSERT_TRUE(eventually([] { return running() == 0; }));
    dirserver::waitForWork();
  }

  // A driver below the Driver Set with a start option (none: -1) and, to be
  // startable, a subscriber.
  uint32_t driver(const std::string& rdn, int startOption, bool subscriber = true) {
    const uint32_t id = addEntry(rdn);
    if (subscriber) addEntry("sub", "Vantix-Subscriber", nameOf(id));
    // With -1 the entry gets no start option at all, which differs from a stored 0, although the
    // module reports both as "Start Option: 0".
    if (startOption >= 0) {
      EXPECT_EQ(dirserver::admin::addValue(nameOf(id), "Vantix-DriverStartOption", SYN_INTEGER,
                                           ktdimtest::integerBytes(static_cast<uint32_t>(startOption))),
                0);
    }
    return id;
  }
  // Waits for the work-thread events: only the module worker is left on
  // the pool.
  void settle() { ASSERT_TRUE(eventually([] { return dirserver::poolBusy() <= 1; })); }
  uint32_t stateOf(uint32_t id) const {
    // 99 is what the caller sees if the query stores nothing. It differs from the states 1 and 2
    // that the tests write or wait for.
    uint32_t state = 99;
    dirserver::admin::driverState(nameOf(id), &state);
    return state;
  }
  std::vector<std::string> details(const std::string& function) const {
    std::vector<std::string> out;
    for (const dirserver::Call& c : dirserver::calls(function)) out.push_back(c.detail);
    return out;
  }
  // Trace lines of a category.
  std::vector<std::string> traced(int category, int colour) const {
    std::vector<std::string> out;
    for (const dirserver::TraceRecord& r : dirserver::traces())
      if (r.category == category && r.colour == colour) out.push_back(r.text);
    return out;
  }
  // Compares the whole text of a trace, whereas the checks on the log file search for a part of
  // its contents.
  bool hasLine(int category, int colour, const std::string& text) const {
    for (const std::string& t : traced(category, colour))
      if (t == text) return true;
    return false;
  }
  std::string logFile() const {
    // Opened anew on each call, so it shows what has been written so far. A file that cannot be
    // opened gives an empty string.
    std::ifstream in(dataFile("VANTIX.LOG"));
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
  }
  std::vector<std::vector<std::string>> statuslgCalls(const std::string& name) const {
    std::vector<std::vector<std::string>> out;
    for (const statuslg::Call& c : statuslg::callsOf(statuslg::readRecord(record_), name))
      out.push_back(c.args);
    return out;
  }
  // The hooks were installed, and removed again when `removed`.
  static bool hooksSet(bool removed) {
    // Compares the whole history since clearRecord(): one true after installing, then one false
    // after removing. It therefore fits a single life cycle; the test with ten cycles counts the
    // entries instead.
    const std::vector<bool> hooks = record().hooks;
    return removed ? hooks == std::vector<bool>{true, false} : hooks == std::vector<bool>{true};
  }

  // The path handed over in STATUSLG_RECORD, read back by statuslgCalls().
  std::string record_;
  // True between a successful init() and exit(); decides whether TearDown still has to stop the
  // module.
  bool started_ = false;
};

// Takes one driver for each start option, 0, 1, 2 and none, through a full life cycle. Calls and
// registrations are compared as whole vectors, so an extra, missing or reordered one fails the
// test.
TEST_F(ModuleLifeCycle, ServesThenStopsLeavingNothing) {
  const uint32_t d0 = driver("d0", 0);
  const uint32_t d1 = driver("d1", 1);
  const uint32_t d2 = driver("d2", 2);
  const uint32_t dn = driver("dn", -1);
  serve();
  EXPECT_EQ(record().jars, (std::vector<std::string>{"setkit.jar", "prsq.jar", "lumxf.jar", "vantix.jar",
                                                     "zekl1.2_dom.jar", "zekl1.2_exp.jar",
                                                     "zekl1.1_dom.jar", "zekl1.1_exp.jar"}));
  EXPECT_TRUE(hooksSet(false));
  // Only the driver with start option 2 is started, on its own worker.
  ASSERT_TRUE(eventually([] { return !started().empty(); }));
  EXPECT_EQ(started(), std::vector<std::string>{nameOf(d2)});
  EXPECT_EQ(details("DDSSetKTIMInitState"), std::vector<std::string>{"1"});
  EXPECT_EQ(details("DDSRegisterForEvent"),
            (std::vector<std::string>{"priority 0 type 215 reserved 0", "priority 2 type 108 reserved 0",
                                      "priority 2 type 3 reserved 0", "priority 2 type 5 reserved 2"}));
  // SetUp freed the context and cleared the tree name, so the next checks show that the worker
  // found the tree and made its own context.
  EXPECT_EQ(KTDriverSetID, setID());
  EXPECT_EQ(ktdimtest::utf8(KTTreeName), "TREE");
  EXPECT_NE(KTIMContext, DDC_NO_CONTEXT);
  const std::string set = setName();
  EXPECT_TRUE(hasLine(33, 11, "Vantix Init: Starting Vantix Driver Multiplexer"));
  EXPECT_TRUE(hasLine(217, 11, "Vantix Driver Set: <" + set + ">"));
  EXPECT_TRUE(hasLine(217, 11, "Initializing driver <" + nameOf(d2) + ">"));
  EXPECT_TRUE(hasLine(217, 11, "Driver <" + nameOf(d0) + "> not started.  Start Option: 0"));
  EXPECT_TRUE(hasLine(217, 11, "Driver <" + nameOf(d1) + "> not started.  Start Option: 1"));
  EXPECT_TRUE(hasLine(217, 11, "Driver <" + nameOf(dn) + "> not started.  Start Option: 0"));
  EXPECT_TRUE(hasLine(33, 11, "Vantix Init: Vantix Drivers initialized."));
  // The status-log configurations of the Driver Set and the started driver.
  EXPECT_EQ(statuslgCalls("ConfigureModuleElement"),
            (std::vector<std::vector<std::string>>{{"0", "DriverSet"}, {"0", "d2"}}));

  // The started driver runs: its worker wrote 1, then 2.
  ASSERT_TRUE(eventually([&] { return stateOf(d2) == 2; }));
  // A state change goes to the driver list, which starts a driver without
  // an entry.
  ASSERT_EQ(dirserver::admin::setDriverState(nameOf(d1), 1), 0);
  // d1 was passed over at start because of its option 1. Writing state 1 starts it now, which
  // takes the count from 1 to 2.
  ASSERT_TRUE(eventually([] { return started().size() == 2; }));
  EXPECT_EQ(started().back(), nameOf(d1));

  exit();
  EXPECT_EQ(running(), 0);
  EXPECT_EQ(KTIMThreadCount, 0);
  EXPECT_EQ(KTIMContext, DDC_NO_CONTEXT);
  EXPECT_EQ(jvmStops(), 1);
  EXPECT_TRUE(hooksSet(true));
  // The 1 was sent when serving began, the 0 on the way down.
  EXPECT_EQ(details("DDSSetKTIMInitState"), (std::vector<std::string>{"1", "0"}));
  // The order differs from that of registration: type 5 was registered last and goes first, then
  // 215, 108 and 3 follow in their original order.
  EXPECT_EQ(details("DDSUnRegisterForEvent"),
            (std::vector<std::string>{"priority 2 type 5", "priority 0 type 215", "priority 2 type 108",
                                      "priority 2 type 3"}));
  EXPECT_TRUE(hasLine(217, 11, "Vantix Driver Multiplexer shutting down."));
  // No handler of the module runs any more.
  ASSERT_EQ(dirserver::admin::setDriverState(nameOf(d0), 1), 0);
  dirserver::waitForWork();
  // The same write started d1 while the module was serving, so a count that stays at 2 shows that
  // the event no longer reaches it.
  EXPECT_EQ(started().size(), 2u);
}

TEST_F(ModuleLifeCycle, GivesUpFindingTheServerNameAfterElevenTries) {
  // Far more failures than the module makes tries, so the limit that ends the search is the
  // module's own.
  dirserver::failServerInfo(1000);
  failedStart();
  EXPECT_EQ(dirserver::calls("DDSGetServerInfo").size(), 11u);
  // Ten sleeps for eleven tries: the module waits between tries but not after the last one. The
  // parentheses build ten elements of 1000; braces would build a vector of the two values.
  EXPECT_EQ(recordedSleeps(), std::vector<unsigned>(10, 1000));
  const std::string line = "Vantix Init: Could not find host server name. Err: -601";
  EXPECT_TRUE(hasLine(33, 12, line));
  EXPECT_NE(logFile().find(line), std::string::npos) << logFile();
  // The report finds no Driver Set to log to.
  EXPECT_TRUE(values(setName(), "Vantix-StatusLog").empty());
  // The server is told 0 although it was never told 1.
  EXPECT_EQ(details("DDSSetKTIMInitState"), std::vector<std::string>{"0"});
  EXPECT_TRUE(started().empty());
  EXPECT_EQ(KTIMContext, DDC_NO_CONTEXT);
  // Loaded and idle until module_exit.
  EXPECT_TRUE(hooksSet(false));
  exit();
  EXPECT_TRUE(hooksSet(true));
  EXPECT_EQ(KTIMThreadCount, 0);
}

TEST_F(ModuleLifeCycle, FindsTheServerNameOnTheLastTry) {
  // Tries 1 to 10 fail and the eleventh succeeds, the last one the module makes before giving up.
  dirserver::failServerInfo(10);
  serve();
  EXPECT_EQ(dirserver::calls("DDSGetServerInfo").size(), 11u);
  std::vector<unsigned> startSleeps = recordedSleeps();
  // The serving worker may have slept again by now, so just the first ten entries count. Had there
  // been fewer, resize would fill up with zeros and the comparison would fail.
  startSleeps.resize(10);
  EXPECT_EQ(startSleeps, std::vector<unsigned>(10, 1000));
}

TEST_F(ModuleLifeCycle, EndsTheWorkerWhenAStartStepFails) {
  // Each row makes one step of the context set-up fail. The three share their message and differ
  // in the code at its end.
  const struct {
    const char* function;  // made to fail; "" removes the Driver Set
    int code;
    const char* line;
    bool inLog;
  } table[] = {
      {"DDCCreateContext", DDS_ERR_NO_MEMORY,
       "Vantix Init: Driver Multiplexer context initialization failed. Err: -150", true},
      {"DDCSetContextFlags", DDS_ERR_BAD_CONTEXT,
       "Vantix Init: Driver Multiplexer context initialization failed. Err: -303", true},
      {"DDCSetContextBaseDN", DDS_ERR_NO_SUCH_ENTRY,
       "Vantix Init: Driver Multiplexer context initialization failed. Err: -601", true},
  };
  for (const auto& t : table) {
    SCOPED_TRACE(t.function);
    // Without this, the line about unloading, which is the same for each row, could be found in
    // the previous row's traces.
    dirserver::clearTraces();
    dirserver::failCalls(t.function, t.code, 1);
    failedStart();
    EXPECT_TRUE(hasLine(33, 12, t.line));
    EXPECT_TRUE(hasLine(33, 12,
                        "Vantix Init: Vantix Driver Multiplexer initialization failed, unloading Vantix Module"));
    // The log file is not emptied between rows. The error code in the line, -150, -303 or -601,
    // keeps an earlier row's entry from matching.
    EXPECT_EQ(logFile().find(t.line) != std::string::npos, t.inLog);
    EXPECT_EQ(KTIMContext, DDC_NO_CONTEXT);
    // Ends this life cycle so that the next row can call module_init again.
    exit();
    dirserver::clearCallFaults();
  }
}

TEST_F(ModuleLifeCycle, EndsTheWorkerWithoutADriverSet) {
  // Removed before module_init, so the context is set up normally and the lookup of the Driver Set
  // is the step that fails.
  ASSERT_EQ(dirserver::admin::removeEntry(setName()), 0);
  failedStart();
  EXPECT_TRUE(hasLine(33, 12, "Vantix Init: Unable to get EntryID for Driver Set. Err: -601"));
  EXPECT_EQ(KTIMContext, DDC_NO_CONTEXT);
  EXPECT_EQ(details("DDSSetKTIMInitState"), std::vector<std::string>{"0"});
  exit();
}

// module_exit reaches stopJVM only after the worker ended.
TEST_F(ModuleLifeCycle, ExitDuringStartUpWaitsForTheWorker) {
  driver("d2", 2);
  // Held before init(), so module_init returns 0 while its worker is still queued and cannot run.
  dirserver::holdPool(true);
  init();
  // On a thread of its own because module_exit blocks until the worker has ended, and this thread
  // has to release the pool for that.
  std::thread exiting([this] { exit(); });
  // Once exitIMService is 1, module_exit is under way. With the worker still held back, the JVM
  // must not have been stopped yet.
  ASSERT_TRUE(eventually([] { return __atomic_load_n(&exitIMService, __ATOMIC_SEQ_CST) == 1; }));
  EXPECT_EQ(jvmStops(), 0);
  dirserver::holdPool(false);
  exiting.join();
  EXPECT_EQ(running(), 0);
  EXPECT_EQ(jvmStops(), 1);
  EXPECT_EQ(details("DDSSetKTIMInitState").back(), "0");
  EXPECT_EQ(KTIMThreadCount, 0);
}

TEST_F(ModuleLifeCycle, ExitWhileHandlersRun) {
  const uint32_t d0 = driver("d0", 1);
  serve();
  // Shared with the changer thread without a lock, hence atomic.
  std::atomic<bool> stop{false};
  std::atomic<int> writes{0};
  // State 0 again and again: each write raises the inline handler.
  std::thread changer([&] {
    while (!stop.load()) {
      dirserver::admin::setDriverState(nameOf(d0), 0);
      ++writes;
    }
  });
  // Twenty writes first, so that module_exit begins while events are arriving steadily.
  ASSERT_TRUE(eventually([&] { return writes.load() >= 20; }));
  // The changer keeps writing during and after module_exit, so the handlers are removed under
  // load. It is stopped and joined afterwards, before the locals it refers to go away.
  exit();
  stop = true;
  changer.join();
  EXPECT_EQ(KTIMThreadCount, 0);
  EXPECT_TRUE(started().empty());
}

TEST_F(ModuleLifeCycle, RenamesAndDeletesFollowOnlyForTheDriverSet) {
  const uint32_t drv = driver("drv", 1, false);
  // Same class as a driver but outside the Driver Set, so its events must be told apart by place
  // and not by class.
  ASSERT_EQ(dirserver::admin::addEntry("\\TREE\\system", "elsewhere", "Vantix-Driver"), 0);
  serve();
  // Drops the start-up traces, so that the check for an empty category sees what the rename and
  // the removal caused.
  dirserver::clearTraces();
  ASSERT_EQ(dirserver::admin::renameEntry("\\TREE\\system\\elsewhere", "moved"), 0);
  ASSERT_EQ(dirserver::admin::removeEntry("\\TREE\\system\\moved"), 0);
  settle();
  EXPECT_TRUE(statuslgCalls("RenameModuleConfig").empty());
  EXPECT_EQ(statuslgCalls("ConfigureModuleElement").size(), 1u);  // the Driver Set's, at start
  EXPECT_TRUE(traced(40, 12).empty());
  EXPECT_TRUE(logFile().find("entry name") == std::string::npos);

  ASSERT_EQ(dirserver::admin::renameEntry(nameOf(drv), "renamed"), 0);
  settle();
  EXPECT_EQ(statuslgCalls("RenameModuleConfig"), (std::vector<std::vector<std::string>>{{"drv", "renamed"}}));
  // The trace carries the name from before the rename, while the status log was given both the old
  // and the new one.
  EXPECT_TRUE(hasLine(40, 12, "entry name .CN=drv.CN=DriverSet.O=system.T=TREE."));
  ASSERT_EQ(dirserver::admin::removeEntry(nameOf(drv)), 0);
  settle();
  // The first argument is 1 here, where the calls at start pass 0. The name is the one the driver
  // had when it was removed.
  EXPECT_EQ(statuslgCalls("ConfigureModuleElement").back(), (std::vector<std::string>{"1", "renamed"}));
}

// Repeats the life cycle without resetting globals or records in between. The counts therefore add
// up: after the third cycle, i = 2, there are 3 driver starts and 6 hook entries, the last of them
// a removal.
TEST_F(ModuleLifeCycle, TenCyclesInOneProcess) {
  const uint32_t d2 = driver("d2", 2);
  for (int i = 0; i < 10; ++i) {
    SCOPED_TRACE(i);
    serve();
    ASSERT_TRUE(eventually([&] { return started().size() == static_cast<size_t>(i + 1); }));
    exit();
    EXPECT_EQ(running(), 0);
    EXPECT_EQ(KTIMThreadCount, 0);
    EXPECT_EQ(record().hooks.size(), 2u * (i + 1));
    EXPECT_FALSE(record().hooks.back());
  }
  EXPECT_EQ(started(), std::vector<std::string>(10, nameOf(d2)));
  EXPECT_EQ(jvmStops(), 10);
}

TEST_F(ModuleLifeCycle, AnswersCommandsPendingAtStart) {
  const uint32_t d1 = driver("d1", 1);
  const std::string command =
      "<vantix-command><driver-start command-id=\"p\" driver-rdn=\"d1\"/></vantix-command>";
  // Written before the module is loaded, so no event can announce it; the module has to look for
  // waiting commands itself. Start option 1 means that nothing but the command starts d1.
  ASSERT_EQ(dirserver::admin::addValue(setName(), "Vantix-Command", SYN_OCTET_STRING,
                                       dirstore::Bytes(command.begin(), command.end())),
            0);
  serve();
  // Answered right after the worker starts serving.
  ASSERT_TRUE(eventually([this] { return values(setName(), "Vantix-Command").empty(); }));
  // Checked without waiting: the response must already be there when the command value disappears.
  ASSERT_EQ(values(setName(), "Vantix-Response").size(), 1u);
  // The state written (1) starts the driver, whose worker makes it 2.
  EXPECT_TRUE(eventually([&] { return stateOf(d1) == 2; }));
  EXPECT_EQ(started(), std::vector<std::string>{nameOf(d1)});
}

}  // namespace

namespace {

// A tree whose name is longer than a tree name may be: the module keeps its
// first 32 units.
TEST(ModuleTreeName, AFirstRelativeNameOver32UnitsIsCut) {
  // 40 units, so the expected name is the first 32 and the last 8 are dropped.
  const std::string tree(40, 'T');
  testsupport::TempDir data("ktdim-data");
  dirserver::Options options;
  options.dataFolder = data.path();
  options.treeName = tree;
  std::string why;
  ASSERT_EQ(dirserver::start(options, &why), 0) << why;
  // Its address serves as a handle that is not null, since this test runs without the fixture.
  int token = 0;
  std::memset(KTTreeName, 0, sizeof KTTreeName);
  ktdim::module::sleepFor = recordSleep;
  ASSERT_EQ(module_init(reinterpret_cast<KEM_ModHandle>(&token)), 0);
  // Either outcome will do, 1 or 0; the wait just makes sure that the worker is past finding the
  // tree name.
  EXPECT_TRUE(eventually([] { return running() != -1; }));
  EXPECT_EQ(ktdimtest::utf8(KTTreeName), tree.substr(0, 32));
  // The terminator sits behind the 32 kept units, so the array needs room for 33.
  EXPECT_EQ(KTTreeName[32], 0);
  EXPECT_EQ(module_exit(), 0);
  // Without the fixture's TearDown, this test has to restore the globals it shares with the others
  // by hand. The server is stopped last, after module_exit has ended the worker.
  ktdim::module::sleepFor = KTSleep;
  exitIMService = 0;
  KTIMWorkerRunning = -1;
  KTEModuleHandle = nullptr;
  std::memset(KTTreeName, 0, sizeof KTTreeName);
  dirserver::stop();
}

}  // namespace
