// The Java machine and the engine's Java driver objects: a common error
// state for the module's Java-facing objects (a pending Java exception
// becomes a directory error code), and one `KTDriverInterface` per bound
// driver, which owns the driver's com/tarvex/qel/vantix/engine/Driver
// object and brackets and submits the server's event records to it.
//
// The process's machine is obtained once, by the first construction that
// finds none (one claim on the loader, given back by Shutdown); later
// constructions attach to it. Each object is used by one thread, its
// driver's worker, which it attaches and, when it attached it, detaches
// again when it goes. Failures never throw: they are the codes below.
#ifndef KTDIM_JVM_DRIVER_INTERFACE_H
#define KTDIM_JVM_DRIVER_INTERFACE_H

#include <jni.h>

#include "dirapi/cache.h"
#include "dirapi/types.h"

class KTInterfaceBase {
 public:
  KTInterfaceBase() = default;
  virtual ~KTInterfaceBase() = default;
  KTInterfaceBase(const KTInterfaceBase&) = delete;
  KTInterfaceBase& operator=(const KTInterfaceBase&) = delete;

  virtual void BaseInit() {}
  virtual void BaseCleanup() {}

  int GetErrorState() const { return ktErrState; }
  void ClearErrorState() { ktErrState = 0; }
  // Takes a pending Java exception: cleared, described, and -292 set and
  // returned; without one the state is 0.
  int SetErrorState();
  // Prints a throwable's stack trace (a thread death or a KTDException is
  // only traced or skipped). Leaves no exception pending.
  void KTExceptionDescribe(jthrowable throwable);

  static int classInitialize() { return 0; }
  static void classCleanup() {}

 protected:
  // Sets `code` as the error state; a pending exception is cleared and
  // described first (the specific code is kept).
  int Fail(int code);

  int ktErrState = 0;
  JNIEnv* jniEnv = nullptr;
  jthrowable ktde = nullptr;
  jmethodID mtidPrintStackTrace = nullptr;
};

class KTDriverInterface : public KTInterfaceBase {
 public:
  // Obtains or attaches the machine on the calling thread, then Init.
  KTDriverInterface(const unicode* lpszTreeName, const unicode* lpszKTDriverDN, int fGetSchema);
  // Uses the given environment of the calling thread (never detached).
  KTDriverInterface(JNIEnv* env, const unicode* lpszTreeName, const unicode* lpszKTDriverDN,
                    int fGetSchema);
  ~KTDriverInterface() override;

  int BeginDoc();
  int EndDoc();
  int Commit();
  int Abort();
  // Hands the whole record (VStructSize bytes) to submitEvent; -293 when
  // its array cannot be made.
  int SubmitEvent(KTIM_EVENT* event);
  const unicode* GetDriverDN() const { return szKTDriverDN; }

  // Gives back the module's claim on the machine (once, at module exit).
  static void Shutdown();
  // The loader calls it when the machine ends on its own.
  static void OrvaneExitHook(int exitCode);
  static void freeDll(const char*) {}

  // Whether this object's construction loaded the machine.
  bool loadedMachine() const { return fMainThread; }

 private:
  void Init(const unicode* lpszTreeName, const unicode* lpszKTDriverDN, int fGetSchema);
  int CallVoid(jmethodID method);
  void driverShutdown();
  void cleanup();

  bool fMainThread = false;
  bool moxelInit = false;
  bool nativesRegistered = false;
  bool loHi = false;
  bool attachedHere = false;  // this object attached its thread
  unicode szKTDriverDN[514] = {0};
  jobject jobjKTDriver = nullptr;
  jclass clsKTDriver = nullptr;  // global reference
  jmethodID mtidBeginDoc = nullptr;
  jmethodID mtidEndDoc = nullptr;
  jmethodID mtidSubmitEvent = nullptr;
  jmethodID mtidShutdown = nullptr;
  jmethodID mtidCommit = nullptr;
  jmethodID mtidAbort = nullptr;
};

extern "C" {

// Builds the driver object into *pHandle (with `pJavaEnv` when given): 0
// with the object kept; after a schema request or a failure *pHandle is
// null and the result is the object's error state (0 for a schema answer).
int KTD_Init(const unsigned short* lpszTreeName, const unsigned short* lpszKTDriverDN, JNIEnv* pJavaEnv,
             int fGetSchema, KTDriverInterface** pHandle);
// Deletes the object and nulls the handle. 0.
int KTD_Shutdown(KTDriverInterface** pHandle);
// KTDriverInterface::Shutdown. 0.
int KTD_ShutdownJVM(void);
// One event record by its action: brackets, submissions or nothing. A
// failing call aborts the open transaction once and its code is returned.
int SubmitEvent(KTIM_EVENT* pEventInfo, KTDriverInterface** pHandle);

}  // extern "C"

#endif
