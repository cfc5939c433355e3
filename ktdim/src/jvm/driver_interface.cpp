// The Java driver object and the machine it lives in.
#include "jvm/driver_interface.h"

#include <string.h>
#include <syslog.h>

#include <atomic>
#include <new>

#include "common/text.h"
#include "dirapi/errors.h"
#include "dirapi/trace.h"
#include "jni/jni_util.h"
#include "jni/server_interface.h"
#include "misc/misc.h"
#include "platform/plat_ucsfunc.h"
#include "trace/kt_trace.h"
#include "zolt/zolt.h"

namespace {

// The process's machine, kept from the first construction that obtained
// it; `claimed` when that was a claim on the loader.
std::atomic<JavaVM*> g_machine{nullptr};
// Set only after g_machine has taken a machine obtained through ZOLT_GetJVM. A machine handed over
// by the host leaves it false, so Shutdown does not release what this module never claimed.
std::atomic<bool> g_claimed{false};

constexpr const char* kDriverClass = "com/tarvex/qel/vantix/engine/Driver";
constexpr const char* kMoxelClass = "tarvex/moxel/Moxel";

// Stores the 16-bit value 1 and looks at its lowest-addressed byte: 1 on a little-endian machine,
// 0 on a big-endian one. memcpy reads the byte without an aliasing problem.
bool littleEndian() {
  const uint16_t one = 1;
  unsigned char first;
  memcpy(&first, &one, 1);
  return first == 1;
}

}  // namespace

// --- KTInterfaceBase ---

int KTInterfaceBase::SetErrorState() {
  // ExceptionOccurred returns a new local reference, which stays valid after ExceptionClear and is
  // deleted below. The clear must come before KTExceptionDescribe, because FindClass and most
  // other JNI calls are not allowed while an exception is pending.
  ktde = jniEnv->ExceptionOccurred();
  if (ktde == nullptr) {
    // The no-exception path also wipes an earlier error code. Callers that must keep a code check
    // for an exception first, as Fail and the end of Init do.
    ktErrState = 0;
    return 0;
  }
  jniEnv->ExceptionClear();
  KTExceptionDescribe(ktde);
  jniEnv->DeleteLocalRef(ktde);
  ktde = nullptr;
  ktErrState = KT_ERR_JAVA_EXCEPTION;
  return ktErrState;
}

int KTInterfaceBase::Fail(int code) {
  if (jniEnv != nullptr && jniEnv->ExceptionCheck()) SetErrorState();
  // Assigned after SetErrorState, which would otherwise leave the general KT_ERR_JAVA_EXCEPTION in
  // place of the more specific code.
  ktErrState = code;
  return code;
}

// Sorts the throwable by class, from the most special case to the general one. Each failed
// FindClass raises an exception of its own, which has to be cleared before the next JNI call.
void KTInterfaceBase::KTExceptionDescribe(jthrowable throwable) {
  JNIEnv* env = jniEnv;
  jclass death = env->FindClass("java/lang/ThreadDeath");
  if (death == nullptr) {
    env->ExceptionClear();
    return;
  }
  const bool isDeath = env->IsInstanceOf(throwable, death);
  env->DeleteLocalRef(death);
  if (isDeath) {
    KTTrace(DDS_TRACE_ENGINE, "%12CJava thread is being killed");
    return;
  }
  jclass ktd = env->FindClass("com/tarvex/qel/vantix/engine/KTDException");
  bool isKTD = false;
  if (ktd == nullptr) {
    env->ExceptionClear();
  } else {
    isKTD = env->IsInstanceOf(throwable, ktd);
    env->DeleteLocalRef(ktd);
  }
  if (isKTD) return;
  jclass thr = env->FindClass("java/lang/Throwable");
  if (thr == nullptr) {
    env->ExceptionClear();
    return;
  }
  if (env->IsInstanceOf(throwable, thr)) {
    // The method ID is looked up once per object and kept; after a failed lookup it stays null and
    // the next exception tries again.
    if (mtidPrintStackTrace == nullptr) {
      mtidPrintStackTrace = env->GetMethodID(thr, "printStackTrace", "()V");
      if (mtidPrintStackTrace == nullptr) env->ExceptionClear();
    }
    if (mtidPrintStackTrace != nullptr) {
      env->CallVoidMethod(throwable, mtidPrintStackTrace);
      // printStackTrace can itself throw; clearing here keeps the promise that nothing is left
      // pending.
      env->ExceptionClear();
    } else {
      KTTrace(DDS_TRACE_ENGINE, "%12CUnable to print exception data");
    }
  } else {
    KTTrace(DDS_TRACE_ENGINE, "%12CUncaught Exception");
  }
  env->DeleteLocalRef(thr);
}

// --- KTDriverInterface ---

KTDriverInterface::KTDriverInterface(const unicode* lpszTreeName, const unicode* lpszKTDriverDN,
                                     int fGetSchema) {
  // Finds a machine in three steps: the one already stored, one the host loaded, or a new claim on
  // the loader. Only then is the calling thread attached and Init run. A failure sets ktErrState
  // and returns early with jniEnv still null, which the destructor's steps check for.
  JavaVM* machine = g_machine.load();
  if (machine == nullptr) {
    // A host that loaded a machine by other means says so through the
    // process globals of its platform routines (Loadjvm, gjvmptr).
    const bool hostLoaded = Loadjvm != 0;
    JavaVM* hostMachine = gjvmptr;
    if (hostMachine != nullptr || hostLoaded) {
      syslog(LOG_ERR, "JVM already loaded and using the ptr = %p", static_cast<void*>(hostMachine));
      machine = hostMachine;
      // The host reports a loaded machine but gives no pointer to it. There is nothing to attach
      // to, and the loader is not asked for another.
      if (machine == nullptr) {
        ktErrState = KT_ERR_JVM_ATTACH;
        syslog(LOG_ERR, "Error while attaching to JVM: error num = %d", KT_ERR_JVM_ATTACH);
        return;
      }
      g_machine = machine;
    } else {
      int port = MISCGetJavaDebugPort();
      // The port comes from an unsigned attribute cast to int, so a value above 2147483647 arrives
      // negative and is treated as 0, meaning no debugging.
      if (port < 0) port = 0;
      if (port != 0)
        KTTrace(DDS_TRACE_ENGINE, "%14CJava debugging is on: the machine listens on 127.0.0.1:%d", port);
      const int rc = ZOLT_GetJVM(&machine, &KTDriverInterface::OrvaneExitHook, port != 0 ? 1 : 0, port);
      if (rc != ZOLT_OK || machine == nullptr) {
        // Loader results become the module's own codes. Any other result, including ZOLT_OK with a
        // null machine, ends as KT_ERR_JVM_ATTACH.
        ktErrState = rc == ZOLT_ERR_LOAD   ? KT_ERR_JVM_LOAD
                     : rc == ZOLT_ERR_INIT ? KT_ERR_JVM_REGISTER
                                           : KT_ERR_JVM_ATTACH;
        syslog(LOG_ERR, "Error while initializing JVM : error num : %d", ktErrState);
        return;
      }
      fMainThread = true;
      // Another driver may have got there first: one claim is kept.
      JavaVM* none = nullptr;
      // Two threads can both have seen g_machine as null. Only one exchange succeeds; the loser
      // gives its claim back, so a single later release by Shutdown balances the count.
      if (!g_machine.compare_exchange_strong(none, machine)) {
        ZOLT_ReleaseJVM(&KTDriverInterface::OrvaneExitHook);
        fMainThread = false;
      } else {
        g_claimed = true;
      }
    }
  }
  void* env = nullptr;
  // GetEnv succeeds only if this thread is already attached. Recording that decides whether the
  // destructor detaches: a thread attached by someone else must stay attached for its owner.
  attachedHere = machine->GetEnv(&env, JNI_VERSION_1_6) != JNI_OK;
  if (attachedHere && machine->AttachCurrentThread(&env, nullptr) != JNI_OK) {
    attachedHere = false;
    ktErrState = KT_ERR_JVM_ATTACH;
    syslog(LOG_ERR, "Error while attaching to JVM: error num = %d", KT_ERR_JVM_ATTACH);
    return;
  }
  jniEnv = static_cast<JNIEnv*>(env);
  Init(lpszTreeName, lpszKTDriverDN, fGetSchema);
}

KTDriverInterface::KTDriverInterface(JNIEnv* env, const unicode* lpszTreeName,
                                     const unicode* lpszKTDriverDN, int fGetSchema) {
  jniEnv = env;
  Init(lpszTreeName, lpszKTDriverDN, fGetSchema);
}

// Runs in a fixed order: register the natives, initialize the Moxel client, then load, construct
// and bind the Driver object. Each stage records how far it got (nativesRegistered, moxelInit,
// clsKTDriver, jobjKTDriver), and the destructor undoes just those stages, so an early return
// needs little cleanup of its own.
void KTDriverInterface::Init(const unicode* lpszTreeName, const unicode* lpszKTDriverDN, int fGetSchema) {
  if (ktErrState != 0) return;
  JNIEnv* env = jniEnv;
  BaseInit();
  if (!KTServerInterface::RegisterNatives(env)) {
    Fail(KT_ERR_JVM_REGISTER);
    return;
  }
  nativesRegistered = true;

  static constexpr ktdim::Text16 kProperty{u"tarvex.moxel.libraryName"};
  static constexpr ktdim::Text16 kLibrary{u"moxl"};
  // Set before the class is looked up and initialized, so that the property is already in place
  // when Moxel's code first runs.
  JNIUtil::setProperty(env, kProperty.s, kLibrary.s);
  jclass moxel = env->FindClass(kMoxelClass);
  if (moxel == nullptr) {
    SetErrorState();
    // Covers a null class with no exception pending: SetErrorState would then report 0 and the
    // construction would pass for a success.
    if (ktErrState == 0) ktErrState = KT_ERR_JAVA_EXCEPTION;
    return;
  }
  jmethodID initialize = env->GetStaticMethodID(moxel, "initialize", "()V");
  if (initialize == nullptr) {
    env->ExceptionClear();  // a client without initialize is tolerated
  } else {
    env->CallStaticVoidMethod(moxel, initialize);
    // An exception here leaves moxelInit false, so cleanup will not call Moxel's cleanup for an
    // initialization that did not finish.
    if (SetErrorState() != 0) {
      env->DeleteLocalRef(moxel);
      return;
    }
    moxelInit = true;
  }
  env->DeleteLocalRef(moxel);

  // Counts at most 513 units, one less than the array holds, leaving room for the terminator. A
  // longer name is cut to its first 513 units; a null name gives n = 0 and an empty string.
  size_t n = 0;
  if (lpszKTDriverDN != nullptr)
    while (n < sizeof szKTDriverDN / sizeof szKTDriverDN[0] - 1 && lpszKTDriverDN[n] != 0) ++n;
  if (n != 0) memcpy(szKTDriverDN, lpszKTDriverDN, n * sizeof(unicode));
  szKTDriverDN[n] = 0;

  jclass cls = env->FindClass(kDriverClass);
  if (cls == nullptr) {
    Fail(KT_ERR_NO_DRIVER_CLASS);
    return;
  }
  // A local reference is valid only in its own frame and thread, while the class is needed until
  // the destructor, so a global one is kept.
  clsKTDriver = static_cast<jclass>(env->NewGlobalRef(cls));
  env->DeleteLocalRef(cls);
  if (clsKTDriver == nullptr) {
    Fail(KT_ERR_NO_DRIVER_CLASS);
    return;
  }
  jmethodID ctor = env->GetMethodID(clsKTDriver, "<init>", "(Ljava/lang/String;Ljava/lang/String;Z)V");
  if (ctor == nullptr) {
    Fail(KT_ERR_NO_DRIVER_OBJECT);
    return;
  }
  static const unicode kEmpty[1] = {0};
  const unicode* tree = lpszTreeName != nullptr ? lpszTreeName : kEmpty;
  jstring jtree = env->NewString(reinterpret_cast<const jchar*>(tree), static_cast<jsize>(DSunilen(tree)));
  // After a failed NewString an exception is pending and a further one must not be tried. The
  // nulls carry through to local, and the check below reports them all as KT_ERR_NO_DRIVER_OBJECT.
  jstring jdn = jtree == nullptr ? nullptr
                                 : env->NewString(reinterpret_cast<const jchar*>(szKTDriverDN),
                                                  static_cast<jsize>(n));
  jobject local = nullptr;
  if (jdn != nullptr)
    local = env->NewObject(clsKTDriver, ctor, jtree, jdn, fGetSchema != 0 ? JNI_TRUE : JNI_FALSE);
  if (local == nullptr || env->ExceptionCheck()) {
    if (local != nullptr) env->DeleteLocalRef(local);
    Fail(KT_ERR_NO_DRIVER_OBJECT);
  } else {
    loHi = littleEndian();
    if (fGetSchema != 0) {
      // No global reference is kept and no methods are bound, so this object cannot take events;
      // KTD_Init deletes it after a schema request.
      env->DeleteLocalRef(local);  // it answered inside its constructor
    } else {
      jobjKTDriver = env->NewGlobalRef(local);
      env->DeleteLocalRef(local);
      if (jobjKTDriver == nullptr) {
        Fail(KT_ERR_NO_DRIVER_OBJECT);
      } else {
        struct {
          jmethodID* id;
          const char* name;
          const char* sig;
        } methods[] = {{&mtidBeginDoc, "beginDoc", "()V"},   {&mtidEndDoc, "endDoc", "()V"},
                       {&mtidSubmitEvent, "submitEvent", "([BZ)V"}, {&mtidShutdown, "shutdown", "()V"},
                       {&mtidCommit, "commit", "()V"},       {&mtidAbort, "abort", "()V"}};
        // Binding is all or nothing. One missing method drops jobjKTDriver, so a non-null
        // jobjKTDriver means that all six IDs are set, which SubmitEvent relies on. It also keeps
        // driverShutdown from calling shutdown on a partly bound driver.
        for (auto& m : methods) {
          *m.id = env->GetMethodID(clsKTDriver, m.name, m.sig);
          if (*m.id == nullptr) {
            // Fail comes first because it clears the exception that the failed lookup left
            // pending.
            Fail(KT_ERR_NO_DRIVER_METHOD);
            env->DeleteGlobalRef(jobjKTDriver);
            jobjKTDriver = nullptr;
            break;
          }
        }
      }
    }
  }
  // On a thread attached from native code there is no return to Java that would free local
  // references, so they are deleted by hand.
  if (jtree != nullptr) env->DeleteLocalRef(jtree);
  if (jdn != nullptr) env->DeleteLocalRef(jdn);
  // Guarded by ktErrState == 0 so that a specific code set above is not replaced by the general
  // one.
  if (ktErrState == 0 && env->ExceptionCheck()) SetErrorState();
}

void KTDriverInterface::driverShutdown() {
  if (jniEnv == nullptr) return;
  if (jobjKTDriver != nullptr) {
    if (mtidShutdown != nullptr) {
      // Java's shutdown runs while the natives are still registered, since it may call back into
      // them; they are unregistered only afterwards.
      jniEnv->CallVoidMethod(jobjKTDriver, mtidShutdown);
      SetErrorState();
    }
    jniEnv->DeleteGlobalRef(jobjKTDriver);
    jobjKTDriver = nullptr;
  }
  if (nativesRegistered) {
    KTServerInterface::UnregisterNatives(jniEnv);
    nativesRegistered = false;
  }
}

void KTDriverInterface::cleanup() {
  if (moxelInit && jniEnv != nullptr) {
    jclass moxel = jniEnv->FindClass(kMoxelClass);
    if (moxel != nullptr) {
      jmethodID method = jniEnv->GetStaticMethodID(moxel, "cleanup", "()V");
      if (method != nullptr) jniEnv->CallStaticVoidMethod(moxel, method);
      // Handles both a missing cleanup method and one that threw: either way the exception is
      // cleared and teardown goes on.
      SetErrorState();
      jniEnv->DeleteLocalRef(moxel);
    } else {
      SetErrorState();
    }
    moxelInit = false;
  }
  BaseCleanup();
}

// Teardown runs in the reverse order of Init: driver object, natives, Moxel, class reference.
// Detaching comes last because each earlier step uses jniEnv, which is no longer valid for the
// thread once it is detached.
KTDriverInterface::~KTDriverInterface() {
  driverShutdown();
  cleanup();
  if (clsKTDriver != nullptr && jniEnv != nullptr) jniEnv->DeleteGlobalRef(clsKTDriver);
  clsKTDriver = nullptr;
  // Only the thread this object attached is detached; the machine stays.
  JavaVM* machine = g_machine.load();
  if (attachedHere && machine != nullptr) machine->DetachCurrentThread();
}

// The error state is sticky: after one failure each further call returns the same code without
// entering Java, until ClearErrorState. This lets callers run several steps and look only at the
// last result.
int KTDriverInterface::CallVoid(jmethodID method) {
  if (ktErrState != 0) return ktErrState;
  if (jobjKTDriver == nullptr || method == nullptr) return Fail(KT_ERR_NO_DRIVER_OBJECT);
  jniEnv->CallVoidMethod(jobjKTDriver, method);
  return SetErrorState();
}

int KTDriverInterface::BeginDoc() { return CallVoid(mtidBeginDoc); }
int KTDriverInterface::EndDoc() { return CallVoid(mtidEndDoc); }
int KTDriverInterface::Commit() { return CallVoid(mtidCommit); }
int KTDriverInterface::Abort() { return CallVoid(mtidAbort); }

int KTDriverInterface::SubmitEvent(KTIM_EVENT* event) {
  if (ktErrState != 0) return ktErrState;
  if (jobjKTDriver == nullptr) return Fail(KT_ERR_NO_DRIVER_OBJECT);
  // The record's own VStructSize decides how many bytes are read from event, so that much memory
  // must be readable behind the pointer.
  const jsize size = static_cast<jsize>(event->VStructSize);
  jbyteArray array = jniEnv->NewByteArray(size);
  if (array == nullptr) return Fail(KT_ERR_NO_EVENT_ARRAY);
  jniEnv->SetByteArrayRegion(array, 0, size, reinterpret_cast<const jbyte*>(event));
  // The array holds the raw bytes of the record in native order; the flag tells Java which byte
  // order to decode.
  jniEnv->CallVoidMethod(jobjKTDriver, mtidSubmitEvent, array, loHi ? JNI_TRUE : JNI_FALSE);
  jniEnv->DeleteLocalRef(array);  // allowed with an exception pending
  return SetErrorState();
}

void KTDriverInterface::Shutdown() {
  // The exchange lets only one caller see true, so repeated calls release the claim once.
  if (g_claimed.exchange(false)) ZOLT_ReleaseJVM(&KTDriverInterface::OrvaneExitHook);
  g_machine = nullptr;
}

void KTDriverInterface::OrvaneExitHook(int exitCode) {
  KTTrace(DDS_TRACE_ENGINE, "%12COrvaneExitHook: JVM exited unexpectedly (exit code=%d)...", exitCode);
  // With the stored pointer gone, a later construction without an environment goes through the
  // search for a machine again instead of attaching to the ended one.
  g_machine = nullptr;
}

// --- plain functions ---

extern "C" int KTD_Init(const unsigned short* lpszTreeName, const unsigned short* lpszKTDriverDN,
                        JNIEnv* pJavaEnv, int fGetSchema, KTDriverInterface** pHandle) {
  // A handle that is already filled is left alone and reported as success; the other arguments are
  // then ignored.
  if (*pHandle != nullptr) return 0;
  KTDriverInterface* object =
      pJavaEnv != nullptr ? new (std::nothrow) KTDriverInterface(pJavaEnv, lpszTreeName, lpszKTDriverDN, fGetSchema)
                          : new (std::nothrow) KTDriverInterface(lpszTreeName, lpszKTDriverDN, fGetSchema);
  if (object == nullptr) {
    *pHandle = nullptr;
    return KT_ERR_JAVA_EXCEPTION;
  }
  // Read before the delete, because the object holding the code is about to go and its teardown
  // can change the state.
  const int rc = object->GetErrorState();
  if (rc == 0 && fGetSchema == 0) {
    *pHandle = object;
    return 0;
  }
  delete object;
  *pHandle = nullptr;
  return rc;
}

extern "C" int KTD_Shutdown(KTDriverInterface** pHandle) {
  delete *pHandle;
  *pHandle = nullptr;
  return 0;
}

extern "C" int KTD_ShutdownJVM(void) {
  KTDriverInterface::Shutdown();
  return 0;
}

extern "C" int SubmitEvent(KTIM_EVENT* pEventInfo, KTDriverInterface** pHandle) {
  KTDriverInterface* d = pHandle != nullptr ? *pHandle : nullptr;
  if (d == nullptr || pEventInfo == nullptr) return KT_ERR_NO_DRIVER_OBJECT;
  // Each event starts with a clear state, so the failure of an earlier event does not block this
  // one.
  d->ClearErrorState();
  int rc = 0;
  const uint32_t action = pEventInfo->VAction;
  switch (action) {
    case KT_START_XACTION: rc = d->BeginDoc(); break;
    case KT_ABORT_XACTION: rc = d->Abort(); break;
    case KT_COMMIT_XACTION:
      // EndDoc's result needs no check. If endDoc throws, the state becomes KT_ERR_JAVA_EXCEPTION,
      // Commit returns that code without calling Java, and the abort below follows.
      d->EndDoc();
      rc = d->Commit();
      break;
    case KT_ADD_OBJ:
    case KT_DEL_OBJ:
    case KT_MOVE_OBJ:
    case KT_MOVE_DEST_OBJ:
    case KT_RENAME_OBJ:
    case KT_ADD_VALUE:
    case KT_DELETE_VALUE:
    case KT_ADD_ASSOCIATION_VALUE:
    case KT_DELETE_ASSOCIATION_VALUE: rc = d->SubmitEvent(pEventInfo); break;
    case KT_PUBSUB_FILTER_CHANGE:
    case KT_RESYNC_ENTRY:
      // These events arrive without a surrounding transaction of their own, so one is made here.
      // If BeginDoc fails, the next three calls do nothing and Commit returns its code.
      d->BeginDoc();
      d->SubmitEvent(pEventInfo);
      d->EndDoc();
      rc = d->Commit();
      break;
    case KT_MIGRATE_APP:
      d->SubmitEvent(pEventInfo);
      d->EndDoc();
      rc = d->Commit();
      break;
    default: return 0;  // state changes, overflow markers, resync requests
  }
  if (rc != 0) {
    // The open transaction is abandoned once; the failing call's code
    // stays the result, so the batch is offered again.
    d->ClearErrorState();
    // The state was cleared just before, as Abort would otherwise return at once without reaching
    // Java. A failed abort is not tried again.
    if (action != KT_ABORT_XACTION) d->Abort();
    d->ClearErrorState();
  }
  return rc;
}
