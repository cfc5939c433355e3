// Module loading through ".la" description files: search order, explicit
// paths, bad descriptions, substring matching, reference counts, symbols and
// the main program's handle.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "kem_test_support.h"
#include "testsupport/temp_dir.h"

using kem_test::KemTest;
using kem_test::mainHandle;
using testsupport::TempDir;

namespace {

// Adds to KemTest a folder for generated modules and a saved copy of LD_LIBRARY_PATH. Tests
// rewrite that variable, and it belongs to the whole process, so each test has to put it back.
class KemModuleTest : public KemTest {
 protected:
  void SetUp() override {
    KemTest::SetUp();
    ASSERT_FALSE(tmp.path().empty());
    const char* old = std::getenv("LD_LIBRARY_PATH");
    hadPath = old != nullptr;
    if (old) oldPath = old;
  }
  void TearDown() override {
    // Setting the variable to an empty string is not the same as leaving it unset, so the two
    // starting states are restored differently.
    if (hadPath) {
      setenv("LD_LIBRARY_PATH", oldPath.c_str(), 1);
    } else {
      unsetenv("LD_LIBRARY_PATH");
    }
    KemTest::TearDown();
  }

  // Writes lib<name>.la describing a copy of the test module named soName.
  std::string addModule(const std::string& name, const std::string& soName) {
    std::filesystem::copy_file(KEM_TESTMOD_PATH, tmp.file(soName),
                               std::filesystem::copy_options::overwrite_existing);
    std::string la = "lib" + name + ".la";
    // The commented dlname line is a decoy. A parser that accepted it would look for
    // not-this-one.so, which no test creates, so a successful load also shows that comment lines
    // are skipped.
    tmp.write(la, "# lib" + name + ".la - a libtool library file\n"
                  "# dlname='not-this-one.so'\n"
                  "dlname='" + soName + "'\n"
                  "library_names='" + soName + "'\n");
    // The full path can be passed straight to KEM_ModLoad. Tests that load by bare name ignore it
    // and point LD_LIBRARY_PATH at the folder instead.
    return tmp.file(la);
  }

  // Looks up the test module's function and calls it, so a result of 42 means code from the module
  // really ran. A failed lookup gives -1, which also lets a test show that a handle is dead.
  static int callAnswer(KEM_ModHandle h) {
    void* sym = reinterpret_cast<void*>(1);
    if (KEM_ModResolveSym(h, "kem_testmod_answer", &sym) != 0) return -1;
    return reinterpret_cast<int (*)()>(sym)();
  }

  TempDir tmp;
  bool hadPath = false;
  std::string oldPath;
};

TEST_F(KemModuleTest, LoadsByExplicitDescriptionPath) {
  std::string la = addModule("kembar", "libkembar.so.0");
  KEM_ModHandle h = nullptr;
  ASSERT_EQ(KEM_ModLoad(la.c_str(), &h), 0);
  EXPECT_EQ(KEM_ModValidateHandle(h), 0);
  EXPECT_EQ(callAnswer(h), 42);
  // Starting from a non-null value shows that a failed lookup clears the output pointer.
  void* sym = reinterpret_cast<void*>(1);
  EXPECT_EQ(KEM_ModResolveSym(h, "no_such_symbol", &sym), KEM_ERR_INVALID_PARAM);
  EXPECT_EQ(sym, nullptr);
  EXPECT_EQ(KEM_ModUnResolveSym(h, "kem_testmod_answer"), 0);

  char path[4096];
  ASSERT_EQ(KEM_ModGetFullPath(h, path, sizeof path), 0);
  EXPECT_EQ(path, la);  // the load name
  // The size must cover the terminator: la.size() bytes is one too few, and la.size() + 1 is an
  // exact fit.
  EXPECT_EQ(KEM_ModGetFullPath(h, path, la.size()), KEM_ERR_NO_MEMORY);
  EXPECT_EQ(KEM_ModGetFullPath(h, path, la.size() + 1), 0);

  // "kembar" is only a part of the load name, yet it finds the module. The lookup takes no
  // reference, since the single unload below is enough to make the handle invalid.
  KEM_ModHandle found = nullptr;
  EXPECT_EQ(KEM_ModGetHandle("kembar", &found), 0);
  EXPECT_EQ(found, h);
  found = h;
  EXPECT_EQ(KEM_ModGetHandle("kemzzz", &found), KEM_ERR_INVALID_HANDLE);
  EXPECT_EQ(found, nullptr);
  EXPECT_EQ(KEM_ModUnload(h), 0);
  EXPECT_EQ(KEM_ModValidateHandle(h), KEM_ERR_INVALID_HANDLE);
}

TEST_F(KemModuleTest, SearchesLibraryPathFoldersInOrder) {
  addModule("kemfoo", "libkemfoo.so.0");
  KEM_ModHandle h = nullptr;
  unsetenv("LD_LIBRARY_PATH");
  EXPECT_EQ(KEM_ModLoad("kemfoo", &h), KEM_ERR_INVALID_MODULE);  // in no folder
  // The list holds a missing folder and an empty entry before the real one. The search has to get
  // past both to find libkemfoo.la in the third.
  std::string list = "/nonexistent-kem-a::" + tmp.path();
  setenv("LD_LIBRARY_PATH", list.c_str(), 1);
  ASSERT_EQ(KEM_ModLoad("kemfoo", &h), 0);
  EXPECT_EQ(callAnswer(h), 42);
  // getenv returns the environment's own text, so a search that split the list in place would
  // leave it cut at the first colon.
  EXPECT_STREQ(std::getenv("LD_LIBRARY_PATH"), list.c_str());  // left as it was
  EXPECT_EQ(KEM_ModUnload(h), 0);
}

TEST_F(KemModuleTest, ReferenceCountsAndSubstringMatching) {
  addModule("kemabc", "libkemabc.so.0");
  addModule("kemab", "libkemab.so.0");
  setenv("LD_LIBRARY_PATH", tmp.path().c_str(), 1);
  KEM_ModHandle first = nullptr, second = nullptr, third = nullptr;
  // The longer name has to be loaded first: "kemabc" contains "kemab", but not the other way
  // round. libkemab.la exists as well, so the third load shows that a match among loaded modules
  // wins over the folder search.
  ASSERT_EQ(KEM_ModLoad("kemabc", &first), 0);
  ASSERT_EQ(KEM_ModLoad("kemabc", &second), 0);
  EXPECT_EQ(second, first);
  // "kemab" is part of the load name "kemabc": the loaded module is counted.
  ASSERT_EQ(KEM_ModLoad("kemab", &third), 0);
  EXPECT_EQ(third, first);

  // Three loads mean three references. Two unloads leave the module usable, the third ends it, and
  // a fourth is refused with an invalid-handle error.
  EXPECT_EQ(KEM_ModUnload(first), 0);
  EXPECT_EQ(KEM_ModUnload(first), 0);
  EXPECT_EQ(KEM_ModValidateHandle(first), 0);
  EXPECT_EQ(callAnswer(first), 42);
  EXPECT_EQ(KEM_ModUnload(first), 0);
  EXPECT_EQ(KEM_ModValidateHandle(first), KEM_ERR_INVALID_HANDLE);
  EXPECT_EQ(KEM_ModUnload(first), KEM_ERR_INVALID_HANDLE);
  EXPECT_EQ(callAnswer(first), -1);
}

TEST_F(KemModuleTest, BadDescriptionsAreRefused) {
  // A working library sits beside the bad descriptions, so rows that name it can fail only because
  // of their description.
  std::filesystem::copy_file(KEM_TESTMOD_PATH, tmp.file("libgood.so.0"));
  tmp.write("junk.so.0", "not a shared object\n");
  mkdir(tmp.file("libdir.la").c_str(), 0700);
  // Two codes separate the stages: KEM_ERR_INVALID_MODULE when no usable description is found,
  // KEM_ERR_INVALID_PARAM when the description is fine but its library cannot be loaded. The "../"
  // row gets the first code, so the slash is refused before any load is tried.
  const struct {
    const char* file;
    const char* content;  // null: no file written
    int rc;
  } rows[] = {
      {"libempty.la", "dlname=''\nlibrary_names='libgood.so.0'\n", KEM_ERR_INVALID_MODULE},
      {"libnoquote.la", "dlname=libgood.so.0\n", KEM_ERR_INVALID_MODULE},
      {"libonequote.la", "dlname='libgood.so.0\n", KEM_ERR_INVALID_MODULE},
      {"libnodl.la", "library_names='libgood.so.0'\n", KEM_ERR_INVALID_MODULE},
      {"libslash.la", "dlname='../libgood.so.0'\n", KEM_ERR_INVALID_MODULE},
      {"libdir.la", nullptr, KEM_ERR_INVALID_MODULE},
      {"libmissing.la", nullptr, KEM_ERR_INVALID_MODULE},
      {"libgood.so.0", nullptr, KEM_ERR_INVALID_MODULE},  // not a ".la" name
      {"libnoso.la", "dlname='libabsent.so.0'\n", KEM_ERR_INVALID_PARAM},
      {"libjunk.la", "dlname='junk.so.0'\n", KEM_ERR_INVALID_PARAM},
      {"libgood.la", "installed=no\ndlname='libgood.so.0'\n", 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.file);
    if (row.content) tmp.write(row.file, row.content);
    // A non-null start makes the null check below meaningful for the failing rows.
    KEM_ModHandle h = reinterpret_cast<KEM_ModHandle>(1);
    testing::internal::CaptureStderr();
    int rc = KEM_ModLoad(tmp.file(row.file).c_str(), &h);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(rc, row.rc);
    // rfind with position 0 can match only at the very start, so this tests for a prefix. The
    // loader's message is expected only for failures of the library itself.
    if (rc == KEM_ERR_INVALID_PARAM) {
      EXPECT_EQ(err.rfind("Loader Failed: ", 0), 0u) << err;
    }
    if (rc == 0) {
      EXPECT_EQ(callAnswer(h), 42);
      EXPECT_EQ(KEM_ModUnload(h), 0);
    } else {
      EXPECT_EQ(h, nullptr);
    }
  }
  KEM_ModHandle h = nullptr;
  EXPECT_EQ(KEM_ModLoad(nullptr, &h), KEM_ERR_INVALID_PARAM);
  EXPECT_EQ(KEM_ModLoad("x", nullptr), KEM_ERR_INVALID_PARAM);
  unsetenv("LD_LIBRARY_PATH");
  EXPECT_EQ(KEM_ModLoad("kem-not-installed-anywhere", &h), KEM_ERR_INVALID_MODULE);
}

// The main program's handle is the process id cast to a pointer. It has a path, but resolving,
// validating and unloading all refuse it, because it does not stand for a loaded module.
TEST_F(KemModuleTest, MainProgramHandle) {
  KEM_ModHandle h = nullptr;
  ASSERT_EQ(KEM_ModGetHandle(nullptr, &h), 0);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(h), static_cast<uintptr_t>(getpid()));
  EXPECT_EQ(h, mainHandle());
  void* sym = nullptr;
  EXPECT_EQ(KEM_ModResolveSym(h, "kem_testmod_answer", &sym), KEM_ERR_INVALID_HANDLE);
  EXPECT_EQ(KEM_ModValidateHandle(h), KEM_ERR_INVALID_HANDLE);
  EXPECT_EQ(KEM_ModUnload(h), KEM_ERR_INVALID_HANDLE);
  char path[64];
  ASSERT_EQ(KEM_ModGetFullPath(h, path, sizeof path), 0);
  EXPECT_STREQ(path, "/usr/lib//qel-modules/");
  EXPECT_EQ(KEM_ModGetFullPath(h, path, 5), KEM_ERR_NO_MEMORY);
  EXPECT_EQ(KEM_ModValidateHandle(nullptr), KEM_ERR_INVALID_HANDLE);
}

// The limit counts characters without the terminator: "abc" passes with 3 and so needs a 4-byte
// buffer, while "abcd" is refused.
TEST(KemModuleName, ValidateName) {
  const struct {
    const char* name;
    size_t max;
    int rc;
  } rows[] = {
      {"abc", 3, 0}, {"abc", 10, 0}, {"abcd", 3, KEM_ERR_NO_MEMORY}, {"", 0, 0}, {"a", 0, KEM_ERR_NO_MEMORY},
  };
  for (const auto& row : rows) {
    char buf[16];
    // With no zero byte in the buffer beforehand, the string comparison succeeds only if the call
    // wrote its own terminator.
    std::memset(buf, 'x', sizeof buf);
    EXPECT_EQ(KEM_ModValidateName(row.name, row.max, buf), row.rc) << row.name;
    if (row.rc == 0) {
      EXPECT_STREQ(buf, row.name);
    }
  }
  char buf[4];
  EXPECT_EQ(KEM_ModValidateName(nullptr, 3, buf), KEM_ERR_INVALID_PARAM);
}

}  // namespace
