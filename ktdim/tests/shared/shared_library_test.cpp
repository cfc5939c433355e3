// libktdim.so loaded the way the server loads a module: by dlopen into a
// host that defines the server's functions (this program exports those of
// the server stand-in) but no code-page routines. Binding everything at load
// time shows that the module's and libvantix's undefined names are all
// provided, libvantix's code-page routines by the module itself.
#include <dlfcn.h>

#include <gtest/gtest.h>

#include <cstring>

#include "testsupport/u16.h"

namespace {

// libzolt.so is found through the library path in a real installation; the
// test loads the stand-in by its path first, so the module's dependency on
// it is met by the library already loaded.
class LoadedModule : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    zolt_ = dlopen(ZOLT_LIBRARY, RTLD_NOW | RTLD_GLOBAL);
    ASSERT_NE(zolt_, nullptr) << dlerror();
    module_ = dlopen(KTDIM_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module_, nullptr) << dlerror();
  }
  // The module stays loaded to the end of the program: libvantix, loaded
  // with it, keeps its encoder registry for the life of the process.
  template <class T>
  static T* symbol(const char* name) {
    return reinterpret_cast<T*>(dlsym(module_, name));
  }
  static void* zolt_;
  static void* module_;
};
void* LoadedModule::zolt_ = nullptr;
void* LoadedModule::module_ = nullptr;

TEST_F(LoadedModule, GlobalsHaveTheirInitialValues) {
  ASSERT_NE(symbol<void*>("KTEModuleHandle"), nullptr);
  EXPECT_EQ(*symbol<void*>("KTEModuleHandle"), nullptr);
  EXPECT_EQ(*symbol<int>("exitIMService"), 0);
  EXPECT_EQ(*symbol<int>("KTIMWorkerRunning"), -1);
  EXPECT_EQ(*symbol<int>("KTIMThreadCount"), 0);
  EXPECT_EQ(*symbol<int32_t>("KTIMContext"), -1);
  EXPECT_EQ(*symbol<uint32_t>("KTDriverSetID"), 0u);
  EXPECT_EQ(*symbol<void*>("KTDriverCritSec"), nullptr);
  EXPECT_EQ(*symbol<void*>("driverList"), nullptr);
  const unsigned short* tree = symbol<unsigned short>("KTTreeName");
  ASSERT_NE(tree, nullptr);
  for (int i = 0; i < 33; ++i) EXPECT_EQ(tree[i], 0) << "unit " << i;
}

TEST_F(LoadedModule, InternalNamesStayInside) {
  for (const char* name : {"KTTrace", "MISCitou", "LogEngineError", "ZRS_Init", "VTXSSOReadSecret",
                           "KTSemaphoreCreate", "SLogIsAvailable"})
    EXPECT_EQ(dlsym(module_, name), nullptr) << name;
}

TEST_F(LoadedModule, CodePageRoutinesWorkOverTheServersConversions) {
  auto wcstombs = symbol<int(char*, const unsigned short*, int)>("px_wcstombs");
  auto mbstowcs = symbol<int(unsigned short*, const char*, int)>("px_mbstowcs");
  auto wcsncpy = symbol<unsigned short*(unsigned short*, const unsigned short*, int)>("px_wcsncpy");
  ASSERT_NE(wcstombs, nullptr);
  ASSERT_NE(mbstowcs, nullptr);
  ASSERT_NE(wcsncpy, nullptr);
  const testsupport::u16string text = testsupport::u16("Hello");
  char bytes[6] = {};
  EXPECT_EQ(wcstombs(bytes, text.c_str(), 5), 5);
  EXPECT_STREQ(bytes, "Hello");
  unsigned short units[6] = {};
  EXPECT_EQ(mbstowcs(units, "Hello", 5), 5);
  EXPECT_EQ(testsupport::utf8(units), "Hello");
  unsigned short copy[5] = {9, 9, 9, 9, 9};
  EXPECT_EQ(wcsncpy(copy, text.c_str(), 2), copy + 2);
  EXPECT_EQ(copy[1], 'e');
  EXPECT_EQ(copy[2], 9);
}

}  // namespace
