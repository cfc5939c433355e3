// Loading a native driver shim: the entry names in their order, and each
// failure as a KTDException with the library closed again.
#include <dlfcn.h>
#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <syslog.h>

#include <mutex>
#include <vector>
#include <jni.h>

#include <string>

#include "jni/server_interface.h"
#include "jvm/machine.h"
#include "testsupport/u16.h"

// The system log of this test program: every syslog call of the module's
// objects (linked into the program) is kept here instead.
namespace {
std::mutex syslogLock;
std::vector<std::string> syslogLines;
}  // namespace

// Defined in the program itself, so calls from the linked module objects resolve here and not to
// the C library. A line is formatted before the lock is taken, is cut at 2047 characters, and is
// kept with its priority in front, for example "3 text" for LOG_ERR.
extern "C" void syslog(int priority, const char* format, ...) {
  char line[2048];
  va_list args;
  va_start(args, format);
  vsnprintf(line, sizeof line, format, args);
  va_end(args);
  std::lock_guard<std::mutex> hold(syslogLock);
  syslogLines.push_back(std::to_string(priority) + " " + line);
}

namespace {

// The lines logged since the last call.
std::vector<std::string> takeSyslog() {
  std::lock_guard<std::mutex> hold(syslogLock);
  std::vector<std::string> lines;
  lines.swap(syslogLines);
  return lines;
}

// Java's own form for a throwable as text, the class name, a colon and the message. Expected
// messages are built on it.
const std::string kKTD = "com.tarvex.qel.vantix.engine.KTDException: ";

class ShimLoaderTest : public ktdimtest::MachineTest {
 protected:
  // Loads `path`; the pending exception's message, "" when none.
  DriverShim* load(const std::string& path, std::string* message) {
    const testsupport::u16string wide = testsupport::u16(path);
    // The handle starts as a non-null address of no meaning, so a null `module_` after a failed
    // load shows that the loader wrote it.
    KEM_ModHandle_t* module = reinterpret_cast<KEM_ModHandle_t*>(this);
    DriverShim* shim = KTServerInterface::loadNativeDriver(env_, wide.c_str(), module);
    module_ = module;
    *message = pending();
    return shim;
  }
  // RTLD_NOLOAD gives a handle when the library is already resident and loads nothing. That handle
  // counts as one more reference, so it is closed again, or the probe itself would keep the
  // library open.
  static bool loaded(const std::string& path) {
    void* h = dlopen(path.c_str(), RTLD_LAZY | RTLD_NOLOAD);
    if (h != nullptr) dlclose(h);
    return h != nullptr;
  }
  KEM_ModHandle_t* module_ = nullptr;
};

TEST_F(ShimLoaderTest, ShimsAreCreatedThroughTheirEntry) {
  for (const char* path : {TESTSHIM_CREATE_PATH, TESTSHIM_UCREATE_PATH}) {
    std::string message;
    DriverShim* shim = load(path, &message);
    ASSERT_NE(shim, nullptr) << path;
    EXPECT_EQ(message, "");
    EXPECT_NE(module_, nullptr);
    EXPECT_TRUE(loaded(path));
    // The shim goes before its library, because the code of its methods lives there and would be
    // unmapped by the unload.
    shim->destroy();
    KTServerInterface::unloadNativeDriver(module_);
  }
  // A null handle has to be accepted and ignored.
  KTServerInterface::unloadNativeDriver(nullptr);
}

TEST_F(ShimLoaderTest, FailuresLeaveAKTDExceptionAndTheLibraryClosed) {
  // Drops lines logged earlier, so that the exact comparison below sees this test's lines alone.
  takeSyslog();
  std::string message;
  EXPECT_EQ(load(TESTSHIM_NULL_PATH, &message), nullptr);
  EXPECT_EQ(message, kKTD + "KTDException in NativeDriver: 0 in CreateDriver().: null return\n");
  EXPECT_EQ(module_, nullptr);
  EXPECT_FALSE(loaded(TESTSHIM_NULL_PATH));

  // The log gets as two lines what the exception joins with a dot: the code and the failing step,
  // then the detail.
  EXPECT_EQ(takeSyslog(), (std::vector<std::string>{std::to_string(LOG_ERR) + " KTDException in NativeDriver: 0 in CreateDriver()\n",
                                                     std::to_string(LOG_ERR) + " Error: : null return\n"}));

  EXPECT_EQ(load(NO_ENTRY_LIBRARY, &message), nullptr);
  const std::string prefix = kKTD + "KTDException in NativeDriver: ";
  const std::string suffix = " in GetProcAddress()._CreateDriver@0 or _CreateDriver or CreateDriver\n";
  // The error number between the two parts is left open, but at least one character must be there.
  // Stopping here also keeps the subtraction below from wrapping when the message is too short.
  ASSERT_GT(message.size(), prefix.size() + suffix.size()) << message;
  EXPECT_EQ(message.substr(0, prefix.size()), prefix);
  EXPECT_EQ(message.substr(message.size() - suffix.size()), suffix);
  EXPECT_EQ(module_, nullptr);
  EXPECT_FALSE(loaded(NO_ENTRY_LIBRARY));
  const auto logged = takeSyslog();
  ASSERT_EQ(logged.size(), 2u);
  // With a start position of 0, rfind can match at the front only, so this tests the beginning of
  // the line without searching the rest.
  EXPECT_EQ(logged[0].rfind(std::to_string(LOG_ERR) + " KTDException in NativeDriver: ", 0), 0u) << logged[0];
  EXPECT_EQ(logged[1], std::to_string(LOG_ERR) + " Error: _CreateDriver@0 or _CreateDriver or CreateDriver\n");

  const std::string missing = scratchFile("libnone.so");
  EXPECT_EQ(load(missing, &message), nullptr);
  EXPECT_EQ(message.substr(0, prefix.size()), prefix);
  EXPECT_NE(message.find(" in LoadLibrary()." + missing + "\n"), std::string::npos) << message;

  EXPECT_EQ(load("", &message), nullptr);  // never the program itself
  // No path follows the dot here, since the detail is the empty name itself.
  EXPECT_EQ(message, kKTD + "KTDException in NativeDriver: " + std::to_string(ENOENT) + " in LoadLibrary().\n");
  EXPECT_EQ(module_, nullptr);

  // Too long for the loader's name conversion. The failure names loadNativeDriver() and not
  // LoadLibrary(), and carries code 0.
  EXPECT_EQ(load(std::string(300, 'x'), &message), nullptr);
  EXPECT_EQ(message, kKTD +
                         "KTDException in NativeDriver: 0 in KTServerInterface::loadNativeDriver().unicode to local "
            "conversion failed\n");
}

}  // namespace
