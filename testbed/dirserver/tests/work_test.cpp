// The thread pool, the clock, the module manager and the key-part setting.
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <cstdlib>

#include "dirapi/key_parts.h"
#include "dirserver/secrets.h"
#include "server_fixture.h"
#include "testsupport/wait.h"

namespace {

// Atomic because pool threads write these while the test thread polls them.
std::atomic<int> g_runs{0};
std::atomic<uint32_t> g_thread{0};
// Set before the item is scheduled and from then on left to the pool thread, which deletes the
// record and clears the pointer.
TPWorkInfo* g_freeMe = nullptr;

void countRun() {
  // The thread id is stored before the count goes up, so a test that sees the new count also sees
  // the id that belongs to it.
  g_thread = KEM_GetCurrentThreadID();
  ++g_runs;
}

// Frees its own record, as the engine's driver worker does.
void freeOwnRecord() {
  // The record is gone before the function returns, so anything the pool writes into it has to be
  // written before the call.
  delete g_freeMe;
  g_freeMe = nullptr;
  ++g_runs;
}

class WorkTest : public ServerTest {
 protected:
  // ServerTest::SetUp calls this while it fills the options, so the modules come from the test
  // module's folder while the data folder stays the scratch one.
  std::string moduleFolder() override { return DIRTESTMODULE_FOLDER; }
  // The counters are globals and outlive a single test in the same process, so each test starts
  // them from zero.
  void SetUp() override {
    ServerTest::SetUp();
    g_runs = 0;
    g_thread = 0;
  }
};

TEST_F(WorkTest, WorkItemsRunOnceOnAPoolThread) {
  TPWorkInfo w{};
  w.function = countRun;
  ASSERT_EQ(TPScheduleWork(&w), 0);
  ASSERT_TRUE(testsupport::eventually([] { return g_runs == 1; }));
  // The count goes up inside the function, before the pool is done with the item. Waiting here
  // lets the pool finish before lastThreadID is read.
  dirserver::waitForWork();
  EXPECT_NE(g_thread.load(), KEM_GetCurrentThreadID());
  EXPECT_EQ(w.lastThreadID, g_thread.load());
  g_freeMe = new TPWorkInfo{};
  g_freeMe->function = freeOwnRecord;
  ASSERT_EQ(TPScheduleWork(g_freeMe), 0);
  dirserver::waitForWork();
  // One run comes from countRun and one from freeOwnRecord.
  EXPECT_EQ(g_runs, 2);
  // A record without a function is refused when it is scheduled, just like a null record.
  TPWorkInfo empty{};
  EXPECT_EQ(TPScheduleWork(&empty), DDS_ERR_INVALID_REQUEST);
  EXPECT_EQ(TPScheduleWork(nullptr), DDS_ERR_INVALID_REQUEST);
}

TEST_F(WorkTest, HoldAndDelayKeepItemsBack) {
  dirserver::holdPool(true);
  TPWorkInfo w{};
  w.function = countRun;
  ASSERT_EQ(TPScheduleWork(&w), 0);
  // Gives a pool that ignored the hold time to run the item. Without the pause, a count of 0 would
  // prove nothing.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(g_runs, 0);
  // A held item already counts as busy, although it has not started.
  EXPECT_EQ(dirserver::poolBusy(), 1);
  dirserver::holdPool(false);
  ASSERT_TRUE(testsupport::eventually([] { return g_runs == 1; }));
  TPWorkInfo later{};
  later.function = countRun;
  later.delaySeconds = 1;
  ASSERT_EQ(TPScheduleWork(&later), 0);
  // Well short of the one second delay, so the count must still be 1. The wait below allows five
  // seconds, to tolerate a slow machine.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(g_runs, 1);
  ASSERT_TRUE(testsupport::eventually([] { return g_runs == 2; }, 5000));
}

TEST_F(WorkTest, ClockIsSettable) {
  EXPECT_EQ(TMTime(), kNow);
  dirserver::setClock(5);
  EXPECT_EQ(TMTime(), 5u);
  // The store form of a text has no terminator: these two bytes are the single 16-bit unit 'd'.
  ASSERT_EQ(dirserver::admin::addValue(set_, "Description", SYN_CI_STRING, dirstore::Bytes{'d', 0}), 0);
  std::vector<dirstore::Value> v;
  ASSERT_EQ(dirserver::admin::values(set_, "Description", &v), 0);
  ASSERT_EQ(v.size(), 1u);
  // The stamp of a new value comes from the settable clock, not from the system time.
  EXPECT_EQ(v[0].seconds, 5u);
  dirserver::useSystemClock();
  EXPECT_GT(TMTime(), kNow);
  SYSleepWithDelay();
}

TEST_F(WorkTest, ModulesLoadByNameFromTheFolder) {
  KEM_ModHandle m = nullptr, again = nullptr;
  ASSERT_EQ(LMLoadModule(nullptr, 0, "dirtestmodule", 0, &m), 0);
  // A second load of the same name gives the same handle but is counted, so it takes two unloads
  // before the module leaves the list.
  ASSERT_EQ(LMLoadModule(nullptr, 0, "dirtestmodule", 0, &again), 0);
  EXPECT_EQ(m, again);
  void* init = nullptr;
  EXPECT_EQ(LMResolveName(m, "module_init", &init), 0);
  EXPECT_NE(init, nullptr);
  EXPECT_EQ(LMResolveName(m, "no_such_symbol", &init), KEM_ERR_NO_ENTRY_POINT);
  // A failed lookup clears the pointer; it still held module_init from the call before.
  EXPECT_EQ(init, nullptr);
  ASSERT_EQ(dirserver::loadedModules().size(), 1u);
  // The bare name gets the prefix lib and the suffix .so, and is looked up in the module folder.
  EXPECT_EQ(dirserver::loadedModules()[0], std::string(DIRTESTMODULE_FOLDER) + "/libdirtestmodule.so");
  EXPECT_EQ(LMUnloadModuleByHandle(nullptr, 0, m), 0);
  EXPECT_EQ(dirserver::loadedModules().size(), 1u);  // loaded twice
  EXPECT_EQ(LMUnloadModuleByHandle(nullptr, 0, m), 0);
  EXPECT_TRUE(dirserver::loadedModules().empty());
  EXPECT_EQ(LMUnloadModuleByHandle(nullptr, 0, m), KEM_ERR_INVALID_HANDLE);
  EXPECT_EQ(LMResolveName(m, "module_init", &init), KEM_ERR_INVALID_HANDLE);
  // A module that does not exist, a path that leaves the folder, a leading dot and a space all end
  // in the same error.
  for (const char* bad : {"statuslg-missing", "../dirtestmodule", ".hidden", "a b"}) {
    // Starts as a non-null value, so the null check below proves that the failed load wrote to it.
    KEM_ModHandle none = reinterpret_cast<KEM_ModHandle>(1);
    EXPECT_EQ(LMLoadModule(nullptr, 0, bad, 0, &none), KEM_ERR_MODULE_NOT_FOUND) << bad;
    EXPECT_EQ(none, nullptr);
  }
  auto loads = dirserver::calls("LMLoadModule");
  ASSERT_FALSE(loads.empty());
  // The first entry is this test's own first load, because TearDown clears the recorded calls
  // after each test.
  EXPECT_EQ(loads[0].detail, "dirtestmodule flags 0");
}

// The test module in this process: its events and its worker.
TEST_F(WorkTest, TestModuleRecordsItsEvents) {
  KEM_ModHandle m = nullptr;
  void* init = nullptr;
  void* exitFn = nullptr;
  ASSERT_EQ(LMLoadModule(nullptr, 0, "dirtestmodule", 0, &m), 0);
  ASSERT_EQ(LMResolveName(m, "module_init", &init), 0);
  ASSERT_EQ(LMResolveName(m, "module_exit", &exitFn), 0);
  ASSERT_EQ(reinterpret_cast<DDSModuleInit>(init)(m), 0);
  // Lets the module's worker write its line before any event does; the check of the log's
  // beginning depends on that order.
  dirserver::waitForWork();
  addDriver("drv");
  ASSERT_EQ(dirserver::admin::setDriverState(set_ + "\\drv", 1), 0);
  ASSERT_EQ(dirserver::admin::removeEntry(set_ + "\\drv\\Subscriber"), 0);
  // Work started by the events has to end before module_exit, and module_exit has to run while the
  // module is still loaded.
  dirserver::waitForWork();
  reinterpret_cast<DDSModuleExit>(exitFn)();
  ASSERT_EQ(LMUnloadModuleByHandle(nullptr, 0, m), 0);
  std::string log = testsupport::readFile(data_.file("module-events.log"));
  // rfind with position 0 is a prefix test: the log must begin with these two entries.
  EXPECT_EQ(log.rfind("init\nworker ", 0), 0u) << log;
  // This event has to be handled on the thread that made the change, whereas for event 108 any
  // thread will do.
  EXPECT_NE(log.find("event 215 thread " + std::to_string(KEM_GetCurrentThreadID())), std::string::npos) << log;
  EXPECT_NE(log.find("name .CN=drv.CN=DriverSet.O=system.T=TREE."), std::string::npos) << log;
  EXPECT_NE(log.find("event 108 thread "), std::string::npos) << log;
  EXPECT_NE(log.find("name CN=Subscriber"), std::string::npos) << log;
  EXPECT_EQ(log.substr(log.size() - 5), "exit\n");
}

// KTDIM_KEY_FILE: built-in parts without it; a good file replaces them;
// a file others may read, or with a bad line, is refused.
class KeyFileTest : public ::testing::Test {
 protected:
  // The variable belongs to the whole process and would otherwise point later tests at a deleted
  // file.
  void TearDown() override { unsetenv(KTDIM_KEY_FILE_VARIABLE); }
  // Writes the key file and points the variable at it. chmod sets the mode exactly, whatever the
  // umask made of the new file. Repeated calls replace the same file.
  std::string write(const std::string& text, mode_t mode) {
    std::string path = dir_.file("keys");
    EXPECT_TRUE(testsupport::writeFile(path, text));
    chmod(path.c_str(), mode);
    setenv(KTDIM_KEY_FILE_VARIABLE, path.c_str(), 1);
    return path;
  }
  testsupport::TempDir dir_{"keyfile"};
};

TEST_F(KeyFileTest, BuiltInPartsWithoutTheSetting) {
  // The variable may already be set in the environment the tests run in.
  unsetenv(KTDIM_KEY_FILE_VARIABLE);
  KTKeyParts k;
  ASSERT_EQ(KTLoadKeyParts(&k), 0);
  KTKeyParts b = KTBuiltInKeyParts();
  EXPECT_EQ(std::memcmp(&k, &b, sizeof k), 0);
  EXPECT_EQ(k.cache1[13], 0);
  EXPECT_EQ(k.cache2[14], 0);
}

TEST_F(KeyFileTest, AGoodFileReplacesThePartsItNames) {
  // The text also covers the layout a file may have: a comment, an empty line, spaces around the
  // equals sign or none, and an indented line. The 28 digits make the 14 bytes of cache1, and the
  // 40 digits the 20 bytes of shim2.
  write("# test keys\n\ncache1 = 000102030405060708090a0b0c0d\n  shim2=" + std::string(40, 'f') + "\n", 0600);
  KTKeyParts k;
  std::string why;
  ASSERT_EQ(KTLoadKeyParts(&k, &why), 0) << why;
  EXPECT_EQ(k.cache1[0], 0);
  EXPECT_EQ(k.cache1[13], 13);
  EXPECT_EQ(k.shim2[19], 0xFF);
  KTKeyParts b = KTBuiltInKeyParts();
  // cache2 is not named in the file, so it keeps its built-in bytes.
  EXPECT_EQ(std::memcmp(k.cache2, b.cache2, sizeof b.cache2), 0);
  // The shim password stored with these parts comes back only with them.
  std::vector<uint8_t> sealed;
  ASSERT_EQ(dirserver::encryptShimPassword("s3cret", &sealed), 0);
  std::string back;
  ASSERT_EQ(dirserver::decryptShimPassword(sealed, &back), 0);
  EXPECT_EQ(back, "s3cret");
  unsetenv(KTDIM_KEY_FILE_VARIABLE);
  // Decrypting with other parts still returns 0 and only yields a different text, so the return
  // code does not show that the parts were the right ones.
  ASSERT_EQ(dirserver::decryptShimPassword(sealed, &back), 0);
  EXPECT_NE(back, "s3cret");
}

TEST_F(KeyFileTest, UnsafeOrBadFilesAreRefused) {
  // The first two rows differ from a good file only in their mode. An unknown name and a line
  // without an equals sign get the same message as a value of the wrong length.
  struct Case {
    std::string text;
    mode_t mode;
    const char* why;
  } cases[] = {
      {"cache1 = 000102030405060708090a0b0c0d\n", 0644, "readable by no one else"},
      {"cache1 = 000102030405060708090a0b0c0d\n", 0640, "readable by no one else"},
      {"cache1 = 0001\n", 0600, "right length"},
      {"cache3 = 000102030405060708090a0b0c0d\n", 0600, "right length"},
      {"cache1 = 000102030405060708090a0b0c0z\n", 0600, "not hex"},
      {"just text\n", 0600, "right length"},
  };
  for (const Case& c : cases) {
    write(c.text, c.mode);
    KTKeyParts k;
    std::string why;
    EXPECT_EQ(KTLoadKeyParts(&k, &why), -1) << c.text;
    EXPECT_NE(why.find(c.why), std::string::npos) << why;
    // A refused file must leave every part zeroed, with neither the built-in bytes nor a half-read
    // mix.
    KTKeyParts zero;
    std::memset(&zero, 0, sizeof zero);
    EXPECT_EQ(std::memcmp(&k, &zero, sizeof k), 0);  // nothing usable left
  }
  setenv(KTDIM_KEY_FILE_VARIABLE, dir_.file("missing").c_str(), 1);
  KTKeyParts k;
  EXPECT_EQ(KTLoadKeyParts(&k), -1);
  std::vector<uint8_t> sealed;
  std::string why;
  // Encryption loads the key parts itself, so a missing file stops it and the loader's reason
  // reaches the caller.
  EXPECT_EQ(dirserver::encryptShimPassword("x", &sealed, &why), -1);
  EXPECT_NE(why.find("cannot open"), std::string::npos);
}

}  // namespace
