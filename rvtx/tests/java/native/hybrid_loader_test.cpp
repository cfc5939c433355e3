// The Java hosting loader without a machine: jvmgate, the start-up failures
// of the machine loader, the password checks, and the functions exported for
// the Java side.
#include "rvtx/hybrid_loader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "java/java_test_support.h"
#include "rvtx/status_log.h"
#include "rvtx/trace_output.h"
#include "zolt/zolt.h"

using java_test::TempDir;
using java_test::readFile;

namespace {

// The stand-in machine loader: records its arguments and fails with a code.
struct ProviderCall {
  int calls = 0;
  // What fakeProvider returns, set by a test before it calls start().
  int code = 0;
  bool handOutMachine = false;
  void (*hook)(int) = nullptr;
  // Neither 0 nor 1, the two values that the tests expect from the loader, so a call that never
  // came cannot pass for one.
  int debug = -1;
  int debugPort = -1;
};
// Global because the provider is installed as a plain function pointer and has no other place to
// keep state.
ProviderCall provider;
int fakeMachine;  // never used as a machine: the cases below all fail before

// Writes the machine pointer on every call, whatever the code, so a test can combine ZOLT_OK with
// a null machine.
int fakeProvider(JavaVM** vm, void (*hook)(int), int debug, int debugPort) {
  ++provider.calls;
  provider.hook = hook;
  provider.debug = debug;
  provider.debugPort = debugPort;
  *vm = provider.handOutMachine ? reinterpret_cast<JavaVM*>(&fakeMachine) : nullptr;
  return provider.code;
}

class HybridLoaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir.path().empty());
    StatusLog::setLogFolder(dir.path().c_str());
    // The record is shared by the whole program; clearing it here keeps the calls of one test out
    // of the counts of the next.
    provider = ProviderCall();
    Win32HybridLoader::setJvmProvider(&fakeProvider);
  }
  void TearDown() override {
    // Some tests leave their loader set. Clearing it here gives the next test the null loader that
    // ExportsWithoutALoaderFailSoftly asserts at its start.
    setLoader(nullptr);
    Win32HybridLoader::setJvmProvider(nullptr);
    StatusLog::setLogFolder(nullptr);
  }
  // Reads the log in this test's own folder, so a record from another test cannot satisfy a
  // search.
  std::string log() const { return readFile(dir.file("VANTIX.LOG")); }

  TempDir dir;
};

TEST_F(HybridLoaderTest, JvmgateLivesWithTheLoader) {
  ASSERT_EQ(jvmgate, nullptr);
  {
    Win32HybridLoader loader("port=8090", 8000, 0, nullptr, "x.Y", 0);
    ASSERT_NE(jvmgate, nullptr);
    KEM_MutexHandle named = nullptr;
    // Opening the gate by its name must yield the very handle that the global holds, which shows
    // that both ways lead to one mutex.
    EXPECT_EQ(KEM_MutexOpen(ZOLT_MUTEX_NAME, &named), 0);
    EXPECT_EQ(named, jvmgate);
    EXPECT_EQ(std::string(loader.getModuleName()), "x.Y");
  }
  EXPECT_EQ(jvmgate, nullptr);
  // A null class name is refused like a null module name, and leaves no gate.
  EXPECT_THROW(Win32HybridLoader("port=8090", 8000, 0, nullptr, nullptr, 0), runtime_error_code);
  // A constructor that throws never runs its own class's destructor, so the gate has to be gone
  // without that destructor's help.
  EXPECT_EQ(jvmgate, nullptr);
}

// Each row drives start() into one result of the machine loader and checks both the text thrown
// and the arguments that the provider received.
TEST_F(HybridLoaderTest, MachineLoaderFailuresHaveTheirTexts) {
  struct Row {
    int code;
    bool machine;
    int debugPort;
    const char* text;
  } rows[] = {
      {ZOLT_ERR_LOAD, false, 0, "Unable to load JVM"},
      {ZOLT_ERR_INIT, false, 5005, "Error initializing JVM"},
      {ZOLT_ERR_FAILED, false, 0, "Error loading JVM"},
      {ZOLT_ERR_ARGUMENT, false, 0, "Error loading JVM"},
      {7, false, 0, "Error loading JVM"},
      {ZOLT_OK, false, 0, "Error loading JVM"},  // success without a machine
  };
  for (const Row& row : rows) {
    // A new record for each row, so that the call count below is 1 for every row and not a running
    // total.
    provider = ProviderCall();
    provider.code = row.code;
    provider.handOutMachine = row.machine;
    Win32HybridLoader loader("port=8090", 8000, 0, nullptr, "x.Y", row.debugPort);
    std::string error;
    try {
      loader.start();
    } catch (runtime_error_code& e) {
      error = e.what();
    }
    EXPECT_EQ(error, row.text) << row.code;
    EXPECT_EQ(provider.calls, 1);
    // The loader hands over the same exported function that other tests here call directly to play
    // the machine's exit.
    EXPECT_EQ(provider.hook, &jvmExitHook);
    // The debug flag follows from the port: 5005 gives flag 1 with port 5005, and 0 gives flag 0
    // with port 0.
    EXPECT_EQ(provider.debug, row.debugPort != 0 ? 1 : 0);
    EXPECT_EQ(provider.debugPort, row.debugPort);
    // A failed start leaves no machine behind, including the row where the provider reported
    // success.
    EXPECT_EQ(loader.getJvm(), nullptr);
  }
}

// A null array and a null entry on either side count as missing, while an empty loader password is
// present but invalid.
TEST_F(HybridLoaderTest, PasswordsAreCheckedBeforeTheMachineLoads) {
  struct Row {
    const char* loaderPassword;
    const char* driverPassword;
    bool nullArray;
    const char* text;
  } rows[] = {
      {nullptr, nullptr, true, "Missing one or both passwords"},
      {"one", nullptr, false, "Missing one or both passwords"},
      {nullptr, "two", false, "Missing one or both passwords"},
      {"", "two", false, "Invalid password"},
  };
  for (const Row& row : rows) {
    Win32HybridLoader loader("port=8090", 8000, 0, nullptr, "bogus", 0);
    const char* passwords[2] = {row.loaderPassword, row.driverPassword};
    std::string error;
    try {
      loader.setPasswords(row.nullArray ? nullptr : passwords);
    } catch (runtime_error_code& e) {
      error = e.what();
    }
    EXPECT_EQ(error, row.text);
  }
  // The record is reset in SetUp and not in the loop, so this one check covers all the rows.
  EXPECT_EQ(provider.calls, 0);
}

TEST_F(HybridLoaderTest, ExportsWithoutALoaderFailSoftly) {
  ASSERT_EQ(getLoader(), nullptr);
  EXPECT_FALSE(isInitialized());
  const unsigned char data[3] = {1, 2, 3};
  EXPECT_EQ(putJavaLoaderPasswordData(data, 3), -1);
  EXPECT_EQ(putJavaDriverObjectPasswordData(data, 3), -1);
  // A start value other than 0 shows that the export sets the length itself when it has no data to
  // return.
  int length = 99;
  EXPECT_EQ(getJavaLoaderPasswordData(length), nullptr);
  EXPECT_EQ(length, 0);
  length = 99;
  EXPECT_EQ(getJavaDriverObjectPasswordData(length), nullptr);
  EXPECT_EQ(length, 0);
  // These calls return nothing to check; the test passes them by getting through with no loader
  // set and null arguments.
  forceQuit();
  commandLoop(nullptr, nullptr);
  traceString(nullptr, true);
  freeJavaPasswordData(nullptr, 5);
  // Logging the exit code does not depend on a loader: the record must appear although there is
  // none to unload.
  jvmExitHook(3);
  EXPECT_NE(log().find("JVM exited unexpectedly (exit code=3)"), std::string::npos) << log();
}

// What the Java side stores through the exports is what the native writer
// would store: the bytes go to the same files unchanged, and read back.
TEST_F(HybridLoaderTest, PasswordDataPassesThroughTheLoader) {
  TempDir nativeDir, javaDir;
  // Both loaders use port 8123 because the file names are built from it, which lets the two
  // folders be compared name by name.
  Win32RemoteLoader native("port=8090", 8123, 0, nullptr, "bogus");
  native.setPasswordFolder(nativeDir.path().c_str());
  const char* passwords[2] = {"plumbo47", "quinta38"};
  native.setPasswords(passwords);
  int loaderLength = 0, driverLength = 0;
  // The caller owns this buffer and the next one, and releases them with delete[] once their bytes
  // have gone through the exports.
  unsigned char* loaderData = native.getLoaderPasswordData(loaderLength);
  unsigned char* driverData = native.getDriverObjectPasswordData(driverLength);
  ASSERT_EQ(loaderLength, 20);
  ASSERT_EQ(driverLength, 128);

  Win32HybridLoader hybrid("port=8090", 8123, 0, nullptr, "x.Y", 0);
  hybrid.setPasswordFolder(javaDir.path().c_str());
  // The exports take no loader argument and work on the one set here, so this must come before the
  // first put.
  setLoader(&hybrid);
  EXPECT_TRUE(isInitialized());
  EXPECT_EQ(putJavaLoaderPasswordData(loaderData, loaderLength), 0);
  EXPECT_EQ(putJavaDriverObjectPasswordData(driverData, driverLength), 0);
  delete[] loaderData;
  delete[] driverData;
  for (const char* name : {"lpwd8123", "dpwd8123"}) {
    EXPECT_EQ(readFile(javaDir.file(name)), readFile(nativeDir.file(name))) << name;
  }
  int length = 0;
  unsigned char* back = getJavaDriverObjectPasswordData(length);
  ASSERT_NE(back, nullptr);
  // Built with an explicit length because the data is binary and could contain a zero byte that
  // would end a C string early.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(back), static_cast<size_t>(length)),
            readFile(nativeDir.file("dpwd8123")));
  // Data from the get exports goes back through this function together with its length, unlike the
  // buffers taken from the native loader above.
  freeJavaPasswordData(back, length);
  // The hybrid loader was never given this password, only the stored bytes, so accepting it shows
  // that those bytes are usable and not merely equal.
  EXPECT_TRUE(hybrid.checkLoaderPassword("plumbo47"));

  // Bad arguments store nothing.
  const std::string before = readFile(javaDir.file("lpwd8123"));
  // Null data comes with a plausible length, and the bad lengths come with a valid pointer, so
  // each argument is checked by itself.
  EXPECT_EQ(putJavaLoaderPasswordData(nullptr, 20), -1);
  const unsigned char one = 1;
  EXPECT_EQ(putJavaLoaderPasswordData(&one, 0), -1);
  EXPECT_EQ(putJavaLoaderPasswordData(&one, -4), -1);
  EXPECT_EQ(readFile(javaDir.file("lpwd8123")), before);
}

// Both ways out must set the loader's quit state, whether or not it runs as a service. The actions
// capture nothing and so convert to plain function pointers.
TEST_F(HybridLoaderTest, ForceQuitAndTheExitHookUnload) {
  struct Row {
    const char* what;
    bool asService;
    void (*action)();
    bool logsExit;
  } rows[] = {
      {"forceQuit", false, [] { forceQuit(); }, false},
      {"forceQuit as a service", true, [] { forceQuit(); }, false},
      {"exit hook", false, [] { jvmExitHook(1); }, true},
      {"exit hook as a service", true, [] { jvmExitHook(1); }, true},
  };
  for (const Row& row : rows) {
    // A new loader for each row, since checkQuit() has to start out false for the change to mean
    // anything.
    Win32HybridLoader loader("port=8090", 8000, 0, nullptr, "x.Y", 0);
    loader.setAsService(row.asService);
    setLoader(&loader);
    EXPECT_FALSE(loader.checkQuit()) << row.what;
    row.action();
    EXPECT_TRUE(loader.checkQuit()) << row.what;
    EXPECT_EQ(loader.getJvm(), nullptr);
    // Cleared while the loader still exists, because it is destroyed at the end of this pass.
    setLoader(nullptr);
  }
  EXPECT_NE(log().find("JVM exited unexpectedly (exit code=1)"), std::string::npos) << log();
}

TEST_F(HybridLoaderTest, TraceAndLogRecordsFromJava) {
  const std::string traceFile = dir.file("trace.txt");
  TraceOutput::initialize(3, traceFile.c_str());
  traceString("hello from the Java loader", false);
  // The flag marks the text as an error, which puts "Error: " before it in the trace; the call
  // above passes false and expects the bare text.
  traceString("the Java loader failed", true);
  traceString(nullptr, false);
  // Tracing is ended before the file is read back, so that the check sees finished output.
  TraceOutput::cleanup();
  const std::string trace = readFile(traceFile);
  EXPECT_NE(trace.find("hello from the Java loader"), std::string::npos) << trace;
  EXPECT_NE(trace.find("Error: the Java loader failed"), std::string::npos) << trace;

  writeToLog("cn=driver", "Publisher", "cn=object", 1, "record from Java");
  writeToLog(nullptr, nullptr, nullptr, 0, nullptr);  // written as empty fields
  // Read after the call with null fields, so the first record must also have survived that one.
  const std::string records = log();
  EXPECT_NE(records.find("record from Java"), std::string::npos) << records;
  EXPECT_NE(records.find("cn=driver"), std::string::npos) << records;
}

}  // namespace
