// The status-log stand-in as the engine module uses it: opened by path,
// entries found by name, every call recorded in the file STATUSLG_RECORD names.
#include "statuslg/statuslg.h"

#include <dlfcn.h>
#include <stdlib.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "statuslg_record.h"
#include "testsupport/temp_dir.h"
#include "testsupport/u16.h"

namespace {

// Loads builds of the module with dlopen and checks what their entries return and what ends up in
// the record file. The fixture sets the environment variables before a test opens a build, because
// the module reads them with getenv while it runs and writes its "loaded" line as soon as it is
// loaded. A test then looks up entries by name, calls them, and reads the file back as a list of
// calls. Tests that expect the "unloaded" line must close the module before they read.
const char* const kEntries[] = {
    STATUSLG_LOG_STATUS_DATA,           STATUSLG_LOG_STATUS_DATA_IN_LINE,   STATUSLG_CONFIGURE_MODULE_ELEMENT,
    STATUSLG_CONFIGURE_CONTROL_ELEMENT, STATUSLG_CONFIGURE_CONTROL_ATTRIBUTE, STATUSLG_CONFIGURE_LOG_DEVICE,
    STATUSLG_RENAME_MODULE_CONFIG,
};

using testsupport::u16;
using testsupport::u16string;

// Opens one build of the module with its record in a folder of its own.
class StatuslgTest : public ::testing::Test {
 protected:
  // Clears the failure and delay settings too, so that values inherited from the shell cannot
  // change a result.
  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty());
    setenv("STATUSLG_RECORD", record().c_str(), 1);
    unsetenv("STATUSLG_FAIL");
    unsetenv("STATUSLG_DELAY_MS");
  }
  // Closing comes first, while STATUSLG_RECORD still names this test's file and the folder still
  // exists: unloading writes one more line.
  void TearDown() override {
    close();
    unsetenv("STATUSLG_RECORD");
    unsetenv("STATUSLG_FAIL");
    unsetenv("STATUSLG_DELAY_MS");
  }

  void open(const char* path) {
    // RTLD_NOW makes an unresolved symbol fail here and not at a later call. RTLD_LOCAL keeps the
    // entry names out of the global scope.
    module_ = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module_, nullptr) << dlerror();
  }
  void close() {
    if (module_ != nullptr) dlclose(module_);
    // Cleared so that TearDown can call close again after a test has already done so.
    module_ = nullptr;
  }
  // The caller vouches for T, since dlsym gives only an address; the module's static_asserts tie
  // each entry to its typedef. An entry the build does not export comes back null and must not be
  // called.
  template <typename T>
  T entry(const char* name) {
    return reinterpret_cast<T>(dlsym(module_, name));
  }
  std::string record() const { return dir_.file("record"); }
  std::vector<statuslg::Call> calls() const { return statuslg::readRecord(record()); }

  testsupport::TempDir dir_{"statuslg"};
  void* module_ = nullptr;
};

TEST_F(StatuslgTest, EachBuildExportsItsEntries) {
  struct Row {
    const char* path;
    bool required;
    bool optional;
  } rows[] = {
      {STATUSLG_FULL_PATH, true, true},
      {STATUSLG_NOLOG_PATH, false, true},
      {STATUSLG_REQUIRED_PATH, true, false},
  };
  for (const Row& row : rows) {
    open(row.path);
    for (const char* name : kEntries) {
      // LogStatusData alone follows the required column; the other six names follow the optional
      // one.
      bool expected = std::string(name) == STATUSLG_LOG_STATUS_DATA ? row.required : row.optional;
      EXPECT_EQ(dlsym(module_, name) != nullptr, expected) << row.path << " " << name;
    }
    // Closed before the next row, because module_ holds a single handle.
    close();
  }
}

TEST_F(StatuslgTest, RecordsEveryCallWithItsArguments) {
  open(STATUSLG_FULL_PATH);
  // A status document as the module sends it: the zero byte is not counted.
  std::string doc = "<qel>\r\n\t<output a=\"\\x\"/>\n</qel>";
  // The zero byte lies just past the size passed below, so it would show up in the recorded data
  // if the module read one byte too many.
  std::string data = doc + '\0';
  const u16string name = u16("Driver Set");
  const u16string file = u16("\\vantix\\logs\\Driver Set.log");
  // U+1F600 is the pair D83D DE00 in 16-bit text, which the module must join into the four bytes
  // F0 9F 98 80.
  u16string accented = u16("caf\xC3\xA9\xF0\x9F\x98\x80");  // e acute, U+1F600
  accented += 0xDC00;                                       // a lone low surrogate

  const u16string element = u16("log-filename");
  auto logData = entry<LogStatusData_t>(STATUSLG_LOG_STATUS_DATA);
  auto logInLine = entry<LogStatusDataInLine_t>(STATUSLG_LOG_STATUS_DATA_IN_LINE);
  auto moduleElement = entry<ConfigureModuleElement_t>(STATUSLG_CONFIGURE_MODULE_ELEMENT);
  auto controlElement = entry<ConfigureControlElement_t>(STATUSLG_CONFIGURE_CONTROL_ELEMENT);
  auto controlAttribute = entry<ConfigureControlAttribute_t>(STATUSLG_CONFIGURE_CONTROL_ATTRIBUTE);
  auto logDevice = entry<ConfigureLogDevice_t>(STATUSLG_CONFIGURE_LOG_DEVICE);
  auto rename = entry<RenameModuleConfig_t>(STATUSLG_RENAME_MODULE_CONFIG);

  EXPECT_EQ(logData(0, 0, unsigned(doc.size()), data.data()), 0);
  // A null pointer with size 0 is recorded as \N, not as an empty field.
  EXPECT_EQ(logInLine(3, 0, 0, nullptr), 0);
  EXPECT_EQ(moduleElement(STATUSLG_MODULE_CREATE, name.c_str()), 0);
  EXPECT_EQ(controlElement(name.c_str(), element.c_str(), file.c_str()), 0);
  EXPECT_EQ(controlAttribute(name.c_str(), element.c_str(), u16("max-size").c_str(), u16("100000").c_str()), 0);
  EXPECT_EQ(logDevice(name.c_str(), u16("*").c_str(), 1), 0);
  EXPECT_EQ(rename(accented.c_str(), nullptr), 0);
  // Unloads the module before the record is read, so that its "unloaded" line is the ninth and
  // last.
  close();

  struct Expected {
    const char* name;
    std::vector<std::string> args;
  } expected[] = {
      {"loaded", {}},
      {"LogStatusData", {"0", "0", std::to_string(doc.size()), doc}},
      {"LogStatusDataInLine", {"3", "0", "0", ""}},
      {"ConfigureModuleElement", {"0", "Driver Set"}},
      {"ConfigureControlElement", {"Driver Set", "log-filename", "\\vantix\\logs\\Driver Set.log"}},
      {"ConfigureControlAttribute", {"Driver Set", "log-filename", "max-size", "100000"}},
      {"ConfigureLogDevice", {"Driver Set", "*", "1"}},
      {"RenameModuleConfig", {"caf\xC3\xA9\xF0\x9F\x98\x80\xED\xB0\x80", ""}},
      {"unloaded", {}},
  };
  std::vector<statuslg::Call> got = calls();
  // Stops here on a wrong count, since the loop and the checks after it index both lists; the raw
  // file is printed to show what was written.
  ASSERT_EQ(got.size(), std::size(expected)) << testsupport::readFile(record());
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].name, expected[i].name) << i;
    EXPECT_EQ(got[i].args, expected[i].args) << expected[i].name;
  }
  // Null pointers are told apart from empty text.
  EXPECT_EQ(got[2].null, (std::vector<bool>{false, false, false, true}));
  // Index 7 is the rename call, whose second name was null; index 2 above is the in-line call with
  // null data.
  EXPECT_EQ(got[7].null, (std::vector<bool>{false, true}));
}

TEST_F(StatuslgTest, ListedEntriesFailAndOthersSucceed) {
  // The list is matched by whole names, so "LogStatusData" must not make LogStatusDataInLine fail
  // although it is a prefix of it.
  setenv("STATUSLG_FAIL", "ConfigureModuleElement,LogStatusData", 1);
  open(STATUSLG_FULL_PATH);
  const u16string name = u16("d");
  char byte = 'x';
  EXPECT_EQ(entry<LogStatusData_t>(STATUSLG_LOG_STATUS_DATA)(0, 0, 1, &byte), -1);
  EXPECT_EQ(entry<LogStatusDataInLine_t>(STATUSLG_LOG_STATUS_DATA_IN_LINE)(0, 0, 1, &byte), 0);
  auto moduleElement = entry<ConfigureModuleElement_t>(STATUSLG_CONFIGURE_MODULE_ELEMENT);
  EXPECT_EQ(moduleElement(STATUSLG_MODULE_DELETE, name.c_str()), -1);
  EXPECT_EQ(entry<RenameModuleConfig_t>(STATUSLG_RENAME_MODULE_CONFIG)(name.c_str(), name.c_str()), 0);
  // Failing calls are recorded too.
  EXPECT_EQ(statuslg::callsOf(calls(), "ConfigureModuleElement").size(), 1u);
  // One, although LogStatusDataInLine was called as well. The record can be read with the module
  // still open, because each line is written and the file closed before the call returns.
  EXPECT_EQ(statuslg::callsOf(calls(), "LogStatusData").size(), 1u);
}

TEST_F(StatuslgTest, DelayedCallRecordsItsReturn) {
  // Any delay above zero makes the module add a "returned" line after the wait.
  setenv("STATUSLG_DELAY_MS", "50", 1);
  open(STATUSLG_REQUIRED_PATH);
  char byte = 'x';
  EXPECT_EQ(entry<LogStatusData_t>(STATUSLG_LOG_STATUS_DATA)(1, 0, 1, &byte), 0);
  close();
  std::vector<statuslg::Call> got = calls();
  // The four lines are loaded, the call, returned and unloaded; the call is recorded before the
  // wait, its return after it.
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[1].name, "LogStatusData");
  EXPECT_EQ(got[2].name, "returned");
  EXPECT_EQ(got[2].args, std::vector<std::string>{"LogStatusData"});
  EXPECT_EQ(got[3].name, "unloaded");
}

TEST_F(StatuslgTest, ConcurrentCallsKeepWholeLines) {
  open(STATUSLG_FULL_PATH);
  auto log = entry<LogStatusData_t>(STATUSLG_LOG_STATUS_DATA);
  constexpr int kThreads = 8;
  constexpr int kCalls = 100;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // Copies t, because the loop goes on changing it while the thread runs.
    threads.emplace_back([log, t] {
      // Length and letter both depend on the thread: thread 2 sends 1002 times "c". A line mixed
      // from two threads would match neither.
      std::string doc(1000 + t, char('a' + t));
      for (int i = 0; i < kCalls; ++i) log(unsigned(t), 0, unsigned(doc.size()), doc.data());
    });
  }
  for (auto& th : threads) th.join();
  std::vector<statuslg::Call> got = statuslg::callsOf(calls(), "LogStatusData");
  ASSERT_EQ(got.size(), size_t(kThreads * kCalls));
  for (const statuslg::Call& call : got) {
    ASSERT_EQ(call.args.size(), 4u);
    // The device argument carries the thread number, from which the expected text is rebuilt.
    int t = std::stoi(call.args[0]);
    EXPECT_EQ(call.args[3], std::string(1000 + t, char('a' + t)));
  }
}

TEST_F(StatuslgTest, NothingIsRecordedWithoutARecordFile) {
  // Unset before opening, so that the "loaded" line has nowhere to go either.
  unsetenv("STATUSLG_RECORD");
  open(STATUSLG_FULL_PATH);
  char byte = 'x';
  EXPECT_EQ(entry<LogStatusData_t>(STATUSLG_LOG_STATUS_DATA)(0, 0, 1, &byte), 0);
  close();
  EXPECT_TRUE(calls().empty());
}

}  // namespace
