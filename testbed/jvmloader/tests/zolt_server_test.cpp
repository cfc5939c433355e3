// The loader used the way the engine module uses it inside the directory
// server: the process defines jvmgate and creates it as "ZOLT Mutex" before
// anything else, registers the eight system jars by name (found in
// ZOLT_JAR_DIR) before any machine is asked for, gets the machine with its
// exit hook, attaches its own threads, and at module exit gives the machine
// back and destroys the mutex. Cases that need a process without a machine
// run in a child process through a death test.
#include "zolt/zolt.h"

#include <stdlib.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "jvm_test_support.h"
#include "platform/kem.h"

// Defined by the server process, created by the module.
KEM_MutexHandle jvmgate = nullptr;

namespace {

using jvmtest::Attached;
using jvmtest::takeException;

// The module's system jars, in the order it registers them.
const char* const kSystemJars[] = {
    "setkit.jar",      "prsq.jar",        "lumxf.jar",       "vantix.jar",
    "zekl1.2_dom.jar", "zekl1.2_exp.jar", "zekl1.1_dom.jar", "zekl1.1_exp.jar",
};
// Each jar of the build holds this resource.
constexpr const char* kMarker = "zolt-contract/marker.txt";

void moduleExitHook(int code) {
  std::fprintf(stderr, "module exit hook: %d\n", code);
  std::fflush(stderr);
}

// module_init's part: the mutex, then the jars. module_exit's part at the
// end: the release, then the mutex.
class ServerEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    setenv("ZOLT_JVM_OPTIONS", "-Xcheck:jni", 0);
    setenv("ZOLT_JAR_DIR", ZOLT_SYSTEM_JAR_DIR, 1);
    unsetenv("ZOLT_CLASSPATH");
    ASSERT_EQ(KEM_Startup(reinterpret_cast<KEM_ModHandle>(static_cast<intptr_t>(getpid())), nullptr), 0);
    ASSERT_EQ(KEM_MutexCreate(ZOLT_MUTEX_NAME, &jvmgate), 0);
    ASSERT_NE(jvmgate, nullptr);
    KEM_MutexHandle named = nullptr;  // the loader may find it by its name
    ASSERT_EQ(KEM_MutexOpen(ZOLT_MUTEX_NAME, &named), 0);
    ASSERT_EQ(named, jvmgate);
    for (const char* jar : kSystemJars) {
      EXPECT_EQ(ZOLT_RegisterSystemJar(jar), ZOLT_OK) << jar;
    }
  }
  void TearDown() override {
    claim_.release();
    EXPECT_EQ(KEM_MutexDestroy(&jvmgate), 0);
    EXPECT_EQ(jvmgate, nullptr);
    KEM_Cleanup(nullptr);
  }

  // The module's machine, asked for once (no debug port: debug 0).
  static JavaVM* vm() { return claim_.get(); }

 private:
  static jvmtest::MachineClaim claim_;
};
jvmtest::MachineClaim ServerEnvironment::claim_(moduleExitHook);

[[maybe_unused]] const auto* const registered = ::testing::AddGlobalTestEnvironment(new ServerEnvironment);

// System.getProperty(name); "<error>" when anything fails.
std::string property(JNIEnv* env, const char* name) {
  std::string result = "<error>";
  jclass system = env->FindClass("java/lang/System");
  if (takeException(env) || system == nullptr) return result;
  jmethodID get = env->GetStaticMethodID(system, "getProperty", "(Ljava/lang/String;)Ljava/lang/String;");
  jstring key = takeException(env) ? nullptr : env->NewStringUTF(name);
  if (!takeException(env) && get != nullptr && key != nullptr) {
    auto value = static_cast<jstring>(env->CallStaticObjectMethod(system, get, key));
    if (!takeException(env)) result = jvmtest::text(env, value);
    if (value != nullptr) env->DeleteLocalRef(value);
  }
  if (key != nullptr) env->DeleteLocalRef(key);
  env->DeleteLocalRef(system);
  return result;
}

// The addresses of every copy of a resource on the system class path, in
// class path order; {"<error>"} when anything fails.
std::vector<std::string> resources(JNIEnv* env, const char* name) {
  const std::vector<std::string> failed{"<error>"};
  jclass loader = env->FindClass("java/lang/ClassLoader");
  if (takeException(env) || loader == nullptr) return failed;
  jclass enumeration = env->FindClass("java/util/Enumeration");
  if (takeException(env) || enumeration == nullptr) {
    env->DeleteLocalRef(loader);
    return failed;
  }
  std::vector<std::string> found;
  bool ok = false;
  jmethodID all = env->GetStaticMethodID(loader, "getSystemResources", "(Ljava/lang/String;)Ljava/util/Enumeration;");
  jmethodID hasMore = takeException(env) ? nullptr : env->GetMethodID(enumeration, "hasMoreElements", "()Z");
  jmethodID next = takeException(env) ? nullptr : env->GetMethodID(enumeration, "nextElement", "()Ljava/lang/Object;");
  jclass object = takeException(env) ? nullptr : env->FindClass("java/lang/Object");
  jmethodID toString = (takeException(env) || object == nullptr)
                           ? nullptr
                           : env->GetMethodID(object, "toString", "()Ljava/lang/String;");
  jstring jname = takeException(env) ? nullptr : env->NewStringUTF(name);
  if (!takeException(env) && all && hasMore && next && toString && jname) {
    jobject urls = env->CallStaticObjectMethod(loader, all, jname);
    ok = !takeException(env) && urls != nullptr;
    while (ok) {
      jboolean more = env->CallBooleanMethod(urls, hasMore);
      if (takeException(env)) ok = false;
      if (!ok || !more) break;
      jobject url = env->CallObjectMethod(urls, next);
      ok = !takeException(env) && url != nullptr;
      if (ok) {
        auto address = static_cast<jstring>(env->CallObjectMethod(url, toString));
        ok = !takeException(env);
        if (ok) found.push_back(jvmtest::text(env, address));
        if (address != nullptr) env->DeleteLocalRef(address);
      }
      if (url != nullptr) env->DeleteLocalRef(url);
    }
    if (urls != nullptr) env->DeleteLocalRef(urls);
  }
  if (jname != nullptr) env->DeleteLocalRef(jname);
  if (object != nullptr) env->DeleteLocalRef(object);
  env->DeleteLocalRef(enumeration);
  env->DeleteLocalRef(loader);
  return ok ? found : failed;
}

// Ends the machine, and the process, through System.exit(code); returns
// only when the call failed.
void systemExit(JNIEnv* env, int code) {
  jclass system = env->FindClass("java/lang/System");
  if (takeException(env) || system == nullptr) return;
  jmethodID exit = env->GetStaticMethodID(system, "exit", "(I)V");
  if (!takeException(env) && exit != nullptr) {
    env->CallStaticVoidMethod(system, exit, static_cast<jint>(code));
    takeException(env);
  }
  env->DeleteLocalRef(system);
}

// --- on the module's machine, in this process -------------------------------

// A server thread (not the one that asked for the machine) attaches itself,
// as the module's workers do, and finds the system jars in their order.
TEST(ZoltServer, SystemJarsAreOnTheClassPathInOrder) {
  JavaVM* vm = ServerEnvironment::vm();
  ASSERT_NE(vm, nullptr);
  std::string classPath;
  std::vector<std::string> markers;
  std::thread worker([&] {
    Attached attached(vm);
    if (attached.env() == nullptr) return;
    classPath = property(attached.env(), "java.class.path");
    markers = resources(attached.env(), kMarker);
  });
  worker.join();

  std::string expectedPath;
  std::vector<std::string> expectedMarkers;
  for (const char* jar : kSystemJars) {
    std::string file = std::string(ZOLT_SYSTEM_JAR_DIR) + "/" + jar;
    expectedPath += (expectedPath.empty() ? "" : ":") + file;
    expectedMarkers.push_back("jar:file:" + file + "!/" + kMarker);
  }
  EXPECT_EQ(classPath, expectedPath);
  EXPECT_EQ(markers, expectedMarkers);
}

// Later requests (another driver start) get the same machine; each claim
// with the hook is given back once.
TEST(ZoltServer, LaterRequestsGetTheSameMachine) {
  JavaVM* vm = ServerEnvironment::vm();
  ASSERT_NE(vm, nullptr);
  JavaVM* again = nullptr;
  ASSERT_EQ(ZOLT_GetJVM(&again, moduleExitHook, 0, 0), ZOLT_OK);
  EXPECT_EQ(again, vm);
  EXPECT_EQ(ZOLT_ReleaseJVM(moduleExitHook), ZOLT_OK);
  // A registration after the machine exists changes nothing for the module:
  // its own names are known.
  EXPECT_EQ(ZOLT_RegisterSystemJar(kSystemJars[0]), ZOLT_OK);
}

// --- in a child process: a process that has no machine yet ------------------

// The codes the module maps: -1 the machine could not be loaded, -2 it
// could not be initialised. After a failure the module keeps no machine.
TEST(ZoltServerDeathTest, FailuresGiveTheirCodes) {
  struct Row {
    const char* what;
    const char* name;
    const char* value;
    const char* expected;
  } rows[] = {
      {"no machine library", "ZOLT_JVM_LIBRARY", "/nonexistent/libjvm.so", "rc=-1 vm=null"},
      {"not a machine library", "ZOLT_JVM_LIBRARY", "libm.so.6", "rc=-1 vm=null"},
      {"machine refuses its options", "ZOLT_JVM_OPTIONS", "-Xcheck:jni -Xzolt-no-such-option", "rc=-2 vm=null"},
  };
  for (const Row& row : rows) {
    EXPECT_EXIT(
        {
          setenv(row.name, row.value, 1);
          JavaVM* vm = reinterpret_cast<JavaVM*>(&jvmgate);  // must come back null
          int rc = ZOLT_GetJVM(&vm, moduleExitHook, 0, 0);
          std::fprintf(stderr, "rc=%d vm=%s\n", rc, vm ? "set" : "null");
          std::fflush(stderr);
          _exit(0);
        },
        ::testing::ExitedWithCode(0), row.expected)
        << row.what;
  }
}

// When the machine ends on its own the module's hook hears the code, unless
// the module gave the machine back first.
TEST(ZoltServerDeathTest, MachineExitReachesTheModulesHook) {
  using ::testing::HasSubstr;
  using ::testing::Not;
  struct Row {
    bool releaseFirst;
    int code;
    ::testing::Matcher<const std::string&> expected;
  } rows[] = {
      {false, 7, HasSubstr("module exit hook: 7")},
      {true, 3, Not(HasSubstr("module exit hook"))},
  };
  for (const Row& row : rows) {
    EXPECT_EXIT(
        {
          JavaVM* vm = nullptr;
          if (ZOLT_GetJVM(&vm, moduleExitHook, 0, 0) != ZOLT_OK) _exit(10);
          if (row.releaseFirst && ZOLT_ReleaseJVM(moduleExitHook) != ZOLT_OK) _exit(11);
          Attached attached(vm);
          if (attached.env() == nullptr) _exit(12);
          systemExit(attached.env(), row.code);
          _exit(13);
        },
        ::testing::ExitedWithCode(row.code), row.expected)
        << "release first: " << row.releaseFirst;
  }
}

}  // namespace
