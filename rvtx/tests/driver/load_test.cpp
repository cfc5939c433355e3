// Loading the shim library through its entry names, the load failures, and
// GetParam as loaded libraries find it.
#include <dlfcn.h>
#include <string.h>

#include <string>

#include "driver_test_support.h"

namespace drivertest {
namespace {

// Each row's shim records the calls made to it, so the name that the loader picked is read back
// from the record rather than asked of the Driver.
TEST(DriverLoad, TakesTheFirstEntryNameTheLibraryExports) {
  const struct {
    ShimControl* shim;
    const char* entry;
  } rows[] = {
      {&createShim(), "CreateDriver"},
      {&ucreateShim(), "_CreateDriver"},  // also exports CreateDriver
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.shim->path);
    ASSERT_TRUE(r.shim->ok());
    // The record is compared as a whole below, so it must start empty.
    r.shim->reset();
    {
      // The engine is declared first and so outlives the Driver that uses its connection; the end
      // of this block destroys the Driver before the counts are checked.
      Engine engine;
      Driver driver(r.shim->path.c_str(), engine.conn, tracer());
      EXPECT_EQ(1, r.shim->liveShims());
    }
    EXPECT_EQ(0, r.shim->liveShims());
    // An exact match also rules out a second entry call: the second row must read "1
    // _CreateDriver", then "1 DriverShim::destroy", although CreateDriver is exported too.
    EXPECT_EQ(std::string("1 ") + r.entry + "\n1 DriverShim::destroy\n", r.shim->record());
  }
}

TEST(DriverLoad, FailuresNameTheStepAndCloseTheLibrary) {
  const std::string names = "\n_CreateDriver@0 or _CreateDriver or CreateDriver";
  const struct {
    const char* path;
    const char* script;     // for the create variant
    std::string contains;   // part of the text
    std::string endsWith;
  } rows[] = {
      {TESTSHIM_NULL_PATH, nullptr, "CreateDriver()", "CreateDriver()\n: null return"},
      {TESTSHIM_CREATE_PATH, "entry fail", "CreateDriver()", "CreateDriver()\n: null return"},
      {"/nonexistent/libnoshim.so", nullptr, "LoadLibrary()", "\n/nonexistent/libnoshim.so"},
      {"libm.so.6", nullptr, "GetProcAddress()", names},
      {"", nullptr, "Error loading driver: LoadLibrary(): 22", "LoadLibrary(): 22"},
      {nullptr, nullptr, "Error loading driver: LoadLibrary(): 22", "LoadLibrary(): 22"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.path ? r.path : "(null)");
    createShim().reset();
    if (r.script) {
      ASSERT_EQ(0, createShim().configure(r.script));
    }
    // A non-null start value, so that the null check after the call proves that loadDriver itself
    // cleared the handle.
    void* handle = reinterpret_cast<void*>(1);
    try {
      Driver::loadDriver(r.path, handle);
      ADD_FAILURE() << "loaded";
    } catch (runtime_error_code& e) {
      std::string text = e.what();
      EXPECT_NE(std::string::npos, text.find(r.contains)) << text;
      // Stops the test before the subtraction below could wrap around on a text shorter than the
      // expected ending.
      ASSERT_GE(text.size(), r.endsWith.size());
      EXPECT_EQ(r.endsWith, text.substr(text.size() - r.endsWith.size())) << text;
    }
    EXPECT_EQ(nullptr, handle);
    // The Driver reports the same failure to the loader core.
    Engine engine;
    EXPECT_THROW(Driver(r.path, engine.conn, tracer()), runtime_error_code);
  }
  createShim().reset();
  EXPECT_EQ(0, createShim().liveShims());
}

TEST(GetParam, IsExportedAndAnswersUsrForEveryName) {
  typedef int (*GET_PARAM)(const char*, char*);
  GET_PARAM fn = reinterpret_cast<GET_PARAM>(dlsym(RTLD_DEFAULT, "GetParam"));
  ASSERT_NE(nullptr, fn);
  for (const char* name : {"InstallDir", "", static_cast<const char*>(nullptr)}) {
    char buffer[16];
    // "/usr/" fills indexes 0 to 4 and its terminator index 5, so index 6 must still hold this
    // filler.
    memset(buffer, 'x', sizeof buffer);
    EXPECT_EQ(1, fn(name, buffer));
    EXPECT_STREQ("/usr/", buffer);
    EXPECT_EQ('x', buffer[6]);  // the terminator and nothing beyond it
  }
  // Without a buffer the answer is 0 instead of 1, even for a name that is otherwise answered.
  EXPECT_EQ(0, fn("InstallDir", nullptr));
}

}  // namespace
}  // namespace drivertest
