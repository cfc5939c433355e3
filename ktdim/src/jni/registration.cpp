// The table of the module's natives and their counted registration: the
// first Java driver object registers every class row, the last one to go
// unregisters them. The count and the class references have a lock of their
// own, since driver objects come and go on any thread.
#include <jni.h>

#include <mutex>

#include "dirapi/trace.h"
#include "jni/natives.h"
#include "jni/server_interface.h"
#include "trace/kt_trace.h"

namespace {

// One native: name, JNI signature, function.
struct JavaNativeMethod : JNINativeMethod {
  // The struct adds no fields, so an array of it has the layout RegisterNatives expects. The casts
  // only fit the pointer types of the JNI header; the texts are literals and must not be written
  // through.
  JavaNativeMethod(const char* n, const char* s, void* f) : JNINativeMethod() {
    name = const_cast<char*>(n);
    signature = const_cast<char*>(s);
    fnPtr = f;
  }
};

// One class row: the class and its natives, which end with a null row.
class JavaClassMethods {
 public:
  // Counts up to the null row: driverMethods has two natives before its end, so the count is 2. A
  // table without that end row would be read past its last element. A null table, as in the
  // closing class row, counts as 0.
  JavaClassMethods(const char* className, const JavaNativeMethod* methods)
      : className_(className), methods_(methods) {
    while (methods_ != nullptr && methods_[count_].name != nullptr) ++count_;
  }
  const char* getClassName() const { return className_; }
  const JavaNativeMethod* getMethods() const { return methods_; }
  int getCount() const { return count_; }

 private:
  const char* className_;
  const JavaNativeMethod* methods_;
  int count_ = 0;
};

// The cast to void* discards the function's type, so the compiler cannot compare it with the
// signature string. Whoever changes a parameter in natives.h has to change the string here as
// well.
#define KT_NATIVE(name, signature, function) JavaNativeMethod(name, signature, reinterpret_cast<void*>(&function))
#define KT_END JavaNativeMethod(nullptr, nullptr, nullptr)

#define XML_DOCUMENT "Lcom/tarvex/qel/vantix/driver/XmlDocument;"
// Adjacent literals join into one signature: a long and an XmlDocument in, an XmlDocument out. The
// macro serves the natives of that shape in several tables.
#define DOCUMENT_CALL "(J" XML_DOCUMENT ")" XML_DOCUMENT

const JavaNativeMethod driverMethods[] = {
    KT_NATIVE("killDriver", "(J)V", Java_com_tarvex_qel_vantix_engine_Driver_killDriver),
    KT_NATIVE("setDriverRetryDelay", "(JI)V", Java_com_tarvex_qel_vantix_engine_Driver_setDriverRetryDelay),
    KT_END};

// Names must match the Java declarations exactly, since registration looks each one up by name and
// signature and a single mismatch fails the class.
const JavaNativeMethod nativeDriverShimMethods[] = {
    KT_NATIVE("getPublicationShim", "(J)Lcom/tarvex/qel/vantix/driver/PublicationShim;",
              Java_com_tarvex_qel_vantix_engine_NativeDriverShim_getPublicationShim),
    KT_NATIVE("getSubscriptionShim", "(J)Lcom/tarvex/qel/vantix/driver/SubscriptionShim;",
              Java_com_tarvex_qel_vantix_engine_NativeDriverShim_getSubscriptionShim),
    KT_NATIVE("init", DOCUMENT_CALL, Java_com_tarvex_qel_vantix_engine_NativeDriverShim_init),
    KT_NATIVE("nativeConstructor", "(Ljava/lang/String;[J)J",
              Java_com_tarvex_qel_vantix_engine_NativeDriverShim_nativeConstructor),
    KT_NATIVE("shutdown", DOCUMENT_CALL, Java_com_tarvex_qel_vantix_engine_NativeDriverShim_shutdown),
    KT_NATIVE("getSchema", DOCUMENT_CALL, Java_com_tarvex_qel_vantix_engine_NativeDriverShim_getSchema),
    KT_NATIVE("destroy", "(JJ)V", Java_com_tarvex_qel_vantix_engine_NativeDriverShim_destroy),
    KT_END};

const JavaNativeMethod nativePublicationShimMethods[] = {
    KT_NATIVE("init", DOCUMENT_CALL, Java_com_tarvex_qel_vantix_engine_NativePublicationShim_init),
    KT_NATIVE("start", "(JLcom/tarvex/qel/vantix/driver/XmlCommandProcessor;)" XML_DOCUMENT,
              Java_com_tarvex_qel_vantix_engine_NativePublicationShim_start),
    KT_END};

const JavaNativeMethod nativeQueryMethods[] = {
    KT_NATIVE("query", DOCUMENT_CALL, Java_com_tarvex_qel_vantix_engine_NativeQuery_query), KT_END};

const JavaNativeMethod nativeSubscriptionShimMethods[] = {
    KT_NATIVE("execute", "(J" XML_DOCUMENT "Lcom/tarvex/qel/vantix/driver/XmlQueryProcessor;)" XML_DOCUMENT,
              Java_com_tarvex_qel_vantix_engine_NativeSubscriptionShim_execute),
    KT_NATIVE("init", DOCUMENT_CALL, Java_com_tarvex_qel_vantix_engine_NativeSubscriptionShim_init),
    KT_END};

const JavaNativeMethod nativeToJavaSAXMethods[] = {
    KT_NATIVE("parse", "(J)V", Java_com_tarvex_qel_vantix_engine_NativeToJavaSAX_parse), KT_END};

const JavaNativeMethod javaToNativeSAXMethods[] = {
    KT_NATIVE("characters", "(J[CII)V", Java_com_tarvex_qel_vantix_engine_JavaToNativeSAX_characters),
    KT_NATIVE("comment", "(J[C)V", Java_com_tarvex_qel_vantix_engine_JavaToNativeSAX_comment),
    KT_NATIVE("endDocument", "(J)V", Java_com_tarvex_qel_vantix_engine_JavaToNativeSAX_endDocument),
    KT_NATIVE("endElement", "(J[C)V", Java_com_tarvex_qel_vantix_engine_JavaToNativeSAX_endElement),
    KT_NATIVE("notationDecl", "(J[C[C[C)V", Java_com_tarvex_qel_vantix_engine_JavaToNativeSAX_notationDecl),
    KT_NATIVE("processingInstruction", "(J[C[C)V",
              Java_com_tarvex_qel_vantix_engine_JavaToNativeSAX_processingInstruction),
    KT_NATIVE("startDocument", "(J)V", Java_com_tarvex_qel_vantix_engine_JavaToNativeSAX_startDocument),
    KT_NATIVE("startElement", "(J[C[CI)V", Java_com_tarvex_qel_vantix_engine_JavaToNativeSAX_startElement),
    KT_NATIVE("unparsedEntityDecl", "(J[C[C[C[C)V",
              Java_com_tarvex_qel_vantix_engine_JavaToNativeSAX_unparsedEntityDecl),
    KT_END};

const JavaNativeMethod configAbstractionMethods[] = {
    KT_NATIVE("getDriverPassword", "(J)Ljava/lang/String;",
              Java_com_tarvex_qel_vantix_engine_ConfigAbstraction_getDriverPassword),
    KT_NATIVE("setDriverThreadID", "(JZ)V", Java_com_tarvex_qel_vantix_engine_ConfigAbstraction_setDriverThreadID),
    KT_END};

const JavaNativeMethod dseUtilMethods[] = {
    KT_NATIVE("s1", "([B[B)[B", Java_com_tarvex_qel_vantix_engine_event_DSEUtil_s1),
    KT_NATIVE("s2", "([B[B)[B", Java_com_tarvex_qel_vantix_engine_event_DSEUtil_s2), KT_END};

const JavaNativeMethod jniErrorStreamMethods[] = {
    KT_NATIVE("write", "(I)V", Java_com_tarvex_qel_sivlog_JNIErrorStream_write),
    KT_NATIVE("writeBytes", "([BIIZ)V", Java_com_tarvex_qel_sivlog_JNIErrorStream_writeBytes), KT_END};

const JavaNativeMethod errorLogMethods[] = {
    KT_NATIVE("logStatusData", "(I[B)V", Java_com_tarvex_qel_vantix_engine_ErrorLog_logStatusData), KT_END};

#undef DOCUMENT_CALL
#undef XML_DOCUMENT
#undef KT_END
#undef KT_NATIVE

// The constructors count the method rows, so the tables must be defined above this array: objects
// in one source file are initialised in order of definition.
const JavaClassMethods serverMethods[] = {
    {"com/tarvex/qel/vantix/engine/Driver", driverMethods},
    {"com/tarvex/qel/vantix/engine/NativeDriverShim", nativeDriverShimMethods},
    {"com/tarvex/qel/vantix/engine/NativePublicationShim", nativePublicationShimMethods},
    {"com/tarvex/qel/vantix/engine/NativeQuery", nativeQueryMethods},
    {"com/tarvex/qel/vantix/engine/NativeSubscriptionShim", nativeSubscriptionShimMethods},
    {"com/tarvex/qel/vantix/engine/NativeToJavaSAX", nativeToJavaSAXMethods},
    {"com/tarvex/qel/vantix/engine/JavaToNativeSAX", javaToNativeSAXMethods},
    {"com/tarvex/qel/vantix/engine/ConfigAbstraction", configAbstractionMethods},
    {"com/tarvex/qel/vantix/engine/event/DSEUtil", dseUtilMethods},
    {"com/tarvex/qel/sivlog/JNIErrorStream", jniErrorStreamMethods},
    {"com/tarvex/qel/vantix/engine/ErrorLog", errorLogMethods},
    {nullptr, nullptr}};

// The closing null row is not counted: 12 entries give 11 class rows. Loops and the reference
// array use this number, so adding a row adjusts them.
constexpr int kClassRows = sizeof serverMethods / sizeof serverMethods[0] - 1;

std::mutex registrationLock;  // guards the two below
// Counts the successful registrations not yet undone; only the steps from 0 to 1 and from 1 to 0
// touch the machine's tables.
int registrationCount = 0;
// Null while nothing is registered, otherwise an array of kClassRows entries in the order of
// serverMethods.
jclass* classReferences = nullptr;

// Deletes the global class references and the array. Lock held.
void dropClassReferences(JNIEnv* env) {
  if (classReferences == nullptr) return;
  // Entries can be null when registration stopped early, as the rows after the failing one were
  // never filled.
  for (int i = 0; i < kClassRows; ++i)
    if (classReferences[i] != nullptr) env->DeleteGlobalRef(classReferences[i]);
  delete[] classReferences;
  classReferences = nullptr;
}

// Registers every row; false, with the trace line of the failing row, when
// one fails (earlier rows stay registered). Lock held.
bool registerRows(JNIEnv* env) {
  // The empty parentheses set every entry to null, which lets dropClassReferences work on a partly
  // filled array.
  classReferences = new jclass[kClassRows]();
  for (int i = 0; i < kClassRows; ++i) {
    const JavaClassMethods& row = serverMethods[i];
    // FindClass must not be called with an exception pending, and the caller may arrive with one.
    if (env->ExceptionCheck()) env->ExceptionClear();
    jclass cls = env->FindClass(row.getClassName());
    if (cls == nullptr) {
      env->ExceptionClear();
      KTTrace(DDS_TRACE_ENGINE, "%12CVantix Registration Error: Cannot find class: %s", row.getClassName());
      return false;
    }
    // A local reference ends with the native call. The global one keeps the class loaded, and the
    // natives bound to it would be lost if it were unloaded.
    classReferences[i] = static_cast<jclass>(env->NewGlobalRef(cls));
    const bool registered = env->RegisterNatives(cls, row.getMethods(), row.getCount()) == 0;
    // Deleted before the result is tested, so both outcomes release it; this is allowed even with
    // an exception pending.
    env->DeleteLocalRef(cls);
    if (!registered) {
      if (env->ExceptionCheck()) env->ExceptionClear();
      KTTrace(DDS_TRACE_ENGINE, "%12CVantix Registration Error: RegisterNatives failed for class: %s",
              row.getClassName());
      return false;
    }
  }
  return true;
}

// Calls the error stream's static init(), when it has one.
void initErrorStream(JNIEnv* env) {
  jclass cls = env->FindClass("com/tarvex/qel/sivlog/JNIErrorStream");
  if (cls == nullptr) {
    env->ExceptionClear();
    return;
  }
  // A missing init() is accepted: the lookup's exception is cleared and registration still counts
  // as successful.
  jmethodID init = env->GetStaticMethodID(cls, "init", "()V");
  if (init == nullptr) {
    env->ExceptionClear();
  } else {
    env->CallStaticVoidMethod(cls, init);
    // An exception from the Java code is dropped as well, so the caller of RegisterNatives never
    // sees one from this step.
    if (env->ExceptionCheck()) env->ExceptionClear();
  }
  env->DeleteLocalRef(cls);
}

}  // namespace

bool KTServerInterface::RegisterNatives(JNIEnv* env) {
  {
    std::lock_guard<std::mutex> hold(registrationLock);
    // Later driver objects only raise the count. They rely on the rows that the first one
    // registered.
    if (++registrationCount > 1) return true;
    if (!registerRows(env)) {
      // On failure the references go and the count returns from 1 to 0, so the next driver object
      // tries all rows again with a new array.
      dropClassReferences(env);
      --registrationCount;
      return false;
    }
  }
  // Runs after the lock is released because it executes Java code. The mutex is not recursive, so
  // a call from there back into this class would block forever if the lock were still held.
  initErrorStream(env);
  return true;
}

void KTServerInterface::UnregisterNatives(JNIEnv* env) {
  std::lock_guard<std::mutex> hold(registrationLock);
  // Keeps the count from going below zero, which would make a later first registration look like a
  // repeated one.
  if (registrationCount == 0) return;  // not paired with a registration
  // With two driver objects, the first to go takes the count from 2 to 1 and leaves here; the
  // second takes it to 0 and goes on to unregister.
  if (--registrationCount > 0) return;
  for (int i = 0; i < kClassRows; ++i) {
    const char* name = serverMethods[i].getClassName();
    if (env->ExceptionCheck()) env->ExceptionClear();
    jclass cls = env->FindClass(name);
    if (cls == nullptr) {
      env->ExceptionClear();
      KTTrace(DDS_TRACE_ENGINE, "%12CVantix Unregistration Error: Cannot find class: %s", name);
      // One missing class does not stop the others from being unregistered, in contrast to
      // registration, which ends at the first failure.
      continue;
    }
    env->UnregisterNatives(cls);
    env->DeleteLocalRef(cls);
  }
  // The global references are released last, so the classes they hold stay loaded throughout the
  // loop.
  dropClassReferences(env);
}

int KTServerInterface::getRegistrationCount() {
  // Reads under the lock as well, since another thread may be changing the count. The value can be
  // out of date once the function has returned.
  std::lock_guard<std::mutex> hold(registrationLock);
  return registrationCount;
}

bool KTServerInterface::hasClassReferences() {
  std::lock_guard<std::mutex> hold(registrationLock);
  // True from a successful first registration until the last unregistration; a failed attempt
  // leaves it false.
  return classReferences != nullptr;
}
