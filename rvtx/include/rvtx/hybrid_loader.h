// Win32HybridLoader: the loader for a Java driver (the name is kept on every
// platform). It obtains the process's Java virtual machine through libzolt
// and hands the hosting of the driver and the engine connection to the Java
// class com.tarvex.qel.vantix.remote.loader.HybridRemoteLoader, whose static
// main it calls. rvtx keeps the command port, the stored passwords, the trace
// file and the status log: the Java side reaches them through the functions
// declared at the end of this file, which the loader binds to the Java
// class's native methods when it starts the machine.
//
// Commands from the command port are passed on to the Java loader object
// through its acceptCommand(int, byte[]): 1 unload (no data), 2 new trace
// level (one byte).
//
// Threads: the main thread runs start() or setPasswords() and stays inside
// the Java main until the Java loader is done. The Java thread that calls
// commandLoop runs the command port and sends the commands. Any Java thread
// may call the trace, log and password functions. The exit hook runs on the
// thread that ends the machine. Nothing here throws into Java or into the
// machine: every exported function and the exit hook catch all.
//
// Java objects kept beyond one native call (the class and the Java loader
// object) are global references, released by the destructor.
#ifndef RVTX_HYBRID_LOADER_H
#define RVTX_HYBRID_LOADER_H

#include <jni.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "platform/kem.h"
#include "rvtx/remote_loader.h"

// The loader mutex of libzolt, created by Win32HybridLoader's constructor
// under the name "ZOLT Mutex" and destroyed by its destructor; null when no
// Java driver is hosted. Exported by rvtx; libzolt binds to it by name.
extern "C" KEM_MutexHandle jvmgate;

class Win32HybridLoader : public Win32RemoteLoader {
 public:
  // Stand-in for ZOLT_GetJVM, for tests of the start-up failures.
  typedef int (*JvmProvider)(JavaVM** vm, void (*exitHook)(int), int debug, int debugPort);

  // Java-side names.
  static constexpr const char* kLoaderClass = "com/tarvex/qel/vantix/remote/loader/HybridRemoteLoader";
  // The jar that holds kLoaderClass, registered with libzolt by bare name
  // (libzolt finds it in its jar folder).
  static constexpr const char* kLoaderJar = "hybridloader.jar";
  // Command values of acceptCommand.
  static constexpr int kJavaUnload = 1;
  static constexpr int kJavaTraceLevel = 2;
  // How long start() waits, once the Java main has returned, for a command
  // loop that is still running to end.
  static constexpr int kCommandLoopWaitMs = 10000;

  // Builds the Win32RemoteLoader part with the Java class name in the place
  // of the driver module name, keeps the debug port (0 = none) and creates
  // jvmgate. A failure is thrown as kem_error_code; a null class name as
  // runtime_error_code (as for a null module name).
  Win32HybridLoader(const char* connectionString, int commandPortNumber, int traceLevel,
                    const char* traceFilename, const char* javaClassName, int javaDebugPort);
  // Releases the global references and detaches the calling thread while the
  // machine is there, destroys jvmgate, then the Win32RemoteLoader part.
  ~Win32HybridLoader() override;

  // Starts the machine and runs the Java loader's main with "-class", the
  // class name, "-trace", the level, "-connection", the connection string,
  // "-commandport", the port. Returns when main returns. Throws
  // runtime_error_code for every failure to start the machine or to build
  // the arguments, and for an exception that the Java main let out.
  void start() override;
  // Stores the passwords through the Java loader: main with "-commandport",
  // the port, "-setpasswords" and the two passwords. Throws
  // runtime_error_code "Missing one or both passwords" (before the machine
  // is loaded), "Invalid password" for an empty remote loader password, and
  // the errors of start().
  void setPasswords(const char** passwords) override;
  // The base behaviour, then command 2 with the process trace level.
  void changeTraceLevel(StreamInterface* stream) override;

  // The Java thread that runs the command port: records its environment and
  // the Java loader object, serves the command port until the loader quits,
  // then sends command 1. A second concurrent call returns at once.
  void runCommandLoop(JNIEnv* env, jobject javaLoader);
  // Sends a command to the Java loader object on the calling thread; nothing
  // when the machine or the loader object is gone, or the thread is not
  // attached. Failures are logged.
  void javaCommand(int command, const unsigned char* data, int length);
  // Forgets the machine after it ended on its own.
  void machineExited() { jvm.store(nullptr); }

  JavaVM* getJvm() const { return jvm.load(); }
  int getJavaDebugPort() const { return debugPort; }

  // Test hook: where the machine comes from (null restores ZOLT_GetJVM).
  static void setJvmProvider(JvmProvider provider);

 private:
  // Obtains the machine, attaches the calling thread, finds the class and
  // its two methods and binds the natives. Throws runtime_error_code.
  void startJava();
  // Calls the static main with the strings; throws runtime_error_code for
  // an array that cannot be built or an exception out of main.
  void callMain(const char* const* args, int count);
  void releaseJavaReferences();

  std::atomic<JavaVM*> jvm;        // null before start and after the machine exited
  JNIEnv* jniEnv;                  // of the thread that last used the machine
  jclass classLoader;              // global reference to kLoaderClass
  jmethodID methodAcceptCommand;   // "acceptCommand" "(I[B)V"
  jmethodID methodMain;            // static "main" "([Ljava/lang/String;)V"
  jobject javaLoader;              // global reference; set by runCommandLoop
  int debugPort;                   // 0 = no debug agent

  std::mutex loopGate;             // javaLoader, jniEnv, loopRunning
  std::condition_variable loopEnded;
  bool loopRunning;                // a Java thread is inside runCommandLoop
};

// Functions that rvtx exports for the Java side, bound by name. None of them
// throws; each reports failure its own way, as said.
extern "C" {

// True once the loader object exists.
bool isInitialized();
// Runs the command port on the calling Java thread (Win32HybridLoader::
// runCommandLoop); returns at once when the loader is not a Java hosting one.
void commandLoop(JNIEnv* env, jobject javaLoader);
// Store the stored remote loader / driver object password data through the
// loader; 0 on success, -1 (after logging the error) when there is no loader,
// the arguments are bad or the file cannot be written.
int putJavaLoaderPasswordData(const unsigned char* data, int length);
int putJavaDriverObjectPasswordData(const unsigned char* data, int length);
// The stored data as a new buffer released with freeJavaPasswordData, and
// its length; null (length 0) when there is no loader or the file cannot be
// read.
unsigned char* getJavaLoaderPasswordData(int& length);
unsigned char* getJavaDriverObjectPasswordData(int& length);
// Overwrites a buffer of the two functions above with zeros and frees it.
void freeJavaPasswordData(unsigned char* data, int length);
// TraceOutput::traceString; a null text is ignored.
void traceString(const char* text, bool isError);
// Appends a status-log record; null values are written as empty text.
void writeToLog(const char* driver, const char* thread, const char* object, int level,
                const char* message);
// The loader's own unload (no command connection), when the loader exists.
void forceQuit();
// libzolt's exit hook: logs "JVM exited unexpectedly (exit code=%d)" at level
// fatal and, when the loader exists, forgets the machine and unloads.
void jvmExitHook(int exitCode);

}  // extern "C"

#endif
