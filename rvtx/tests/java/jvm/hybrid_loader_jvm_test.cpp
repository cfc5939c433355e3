// The Java hosting loader against a real machine and the Java loader class:
// the argument arrays of main, commands from the command port, passwords
// stored through Java, and the failures and the exit of the machine (in
// processes of their own).
#include "rvtx/hybrid_loader.h"

#include <locale.h>
#include <stdlib.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "java/java_test_support.h"
#include "rvtx/status_log.h"
#include "rvtx/trace_output.h"
#include "testsupport/jni_thread.h"
#include "zolt/zolt.h"

using java_test::ReservedPort;
using java_test::TempDir;
using java_test::Watchdog;
using java_test::eventually;
using java_test::readFile;

namespace {

const char kHistoryClass[] = "com/tarvex/qel/vantix/remote/loader/HybridRemoteLoader";

// Guards against hangs, loose enough for a loaded machine: a whole test, a
// death test's child, and start() once the loader was told to unload.
constexpr std::chrono::seconds kTestLimit(100);
constexpr std::chrono::seconds kChildLimit(60);
constexpr std::chrono::seconds kStopLimit(30);

// Machine settings, made before the first loader starts the machine.
class MachineSettings : public ::testing::Environment {
 public:
  void SetUp() override {
    setenv("ZOLT_JAR_DIR", RVTX_JAVA_JAR_DIR, 1);
    unsetenv("ZOLT_CLASSPATH");
    setenv("ZOLT_JVM_OPTIONS", "-Xcheck:jni", 0);  // the wrapper's own options win
    // Local text is UTF-8 in these tests, on both sides of the machine.
    setlocale(LC_ALL, "C.UTF-8");
  }
};
[[maybe_unused]] const auto* const kSettings = ::testing::AddGlobalTestEnvironment(new MachineSettings);

// The calling thread, attached to the machine while this lives.
using Attached = testsupport::AttachedThread;

// The process's machine (libzolt hands out the one that a loader started).
// Asking first creates it, with the loader's jar as a loader would.
JavaVM* machine() {
  ZOLT_RegisterSystemJar(Win32HybridLoader::kLoaderJar);
  JavaVM* vm = nullptr;
  return ZOLT_GetJVM(&vm, nullptr, 0, 0) == ZOLT_OK ? vm : nullptr;
}

bool clear(JNIEnv* env) { return testsupport::clearJavaException(env); }

// Calls a static method of the Java loader class: history() or
// clearHistory(). "<error>" when anything fails.
std::string javaHistory(bool clearIt = false) {
  Attached attached(machine());
  JNIEnv* env = attached.env();
  if (env == nullptr) return "<error>";
  std::string result = "<error>";
  jclass cls = env->FindClass(kHistoryClass);
  if (clear(env) || cls == nullptr) return result;
  if (clearIt) {
    jmethodID id = env->GetStaticMethodID(cls, "clearHistory", "()V");
    if (!clear(env) && id != nullptr) {
      env->CallStaticVoidMethod(cls, id);
      if (!clear(env)) result = "";
    }
  } else {
    jmethodID id = env->GetStaticMethodID(cls, "history", "()Ljava/lang/String;");
    if (!clear(env) && id != nullptr) {
      auto text = static_cast<jstring>(env->CallStaticObjectMethod(cls, id));
      if (!clear(env) && text != nullptr) {
        const char* chars = env->GetStringUTFChars(text, nullptr);
        if (!clear(env) && chars != nullptr) {
          result = chars;
          env->ReleaseStringUTFChars(text, chars);
        }
      }
      if (text != nullptr) env->DeleteLocalRef(text);
    }
  }
  env->DeleteLocalRef(cls);
  return result;
}

// Sends a command until the command port answers: it opens once the Java
// loader's command loop runs, and after serving a client it is closed until
// the loop waits for the next one.
bool sendWhenListening(const std::function<void()>& send) {
  return eventually(
      [&] {
        try {
          send();
          return true;
        } catch (runtime_error_code&) {
          return false;
        }
      },
      java_test::kMachineWaitMs);
}

// Stores the command password natively, so that the command port can
// authenticate the remote-control client.
void storePasswords(const std::string& folder, int port) {
  Win32RemoteLoader native("port=8090", port, 0, nullptr, "bogus");
  native.setPasswordFolder(folder.c_str());
  const char* passwords[2] = {"cmdpw", "driverpw"};
  native.setPasswords(passwords);
}

// Runs start() on a thread of its own, as the main thread of rvtx would,
// and detaches that thread afterwards. However the test ends, the loader is
// told to unload if start() still runs, and start() has a bounded time to
// return: the thread is never waited for without a limit.
class RunningLoader {
 public:
  explicit RunningLoader(Win32HybridLoader& loader)
      : loader_(loader), result_(std::async(std::launch::async, [&loader] {
          std::string error;
          try {
            loader.start();
          } catch (runtime_error_code& e) {
            error = e.what();
          }
          if (JavaVM* vm = loader.getJvm()) vm->DetachCurrentThread();
          return error;
        })) {}
  ~RunningLoader() {
    if (finished(std::chrono::milliseconds(0))) return;
    loader_.unload(nullptr);
    if (!finished(kStopLimit)) {
      std::fprintf(stderr, "start() did not return within %d s of the unload\n",
                   static_cast<int>(kStopLimit.count()));
      std::fflush(stderr);
      _exit(71);  // the thread still uses the loader on this stack
    }
  }
  RunningLoader(const RunningLoader&) = delete;
  RunningLoader& operator=(const RunningLoader&) = delete;

  bool finished(std::chrono::milliseconds within) const {
    return result_.wait_for(within) == std::future_status::ready;
  }
  // The error text of start(), "" for none; only once finished.
  std::string error() const { return result_.get(); }

 private:
  Win32HybridLoader& loader_;
  std::shared_future<std::string> result_;
};

class JvmHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir.path().empty());
    StatusLog::setLogFolder(dir.path().c_str());
  }
  void TearDown() override {
    setLoader(nullptr);
    StatusLog::setLogFolder(nullptr);
  }
  TempDir dir;
};

TEST_F(JvmHostTest, MainGetsItsArgumentsAndCommandsReachJava) {
  Watchdog watchdog(kTestLimit, "JvmHostTest.MainGetsItsArgumentsAndCommandsReachJava");
  ReservedPort reserved;
  const int port = reserved.number();
  ASSERT_GT(port, 0);
  storePasswords(dir.path(), port);
  Win32HybridLoader loader("port=8090", port, 3, nullptr, "x.Y", 0);
  loader.setPasswordFolder(dir.path().c_str());
  setLoader(&loader);
  javaHistory(true);

  RunningLoader running(loader);
  ASSERT_TRUE(sendWhenListening([port] { RemoteLoader::sendChangeTraceLevel(port, 5, "cmdpw"); }))
      << "the command port never answered";
  EXPECT_TRUE(eventually([] { return javaHistory().find("command\t2\t[5]") != std::string::npos; },
                         java_test::kMachineWaitMs))
      << javaHistory();
  EXPECT_EQ(TraceOutput::getLevel(), 5);
  ASSERT_TRUE(sendWhenListening([&] {
    if (!running.finished(std::chrono::milliseconds(0))) RemoteLoader::sendUnload(port, "cmdpw");
  })) << "the unload never reached the command port";

  ASSERT_TRUE(running.finished(kStopLimit)) << "start() did not return after the unload";
  EXPECT_EQ(running.error(), "");
  EXPECT_TRUE(loader.checkQuit());
  const std::string expected = "main\t-class\tx.Y\t-trace\t3\t-connection\tport=8090\t-commandport\t" +
                               std::to_string(port) + "\ncommand\t2\t[5]\ncommand\t1\tnull";
  EXPECT_EQ(javaHistory(), expected);
}

// -sp answered "y": the Java loader writes the same files as the native
// writer, for passwords at the edges of the padding and the key length.
TEST_F(JvmHostTest, PasswordFilesFromJavaMatchTheNativeOnes) {
  Watchdog watchdog(kTestLimit, "JvmHostTest.PasswordFilesFromJavaMatchTheNativeOnes");
  struct Row {
    std::string loaderPassword;
    std::string driverPassword;
  } rows[] = {
      {"plumbo47", "quinta38"},
      {"a", "b"},
      {"sixteen-chars-pw", std::string(127, 'x')},
      {"a-remote-loader-password-longer-than-the-key", std::string(128, 'y')},
      {"k", std::string(255, 'z')},
      {"p\xc3\xa4sswort", "\xe3\x83\x89\xe3\x83\xa9\xe3\x82\xa4\xe3\x83\x90"},  // UTF-8 text
  };
  const int port = 8000;  // only names the files: setPasswords opens no command port
  for (const Row& row : rows) {
    TempDir nativeDir, javaDir;
    const char* passwords[2] = {row.loaderPassword.c_str(), row.driverPassword.c_str()};
    {
      Win32RemoteLoader native("port=8090", port, 0, nullptr, "bogus");
      native.setPasswordFolder(nativeDir.path().c_str());
      native.setPasswords(passwords);
    }
    {
      Win32HybridLoader hybrid("port=8090", port, 0, nullptr, "bogus", 0);
      hybrid.setPasswordFolder(javaDir.path().c_str());
      setLoader(&hybrid);
      std::string error;
      try {
        hybrid.setPasswords(passwords);
      } catch (runtime_error_code& e) {
        error = e.what();
      }
      setLoader(nullptr);
      EXPECT_EQ(error, "") << row.loaderPassword;
    }
    for (const char* name : {"lpwd8000", "dpwd8000"}) {
      const std::string native = readFile(nativeDir.file(name));
      EXPECT_FALSE(native.empty()) << name;
      EXPECT_EQ(readFile(javaDir.file(name)), native) << name << " for " << row.loaderPassword;
    }
  }
  // The passwords never reach the recorded arguments.
  const std::string history = javaHistory();
  EXPECT_NE(history.find("main\t-commandport\t8000\t-setpasswords\t*\t*"), std::string::npos)
      << history;
  EXPECT_EQ(history.find("plumbo47"), std::string::npos);
}

// --- in a process of its own ----------------------------------------------

struct Setting {
  const char* name;
  const char* value;
};

TEST(JvmHostDeathTest, StartFailuresHaveTheirTexts) {
  struct Row {
    const char* what;
    Setting setting;
    const char* expected;
  } rows[] = {
      {"no hosting class", {"ZOLT_JAR_DIR", "/nonexistent"},
       "error=\\[Unable to locate class com.tarvex.qel.vantix.remote.loader.HybridRemoteLoader\\]"},
      {"no machine library", {"ZOLT_JVM_LIBRARY", "/nonexistent/libjvm.so"},
       "error=\\[Unable to load JVM\\]"},
      {"machine refuses to start", {"ZOLT_JVM_OPTIONS", "-Xcheck:jni -Xrvtx-no-such-option"},
       "error=\\[Error initializing JVM\\]"},
  };
  for (const Row& row : rows) {
    EXPECT_EXIT(
        {
          Watchdog watchdog(kChildLimit, row.what);
          setenv(row.setting.name, row.setting.value, 1);
          ReservedPort reserved;
          std::string error = "none";
          try {
            Win32HybridLoader loader("port=8090", reserved.number(), 0, nullptr, "x.Y", 0);
            loader.start();
          } catch (runtime_error_code& e) {
            error = e.what();
          }
          std::fprintf(stderr, "error=[%s]\n", error.c_str());
          std::fflush(stderr);
          _exit(0);
        },
        ::testing::ExitedWithCode(0), row.expected)
        << row.what;
  }
}

TEST(JvmHostDeathTest, ExitOfTheMachineIsLoggedAndUnloads) {
  // The same folder in the child, and one of its own for every run of the
  // program.
  TempDir dir = TempDir::sharedWithChild("RVTX_JAVA_TEST_EXIT_DIR");
  ASSERT_FALSE(dir.path().empty());
  EXPECT_EXIT(
      {
        // Both live until the child ends by exit.
        new Watchdog(kChildLimit, "the machine's exit");
        static ReservedPort* reserved = new ReservedPort;
        const int port = reserved->number();
        if (port <= 0) _exit(19);
        StatusLog::setLogFolder(dir.path().c_str());
        storePasswords(dir.path(), port);
        static Win32HybridLoader* loader = nullptr;
        loader = new Win32HybridLoader("port=8090", port, 0, nullptr, "x.Y", 0);
        loader->setPasswordFolder(dir.path().c_str());
        setLoader(loader);
        // Reports, as the process ends, whether the exit hook unloaded.
        std::atexit([] {
          std::fprintf(stderr, "quit=%d jvm=%s\n", loader->checkQuit() ? 1 : 0,
                       loader->getJvm() ? "set" : "null");
          std::fflush(stderr);
        });
        std::thread([] {
          try {
            loader->start();
          } catch (...) {
          }
        }).detach();
        // Once the command port answers, the Java loader runs.
        if (!sendWhenListening([port] { RemoteLoader::sendChangeTraceLevel(port, 1, "cmdpw"); })) {
          _exit(20);
        }
        Attached attached(machine());
        JNIEnv* env = attached.env();
        if (env == nullptr) _exit(21);
        jclass system = env->FindClass("java/lang/System");
        if (clear(env) || system == nullptr) _exit(22);
        jmethodID exitMethod = env->GetStaticMethodID(system, "exit", "(I)V");
        if (clear(env) || exitMethod == nullptr) _exit(23);
        env->CallStaticVoidMethod(system, exitMethod, static_cast<jint>(1));
        _exit(24);  // System.exit does not return
      },
      ::testing::ExitedWithCode(1), "quit=1 jvm=null");
  const std::string log = readFile(dir.file("VANTIX.LOG"));
  EXPECT_NE(log.find("JVM exited unexpectedly (exit code=1)"), std::string::npos) << log;
}

}  // namespace
