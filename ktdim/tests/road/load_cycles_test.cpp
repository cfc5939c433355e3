// libktdim.so loaded, started, stopped and unloaded again and again in one
// server process, as the server's module manager does: each cycle the module
// serves (its worker finds the tree and opens the command channel),
// module_exit returns 0 once its worker has torn down, and the unload takes
// the library out of the process, so the next load starts from fresh
// globals. Under the sanitizers the loader keeps the library mapped after
// its unload; the cycles must then serve as well on the globals the last
// cycle left.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "dirapi/modules.h"
#include "dirserver/dirserver.h"
#include "testsupport/temp_dir.h"

namespace {

using ModuleInit = int (*)(KEM_ModHandle);
using ModuleExit = int (*)();

bool traced(const std::string& text) {
  for (const dirserver::TraceRecord& r : dirserver::traces())
    if (r.text.find(text) != std::string::npos) return true;
  return false;
}

bool eventually(const std::string& text) {
  for (int i = 0; i < 1500 && !traced(text); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return traced(text);
}

TEST(ModuleLoadCycles, TenCyclesInOneProcessEachServeAndUnloadCleanly) {
  testsupport::TempDir data("ktdim-cycles");
  ASSERT_FALSE(data.path().empty());
  dirserver::Options options;
  options.dataFolder = data.path();
  std::string why;
  ASSERT_EQ(dirserver::start(options, &why), 0) << why;
  for (int cycle = 1; cycle <= 10; ++cycle) {
    SCOPED_TRACE("cycle " + std::to_string(cycle));
    dirserver::clearTraces();
    KEM_ModHandle handle = nullptr;
    void* init = nullptr;
    void* exitFn = nullptr;
    ASSERT_EQ(LMLoadModule(nullptr, 0, KTDIM_LIBRARY, 0, &handle), 0);
    ASSERT_EQ(LMResolveName(handle, "module_init", &init), 0);
    ASSERT_EQ(LMResolveName(handle, "module_exit", &exitFn), 0);
    ASSERT_EQ(reinterpret_cast<ModuleInit>(init)(handle), 0);
    EXPECT_TRUE(eventually("Vantix Init: Vantix Drivers initialized."));
    EXPECT_EQ(reinterpret_cast<ModuleExit>(exitFn)(), 0);
    EXPECT_TRUE(traced("Vantix Driver Multiplexer shutting down."));
    dirserver::waitForWork();
    LMUnloadModuleByHandle(nullptr, 0, handle);
#ifndef KTDIM_UNLOAD_MAY_KEEP_MAPPED
    void* still = dlopen(KTDIM_LIBRARY, RTLD_NOW | RTLD_NOLOAD);
    EXPECT_EQ(still, nullptr) << "the library stayed mapped after its unload";
    if (still != nullptr) dlclose(still);
#endif
  }
  dirserver::stop();
}

}  // namespace
