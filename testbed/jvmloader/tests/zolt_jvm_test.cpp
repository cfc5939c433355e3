// The loader against a real machine. One machine per process: the
// environment below registers the jars and creates the shared machine on
// first use; cases that need a process without a machine (failed loads, the
// exit hook, the debug agent, the host's own machine) run in a child process
// through a death test and report on standard error.

#include "zolt/zolt.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "jvm_test_support.h"
#include "platform/kem.h"
#include "platform/plat_ucsfunc.h"
#include "testsupport/jni_thread.h"
#include "testsupport/ports.h"

// The host's loader mutex, as rvtx and libktdim define it.
KEM_MutexHandle jvmgate = nullptr;

namespace {

constexpr const char* kJarDir = "/zolt-test-jars";
constexpr const char* kProbeClass = "com/tarvex/testbed/ZoltProbe";

void environmentHook(int) {}
void sharingHook(int) {}

// Registers the jars and creates the shared machine when a test first asks.
class ZoltEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    setenv("ZOLT_JVM_OPTIONS", "-Xcheck:jni", 0);  // a caller's own options win
    setenv("ZOLT_JAR_DIR", kJarDir, 1);
    unsetenv("ZOLT_CLASSPATH");
    ASSERT_EQ(KEM_Startup(reinterpret_cast<KEM_ModHandle>(static_cast<intptr_t>(getpid())), nullptr), 0);
    ASSERT_EQ(KEM_MutexCreate(ZOLT_MUTEX_NAME, &jvmgate), 0);
    // The probe twice (kept once) and a bare name found in ZOLT_JAR_DIR.
    for (const char* jar : {ZOLT_PROBE_JAR, "absent.jar", ZOLT_PROBE_JAR}) {
      ASSERT_EQ(ZOLT_RegisterSystemJar(jar), ZOLT_OK) << jar;
    }
  }
  void TearDown() override {
    claim_.release();
    KEM_MutexDestroy(&jvmgate);
    KEM_Cleanup(nullptr);
  }

  static JavaVM* vm() { return claim_.get(); }

 private:
  static jvmtest::MachineClaim claim_;
};
jvmtest::MachineClaim ZoltEnvironment::claim_(environmentHook);

[[maybe_unused]] const auto* const registered = ::testing::AddGlobalTestEnvironment(new ZoltEnvironment);

using jvmtest::Attached;
using jvmtest::takeException;

// Calls a static String method of the probe with no argument or one string;
// "<error>" when anything fails on the way.
std::string callProbe(JNIEnv* env, const char* method, const char* arg) {
  std::string result = "<error>";
  jclass cls = env->FindClass(kProbeClass);
  if (takeException(env) || cls == nullptr) return result;
  jmethodID id = env->GetStaticMethodID(cls, method, arg ? "(Ljava/lang/String;)Ljava/lang/String;"
                                                         : "()Ljava/lang/String;");
  if (!takeException(env) && id != nullptr) {
    jstring jarg = nullptr;
    bool ok = true;
    if (arg != nullptr) {
      jarg = env->NewStringUTF(arg);
      ok = !takeException(env) && jarg != nullptr;
    }
    if (ok) {
      auto text = static_cast<jstring>(arg ? env->CallStaticObjectMethod(cls, id, jarg)
                                           : env->CallStaticObjectMethod(cls, id));
      if (!takeException(env) && text != nullptr) result = jvmtest::text(env, text);
      if (text != nullptr) env->DeleteLocalRef(text);
    }
    if (jarg != nullptr) env->DeleteLocalRef(jarg);
  }
  env->DeleteLocalRef(cls);
  return result;
}

// Calls ZoltProbe.exit(code); returns only when the call failed.
void callProbeExit(JNIEnv* env, int code) {
  jclass cls = env->FindClass(kProbeClass);
  if (takeException(env) || cls == nullptr) return;
  jmethodID id = env->GetStaticMethodID(cls, "exit", "(I)V");
  if (!takeException(env) && id != nullptr) {
    env->CallStaticVoidMethod(cls, id, static_cast<jint>(code));
    takeException(env);
  }
  env->DeleteLocalRef(cls);
}

// --- in a child process: a process that has no machine yet ------------------

struct Setting {
  const char* name;
  const char* value;  // null unsets it
};

void apply(const std::vector<Setting>& settings) {
  for (const Setting& s : settings) {
    if (s.value) setenv(s.name, s.value, 1);
    else unsetenv(s.name);
  }
}

// A failed first request is reported with its code. After a failure to
// load, a second request with sound settings succeeds; after the machine
// refused to start, none is tried again (the JDK would start one that
// ignores its options).
TEST(ZoltStartDeathTest, FailuresReportTheirCode) {
  const char* const kRetried = "first=-1 vm=null then=0 \\[probe:retry\\]";
  struct Row {
    const char* what;
    std::vector<Setting> settings;
    int debug;
    int port;
    const char* expected;
  } rows[] = {
      {"missing library", {{"ZOLT_JVM_LIBRARY", "/nonexistent/libjvm.so"}}, 0, 0, kRetried},
      {"not a machine library", {{"ZOLT_JVM_LIBRARY", "libm.so.6"}}, 0, 0, kRetried},
      {"JAVA_HOME without a machine", {{"ZOLT_JVM_LIBRARY", nullptr}, {"JAVA_HOME", "/nonexistent"}}, 0, 0,
       kRetried},
      {"unknown option", {{"ZOLT_JVM_OPTIONS", "-Xcheck:jni -Xzolt-no-such-option"}}, 0, 0,
       "first=-2 vm=null then=-2 \\[\\]"},
      {"debug port out of range", {}, 1, 70000, "first=-2 vm=null then=0 \\[probe:retry\\]"},
      {"debug without a port", {}, 1, 0, "first=-2 vm=null then=0 \\[probe:retry\\]"},
  };
  for (const Row& row : rows) {
    EXPECT_EXIT(
        {
          const char* options = std::getenv("ZOLT_JVM_OPTIONS");
          std::string saved = options ? options : "";
          unsetenv("ZOLT_JVM_LIBRARY");
          unsetenv("JAVA_HOME");
          apply(row.settings);
          JavaVM* vm = reinterpret_cast<JavaVM*>(&saved);  // must come back null
          int first = ZOLT_GetJVM(&vm, nullptr, row.debug, row.port);
          unsetenv("ZOLT_JVM_LIBRARY");
          unsetenv("JAVA_HOME");
          setenv("ZOLT_JVM_OPTIONS", saved.c_str(), 1);
          JavaVM* again = nullptr;
          int then = ZOLT_GetJVM(&again, nullptr, 0, 0);
          Attached attached(again);
          std::string greeting = attached.env() ? callProbe(attached.env(), "greet", "retry") : "";
          std::fprintf(stderr, "first=%d vm=%s then=%d [%s]\n", first, vm ? "set" : "null", then,
                       greeting.c_str());
          std::fflush(stderr);
          _exit(0);
        },
        ::testing::ExitedWithCode(0), row.expected)
        << row.what;
  }
}

void reportingHook(int code) {
  std::fprintf(stderr, "exit hook saw %d\n", code);
  std::fflush(stderr);
}
void releasedHook(int) { _exit(99); }  // must never run: it was given back

TEST(ZoltStartDeathTest, ExitOfTheMachineReachesTheHooksStillHeld) {
  EXPECT_EXIT(
      {
        JavaVM* vm = nullptr;
        if (ZOLT_GetJVM(&vm, reportingHook, 0, 0) != ZOLT_OK) _exit(10);
        if (ZOLT_GetJVM(&vm, releasedHook, 0, 0) != ZOLT_OK) _exit(11);
        if (ZOLT_ReleaseJVM(releasedHook) != ZOLT_OK) _exit(12);
        Attached attached(vm);
        if (attached.env() == nullptr) _exit(13);
        callProbeExit(attached.env(), 7);
        _exit(14);
      },
      ::testing::ExitedWithCode(7), "exit hook saw 7");
}

// The local addresses (as /proc/net/tcp* writes them) of sockets listening
// on `port`.
std::string listenersOn(int port) {
  char portHex[8];
  std::snprintf(portHex, sizeof portHex, "%04X", port);
  std::string found;
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);  // header
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state;
      fields >> slot >> local >> remote >> state;
      size_t colon = local.rfind(':');
      if (state != "0A" || colon == std::string::npos || local.substr(colon + 1) != portHex) continue;
      if (!found.empty()) found += ",";
      found += local.substr(0, colon);
    }
  }
  return found;
}

using testsupport::freePort;

TEST(ZoltStartDeathTest, DebugAgentListensOnLoopbackOnly) {
  int port = freePort();
  ASSERT_GT(port, 0);
  EXPECT_EXIT(
      {
        // Without -Xcheck:jni: the JDK's own debug agent trips its checks.
        setenv("ZOLT_JVM_OPTIONS", "", 1);
        JavaVM* vm = nullptr;
        int rc = ZOLT_GetJVM(&vm, nullptr, 1, port);
        std::string listeners;
        for (int i = 0; i < 100 && rc == ZOLT_OK; ++i) {  // the agent may still be starting
          listeners = listenersOn(port);
          if (!listeners.empty()) break;
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        std::fprintf(stderr, "rc=%d listeners=[%s]\n", rc, listeners.c_str());
        std::fflush(stderr);
        _exit(0);
      },
      ::testing::ExitedWithCode(0), "rc=0 listeners=\\[0100007F\\]");
}

TEST(ZoltStartDeathTest, HostsOwnMachineIsHandedOut) {
  EXPECT_EXIT(
      {
        static int stand_in;  // never used as a machine
        Loadjvm = 1;
        gjvmptr = reinterpret_cast<JavaVM*>(&stand_in);
        setenv("ZOLT_JVM_LIBRARY", "/nonexistent/libjvm.so", 1);  // nothing is loaded
        JavaVM* vm = nullptr;
        int rc = ZOLT_GetJVM(&vm, environmentHook, 0, 0);
        std::fprintf(stderr, "rc=%d host=%s\n", rc, vm == gjvmptr ? "yes" : "no");
        std::fflush(stderr);
        _exit(0);
      },
      ::testing::ExitedWithCode(0), "rc=0 host=yes");
}

// --- in this process, on the shared machine --------------------------------

TEST(ZoltArguments, BadArgumentsAreRefused) {
  EXPECT_EQ(ZOLT_GetJVM(nullptr, nullptr, 0, 0), ZOLT_ERR_ARGUMENT);
  const std::string tooLong(5000, 'j');
  for (const char* name : {static_cast<const char*>(nullptr), "", "a.jar:b.jar", tooLong.c_str()}) {
    EXPECT_EQ(ZOLT_RegisterSystemJar(name), ZOLT_ERR_ARGUMENT) << (name ? name : "(null)");
  }
  EXPECT_EQ(ZOLT_ReleaseJVM(sharingHook), ZOLT_ERR_ARGUMENT);  // holds no claim
  EXPECT_EQ(ZOLT_ReleaseJVM(nullptr), ZOLT_OK);
}

TEST(ZoltJvm, RunsTheProbe) {
  Attached attached(ZoltEnvironment::vm());
  ASSERT_NE(attached.env(), nullptr);
  EXPECT_EQ(callProbe(attached.env(), "greet", "zolt"), "probe:zolt");
}

TEST(ZoltJvm, ClassPathHoldsExactlyTheRegisteredJars) {
  Attached attached(ZoltEnvironment::vm());
  ASSERT_NE(attached.env(), nullptr);
  EXPECT_EQ(callProbe(attached.env(), "classPath", nullptr),
            std::string(ZOLT_PROBE_JAR) + ":" + kJarDir + "/absent.jar");
  // Once the machine runs its class path is fixed: known names are still
  // accepted, new ones are refused.
  EXPECT_EQ(ZOLT_RegisterSystemJar("absent.jar"), ZOLT_OK);
  EXPECT_EQ(ZOLT_RegisterSystemJar("late.jar"), ZOLT_ERR_TOO_LATE);
}

TEST(ZoltJvm, LaterRequestsShareTheMachine) {
  JavaVM* shared = ZoltEnvironment::vm();
  ASSERT_NE(shared, nullptr);
  constexpr int kThreads = 8;
  std::vector<std::thread> threads;
  std::vector<JavaVM*> got(kThreads, nullptr);
  std::vector<int> codes(kThreads, -100);
  std::vector<std::string> greetings(kThreads);
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      // Odd threads ask for the debug agent: an existing machine is handed
      // out as it is.
      codes[i] = ZOLT_GetJVM(&got[i], sharingHook, i % 2, i % 2 ? 8000 : 0);
      Attached attached(got[i]);
      if (attached.env()) greetings[i] = callProbe(attached.env(), "greet", "thread");
    });
  }
  for (auto& t : threads) t.join();
  for (int i = 0; i < kThreads; ++i) {
    EXPECT_EQ(codes[i], ZOLT_OK) << i;
    EXPECT_EQ(got[i], shared) << i;
    EXPECT_EQ(greetings[i], "probe:thread") << i;
  }
  // Each claim is given back once; the machine stays for the next request.
  for (int i = 0; i < kThreads; ++i) EXPECT_EQ(ZOLT_ReleaseJVM(sharingHook), ZOLT_OK) << i;
  EXPECT_EQ(ZOLT_ReleaseJVM(sharingHook), ZOLT_ERR_ARGUMENT);
  JavaVM* again = nullptr;
  ASSERT_EQ(ZOLT_GetJVM(&again, sharingHook, 0, 0), ZOLT_OK);
  EXPECT_EQ(again, shared);
  EXPECT_EQ(ZOLT_ReleaseJVM(sharingHook), ZOLT_OK);
}

TEST(ZoltJvm, WaitsForTheHostsGate) {
  JavaVM* shared = ZoltEnvironment::vm();
  ASSERT_NE(shared, nullptr);
  ASSERT_EQ(KEM_MutexAcquire(jvmgate), 0);
  std::atomic<bool> done{false};
  JavaVM* got = nullptr;
  int rc = -100;
  std::thread asker([&] {
    rc = ZOLT_GetJVM(&got, nullptr, 0, 0);
    done = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(done) << "ZOLT_GetJVM went past a held jvmgate";
  ASSERT_EQ(KEM_MutexRelease(jvmgate), 0);
  asker.join();
  EXPECT_EQ(rc, ZOLT_OK);
  EXPECT_EQ(got, shared);
}

}  // namespace
