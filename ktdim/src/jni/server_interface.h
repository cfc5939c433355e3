// What the module's JNI-facing code shares: the map from thread to JNI
// environment, guarded by the semaphore "KTServerJNIGate". A native that may
// call back into Java registers its thread's environment for the call; the
// trace hooks find it there. Threads are told apart by their kernel thread
// id (gettid), which, unlike a pthread_t cut to 32 bits, is unique among
// live threads.
#ifndef KTDIM_JNI_SERVER_INTERFACE_H
#define KTDIM_JNI_SERVER_INTERFACE_H

#include <jni.h>
#include <stdint.h>

#include "platform/kem.h"
#include "vantix/driver_shim.h"

class KTServerInterface {
 public:
  // Creates the gate and the map (nothing when they exist already): 0 or the
  // semaphore's error. Called once by the module's start.
  static int classInitialize();
  // Frees both; called by the module's exit.
  static void classCleanup();

  // The calling thread's entry: added (an existing one stays), looked up
  // (null when none), removed. Nothing, or null, while the map does not
  // exist or the gate cannot be taken. Registrations are not counted: an
  // inner unregister removes an outer registration too.
  static void registerJavaThread(JNIEnv* env);
  static void unregisterJavaThread();
  static JNIEnv* getThreadJNIEnv();

  // Opens the shim library `path` (16-bit text) and creates its DriverShim
  // through the first entry found of "_CreateDriver@0", "_CreateDriver",
  // "CreateDriver"; `module` is then the library's handle. On failure a
  // KTDException is pending (its text also in the system log), the library
  // is closed, `module` is null and the result null. A C++ exception out of
  // the entry closes the library and is passed on.
  static DriverShim* loadNativeDriver(JNIEnv* env, const unsigned short* path, KEM_ModHandle_t*& module);
  // Closes a shim library; null is ignored.
  static void unloadNativeDriver(KEM_ModHandle_t* module);

  // Counted registration of the engine's natives, called in pairs by each
  // Java driver object: the first registration registers every class of
  // the table (and calls JNIErrorStream.init), the last unregistration
  // undoes it. A class that cannot be found or registered is traced, the
  // count is left as it was and the result is false (rows before it stay
  // registered). No exception is left pending. An unregistration without a
  // registration standing does nothing.
  static bool RegisterNatives(JNIEnv* env);
  static void UnregisterNatives(JNIEnv* env);
  // The registrations standing, and whether the class references are held.
  static int getRegistrationCount();
  static bool hasClassReferences();

  // The calling thread's kernel thread id.
  static uint32_t getThreadId();

  KTServerInterface() = delete;
};

#endif
