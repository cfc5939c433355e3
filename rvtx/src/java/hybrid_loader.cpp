// The loader of a Java driver: starts the machine through libzolt, runs the
// Java loader's main on the main thread, and passes commands from the
// command port on to the Java loader object.
#include "rvtx/hybrid_loader.h"

#include <openssl/crypto.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "java/java_natives.h"
#include "java/jni_util.h"
#include "rvtx/status_log.h"
#include "rvtx/trace_output.h"
#include "vantix/trace.h"
#include "zolt/zolt.h"

using rvtx_java::deleteLocal;
using rvtx_java::takeException;

namespace {

std::atomic<Win32HybridLoader::JvmProvider> jvmProvider{nullptr};

int zoltProvider(JavaVM** vm, void (*exitHook)(int), int debug, int debugPort) {
  return ZOLT_GetJVM(vm, exitHook, debug, debugPort);
}

// jvmgate lives while at least one Java hosting loader does.
std::mutex gateOwners;
int gateUsers = 0;

const char kNoClass[] =
    "Unable to locate class com.tarvex.qel.vantix.remote.loader.HybridRemoteLoader";

}  // namespace

void Win32HybridLoader::setJvmProvider(JvmProvider provider) { jvmProvider.store(provider); }

Win32HybridLoader::Win32HybridLoader(const char* connectionString, int commandPortNumber,
                                     int traceLevel, const char* traceFilename,
                                     const char* javaClassName, int javaDebugPort)
    : Win32RemoteLoader(connectionString, commandPortNumber, traceLevel, traceFilename,
                        javaClassName),
      jvm(nullptr),
      jniEnv(nullptr),
      classLoader(nullptr),
      methodAcceptCommand(nullptr),
      methodMain(nullptr),
      javaLoader(nullptr),
      debugPort(javaDebugPort),
      loopRunning(false) {
  std::lock_guard<std::mutex> lock(gateOwners);
  if (gateUsers == 0) {
    int rc = KEM_MutexCreate(ZOLT_MUTEX_NAME, &jvmgate);
    if (rc != 0) {
      jvmgate = nullptr;
      throw kem_error_code(rc);
    }
  }
  ++gateUsers;
}

Win32HybridLoader::~Win32HybridLoader() {
  try {
    releaseJavaReferences();
  } catch (...) {
    // Nothing may leave a destructor; the machine goes with the process.
  }
  std::lock_guard<std::mutex> lock(gateOwners);
  if (--gateUsers == 0) KEM_MutexDestroy(&jvmgate);
}

void Win32HybridLoader::releaseJavaReferences() {
  JavaVM* vm = jvm.exchange(nullptr);
  if (vm == nullptr) return;
  JNIEnv* env = nullptr;
  bool attachedHere = false;
  if (vm->GetEnv(reinterpret_cast<void**>(&env), JNI_VERSION_1_8) != JNI_OK) {
    if (vm->AttachCurrentThread(reinterpret_cast<void**>(&env), nullptr) != JNI_OK) return;
    attachedHere = true;
  }
  jobject loaderObject = nullptr;
  {
    std::lock_guard<std::mutex> lock(loopGate);
    loaderObject = javaLoader;
    javaLoader = nullptr;
    jniEnv = nullptr;
  }
  // Machine calls may wait for a safepoint (for ever once the machine is
  // exiting), so none is made under loopGate.
  if (loaderObject != nullptr) env->DeleteGlobalRef(loaderObject);
  if (classLoader != nullptr) env->DeleteGlobalRef(classLoader);
  classLoader = nullptr;
  (void)attachedHere;  // attached by start or just now: detached in either case
  vm->DetachCurrentThread();
}

// ---------------------------------------------------------------------------
// Starting the machine
// ---------------------------------------------------------------------------

void Win32HybridLoader::startJava() {
  if (classLoader != nullptr && jvm.load() != nullptr) return;  // one machine per process
  // The loader class comes from its own jar; the driver's classes from the
  // class path that libzolt's settings give.
  ZOLT_RegisterSystemJar(kLoaderJar);
  if (debugPort != 0) {
    char text[128];
    std::snprintf(text, sizeof text,
                  "Java debug agent enabled: listening on 127.0.0.1 port %d", debugPort);
    StatusLog::log(2, text);
  }
  JvmProvider provider = jvmProvider.load();
  if (provider == nullptr) provider = zoltProvider;
  JavaVM* vm = nullptr;
  const int rc = provider(&vm, jvmExitHook, debugPort != 0 ? 1 : 0, debugPort);
  if (rc == ZOLT_ERR_LOAD) throw runtime_error_code("Unable to load JVM");
  if (rc == ZOLT_ERR_INIT) throw runtime_error_code("Error initializing JVM");
  if (rc != ZOLT_OK || vm == nullptr) throw runtime_error_code("Error loading JVM");
  jvm.store(vm);

  JNIEnv* env = nullptr;
  if (vm->AttachCurrentThread(reinterpret_cast<void**>(&env), nullptr) != JNI_OK ||
      env == nullptr) {
    throw runtime_error_code("Unable to attach thread to JVM");
  }
  jniEnv = env;

  jclass cls = env->FindClass(kLoaderClass);
  if (takeException(env) || cls == nullptr) {
    deleteLocal(env, cls);
    throw runtime_error_code(kNoClass);
  }
  methodMain = env->GetStaticMethodID(cls, "main", "([Ljava/lang/String;)V");
  if (takeException(env) || methodMain == nullptr) {
    env->DeleteLocalRef(cls);
    throw runtime_error_code("Unable to locate method 'public static void main(String [] args)'");
  }
  methodAcceptCommand = env->GetMethodID(cls, "acceptCommand", "(I[B)V");
  if (takeException(env) || methodAcceptCommand == nullptr) {
    env->DeleteLocalRef(cls);
    throw runtime_error_code(
        "Unable to locate method 'public void acceptCommand(int command, byte [] additionalData)'");
  }
  std::string why;
  if (!rvtx_java::bindNatives(env, cls, why)) {
    env->DeleteLocalRef(cls);
    std::string text = std::string("Unable to bind the native methods of the Java loader: ") + why;
    throw runtime_error_code(text.c_str());
  }
  classLoader = static_cast<jclass>(env->NewGlobalRef(cls));
  env->DeleteLocalRef(cls);
  if (classLoader == nullptr) {
    takeException(env);
    throw runtime_error_code(kNoClass);
  }
}

void Win32HybridLoader::callMain(const char* const* args, int count) {
  JavaVM* vm = jvm.load();
  JNIEnv* env = nullptr;
  if (vm == nullptr || vm->GetEnv(reinterpret_cast<void**>(&env), JNI_VERSION_1_8) != JNI_OK) {
    throw runtime_error_code("Unable to attach thread to JVM");
  }
  jclass stringClass = env->FindClass("java/lang/String");
  jobjectArray array = nullptr;
  if (!takeException(env) && stringClass != nullptr) {
    array = env->NewObjectArray(count, stringClass, nullptr);
    if (takeException(env)) array = nullptr;
  }
  deleteLocal(env, stringClass);
  if (array == nullptr) {
    throw runtime_error_code("Unable to create array of strings for java command line argument");
  }
  for (int i = 0; i < count; ++i) {
    jstring s = rvtx_java::newJavaString(env, args[i]);
    bool failed = s == nullptr;
    if (!failed) {
      env->SetObjectArrayElement(array, i, s);
      failed = takeException(env);
      env->DeleteLocalRef(s);
    }
    if (failed) {
      env->DeleteLocalRef(array);
      throw runtime_error_code("Exception occurred while setting up command line for java loader");
    }
  }
  env->CallStaticVoidMethod(classLoader, methodMain, array);
  std::string what;
  const bool thrown = takeException(env, &what);
  env->DeleteLocalRef(array);
  if (thrown) {
    std::string text = "Exception in Java loader: " + what;
    throw runtime_error_code(text.c_str());
  }
}

// ---------------------------------------------------------------------------
// start and setPasswords
// ---------------------------------------------------------------------------

void Win32HybridLoader::start() {
  beginStart();
  trace("Loading JVM");

  startJava();

  char level[16], port[16];
  std::snprintf(level, sizeof level, "%d", static_cast<int>(traceLevel));
  std::snprintf(port, sizeof port, "%d", static_cast<int>(commandPortNumber));
  const char* connectionString = getConnectionString();
  const char* const args[8] = {"-class",      getModuleName(),
                               "-trace",      level,
                               "-connection", connectionString != nullptr ? connectionString : "",
                               "-commandport", port};
  trace("Starting Java loader");
  struct AfterMain {
    Win32HybridLoader& self;
    ~AfterMain() {
      // However main ended, the command port closes with it, and the loader
      // is not released under a command loop that still runs.
      try {
        if (!self.checkQuit()) self.unload(nullptr);
        std::unique_lock<std::mutex> lock(self.loopGate);
        self.loopEnded.wait_for(lock, std::chrono::milliseconds(kCommandLoopWaitMs),
                                [this] { return !self.loopRunning; });
      } catch (...) {
      }
    }
  } afterMain{*this};
  callMain(args, 8);
}

void Win32HybridLoader::setPasswords(const char** passwords) {
  if (passwords == nullptr || passwords[0] == nullptr || passwords[1] == nullptr) {
    throw runtime_error_code("Missing one or both passwords");
  }
  // The driver object password file is keyed with the remote loader
  // password: an empty one cannot key it.
  if (passwords[0][0] == '\0') throw runtime_error_code("Invalid password");
  std::fputs("Loading JVM\n", stdout);
  std::fflush(stdout);
  startJava();
  char port[16];
  std::snprintf(port, sizeof port, "%d", static_cast<int>(commandPortNumber));
  const char* const args[5] = {"-commandport", port, "-setpasswords", passwords[0], passwords[1]};
  std::fputs("Starting Java loader\n", stdout);
  std::fflush(stdout);
  callMain(args, 5);
}

// ---------------------------------------------------------------------------
// Commands
// ---------------------------------------------------------------------------

void Win32HybridLoader::changeTraceLevel(StreamInterface* stream) {
  Win32RemoteLoader::changeTraceLevel(stream);
  const unsigned char level = static_cast<unsigned char>(TraceOutput::getLevel() & 0xFF);
  javaCommand(kJavaTraceLevel, &level, 1);
}

void Win32HybridLoader::runCommandLoop(JNIEnv* env, jobject loaderObject) {
  {
    std::lock_guard<std::mutex> lock(loopGate);
    if (loopRunning) {
      StatusLog::log(1, "The command loop of the Java loader is already running");
      return;
    }
    loopRunning = true;
  }
  // The references are made and dropped outside loopGate: a machine call may
  // wait for a safepoint, and javaCommand must not wait behind it.
  jobject global = loaderObject != nullptr ? env->NewGlobalRef(loaderObject) : nullptr;
  jobject previous = nullptr;
  {
    std::lock_guard<std::mutex> lock(loopGate);
    jniEnv = env;
    previous = javaLoader;
    javaLoader = global;
  }
  if (previous != nullptr) env->DeleteGlobalRef(previous);
  const uint32_t me = KEM_GetCurrentThreadID();
  try {
    StatusLog::registerThreadId(me, "Loader");
  } catch (...) {
    // The records of this thread then carry no thread name.
  }
  try {
    commandLoop();
  } catch (runtime_error_code& e) {
    StatusLog::log(1, e);
  } catch (...) {
    StatusLog::log(1, "Exception in RemoteLoader::commandLoop");
  }
  javaCommand(kJavaUnload, nullptr, 0);
  StatusLog::unregisterThreadId(me);
  jobject last = nullptr;
  {
    std::lock_guard<std::mutex> lock(loopGate);
    last = javaLoader;
    javaLoader = nullptr;
    jniEnv = nullptr;
  }
  // Once the machine exited it is not called again: the process is ending.
  if (last != nullptr && jvm.load() != nullptr) env->DeleteGlobalRef(last);
  // Notified under the lock: start() may release this object as soon as it
  // sees the loop ended, so nothing of it is touched after the unlock.
  std::lock_guard<std::mutex> lock(loopGate);
  loopRunning = false;
  loopEnded.notify_all();
}

void Win32HybridLoader::javaCommand(int command, const unsigned char* data, int length) {
  JavaVM* vm = jvm.load();
  if (vm == nullptr) return;
  JNIEnv* env = nullptr;
  if (vm->GetEnv(reinterpret_cast<void**>(&env), JNI_VERSION_1_8) != JNI_OK) {
    StatusLog::log(1, "Unable to pass a command to the Java loader: thread not attached to JVM");
    return;
  }
  jobject target = nullptr;
  {
    std::lock_guard<std::mutex> lock(loopGate);
    if (javaLoader != nullptr) target = env->NewLocalRef(javaLoader);
  }
  if (target == nullptr) return;
  jbyteArray array = nullptr;
  if (data != nullptr && length > 0) {
    array = env->NewByteArray(length);
    if (!takeException(env) && array != nullptr) {
      env->SetByteArrayRegion(array, 0, length, reinterpret_cast<const jbyte*>(data));
    }
    if (takeException(env) || array == nullptr) {
      deleteLocal(env, array);
      env->DeleteLocalRef(target);
      StatusLog::log(1, "Unable to create java byte array for passing data to Java loader");
      return;
    }
  }
  env->CallVoidMethod(target, methodAcceptCommand, static_cast<jint>(command), array);
  std::string what;
  if (takeException(env, &what)) {
    std::string text = "Exception in Java loader while accepting command " +
                       std::to_string(command) + ": " + what;
    StatusLog::log(1, text.c_str());
  }
  deleteLocal(env, array);
  env->DeleteLocalRef(target);
}
