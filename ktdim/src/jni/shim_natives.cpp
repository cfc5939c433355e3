// The natives of the engine's native shim classes: each runs one operation
// of the shim with the calling thread registered (but the query native,
// which runs inside a registered call), documents crossing as SAX events.
#include <jni.h>
#include <stdint.h>

#include <memory>

#include "jni/jni_util.h"
#include "jni/natives.h"
#include "jni/server_interface.h"
#include "jni/shim_bridge.h"

namespace {

// The wide-text functions take unsigned short, which is 16 bits here like char16_t; only the
// pointer's type changes, so the literal is not copied.
inline const unsigned short* U(const char16_t* text) { return reinterpret_cast<const unsigned short*>(text); }

template <typename T>
T* objectAt(jlong handle) {
  // Goes through intptr_t so that the 64-bit jlong has pointer width before it becomes a pointer;
  // 0 gives null, which required() and destroy() test for.
  return reinterpret_cast<T*>(static_cast<intptr_t>(handle));
}

// The calling thread in the thread map for a scope.
class Registered {
 public:
  // Registrations are not counted: a second one on the same thread adds nothing, yet its end would
  // erase the outer entry and leave the rest of the outer call without a JNIEnv. Pass `on` as
  // false for a call already running inside a registered one.
  explicit Registered(JNIEnv* env, bool on = true) : on_(on) {
    if (on_) KTServerInterface::registerJavaThread(env);
  }
  ~Registered() {
    if (on_) KTServerInterface::unregisterJavaThread();
  }
  Registered(const Registered&) = delete;
  Registered& operator=(const Registered&) = delete;

 private:
  bool on_;
};

// One document operation of the shim: the Java argument as a native
// document, the operation with the thread registered (when asked), its
// result as a new Java document. A native exception of the shim becomes a
// KTDException with the context.
template <typename Operation>
jobject documentCall(JNIEnv* env, jobject javaDocument, const char16_t* context, bool registerThread,
                     Operation operation) {
  // Declared first so that it ends last: what callbacks set aside becomes pending only after the
  // JNI calls below are done.
  JavaExceptionsAside aside(env);
  XmlDocument* result = nullptr;
  {
    std::unique_ptr<XmlDocumentJava> argument(new XmlDocumentJava(env, javaDocument));
    // The constructor has already left its KTDException pending, so the shim is not run on a
    // document that could not be wrapped. A null Java document is no failure: it reaches the shim
    // as an empty holder.
    if (argument->getCErr() != 0) return nullptr;
    try {
      Registered registered(env, registerThread);
      result = operation(argument.get());
    } catch (...) {
      // The destructor leaves the Java reference alone, so the failing path must release it here
      // just as the normal path does below; otherwise the Java side of the document would leak.
      argument->clean(env);
      NativeUtil::passNativeException(env, U(context));
      return nullptr;
    }
    argument->clean(env);
  }
  // A null answer reaches Java as null; an exception set aside by a callback still becomes pending
  // when `aside` ends.
  if (result == nullptr) return nullptr;
  // Packaging makes JNI calls, most of which must not run with an exception pending, so one left
  // by the shim's run is set aside first.
  JavaExceptionsAside::keep(env);
  return XmlDocumentJava::packageForJava(env, result);
}

// A zero handle names no object: a KTDException with the context.
template <typename T>
T* required(JNIEnv* env, jlong handle, const char16_t* context) {
  T* object = objectAt<T>(handle);
  if (object == nullptr) NativeUtil::passNativeException(env, U(context));
  return object;
}

// A document native on the object at `handle` with the thread registered:
// `operation(object, document)`.
template <typename T, typename Operation>
jobject onObject(JNIEnv* env, jlong handle, jobject document, const char16_t* context, Operation operation) {
  T* object = required<T>(env, handle, context);
  if (object == nullptr) return nullptr;
  return documentCall(env, document, context, true, [object, &operation](XmlDocument* d) {
    return operation(object, d);
  });
}

}  // namespace

extern "C" JNIEXPORT jlong JNICALL Java_com_tarvex_qel_vantix_engine_NativeDriverShim_nativeConstructor(
    JNIEnv* env, jobject, jstring libraryPath, jlongArray moduleOut) {
  std::unique_ptr<unsigned short[]> path(JNIUtil::getStringWideText(env, libraryPath));
  KEM_ModHandle_t* module = nullptr;
  DriverShim* shim = nullptr;
  {
    // Covers the loading too, because the library's entry function runs shim code on this thread,
    // and getThreadJNIEnv() answers only for registered threads.
    Registered registered(env);
    try {
      shim = KTServerInterface::loadNativeDriver(env, path.get(), module);
    } catch (...) {
      // The loader has closed the library before the exception arrives here, so Java gets module 0
      // and destroy() does not close it again.
      module = nullptr;
      NativeUtil::passNativeException(env, U(u"CreateDriver()"));
    }
  }
  // The module handle is stored whatever happened; a pending exception is
  // set aside for the store.
  jthrowable failure = env->ExceptionOccurred();
  // GetArrayLength and SetLongArrayRegion are not among the JNI calls allowed while an exception
  // is pending.
  if (failure != nullptr) env->ExceptionClear();
  // A null or empty array is passed over; storing into an empty one would raise an
  // ArrayIndexOutOfBoundsException of its own.
  if (moduleOut != nullptr && env->GetArrayLength(moduleOut) > 0) {
    const jlong value = static_cast<jlong>(reinterpret_cast<intptr_t>(module));
    env->SetLongArrayRegion(moduleOut, 0, 1, &value);
  }
  if (failure != nullptr) {
    // The loading failure outranks one raised by the store, which is dropped.
    if (env->ExceptionCheck()) env->ExceptionClear();
    env->Throw(failure);
    env->DeleteLocalRef(failure);
  }
  // A failed load returns 0 with the exception pending; required() later refuses such a handle,
  // while destroy() accepts it.
  return static_cast<jlong>(reinterpret_cast<intptr_t>(shim));
}

extern "C" JNIEXPORT jobject JNICALL Java_com_tarvex_qel_vantix_engine_NativeDriverShim_init(JNIEnv* env, jobject,
                                                                                           jlong handle,
                                                                                           jobject document) {
  return onObject<DriverShim>(env, handle, document, u"DriverShim::init()",
                                [](auto* shim, XmlDocument* d) { return shim->init(d); });
}

extern "C" JNIEXPORT jobject JNICALL Java_com_tarvex_qel_vantix_engine_NativeDriverShim_shutdown(JNIEnv* env,
                                                                                               jobject,
                                                                                               jlong handle,
                                                                                               jobject document) {
  return onObject<DriverShim>(env, handle, document, u"DriverShim::shutdown()",
                                [](auto* shim, XmlDocument* d) { return shim->shutdown(d); });
}

extern "C" JNIEXPORT jobject JNICALL Java_com_tarvex_qel_vantix_engine_NativeDriverShim_getSchema(JNIEnv* env,
                                                                                                jobject,
                                                                                                jlong handle,
                                                                                                jobject document) {
  return onObject<DriverShim>(env, handle, document, u"DriverShim::getSchema()",
                                [](auto* shim, XmlDocument* d) { return shim->getSchema(d); });
}

extern "C" JNIEXPORT jobject JNICALL Java_com_tarvex_qel_vantix_engine_NativeDriverShim_getPublicationShim(
    JNIEnv* env, jobject self, jlong handle) {
  const char16_t* context = u"DriverShim::getPublicationShim()";
  DriverShim* shim = required<DriverShim>(env, handle, context);
  if (shim == nullptr) return nullptr;
  PublicationShim* channel = nullptr;
  try {
    Registered registered(env);
    channel = shim->getPublicationShim();
  } catch (...) {
    NativeUtil::passNativeException(env, U(context));
    return nullptr;
  }
  if (channel == nullptr) return nullptr;
  jclass cls = env->FindClass("com/tarvex/qel/vantix/engine/NativePublicationShim");
  // Each step runs only if the one before it succeeded, since a failed FindClass or GetMethodID
  // leaves an exception pending. The constructor takes the channel's address and the
  // NativeDriverShim that this native was called on.
  jmethodID ctor =
      cls != nullptr ? env->GetMethodID(cls, "<init>", "(JLcom/tarvex/qel/vantix/engine/NativeDriverShim;)V") : nullptr;
  jobject result = ctor != nullptr ? env->NewObject(cls, ctor, static_cast<jlong>(reinterpret_cast<intptr_t>(channel)),
                                                    self)
                                   : nullptr;
  if (cls != nullptr) env->DeleteLocalRef(cls);
  return result;  // a failed lookup's exception stays pending
}

extern "C" JNIEXPORT jobject JNICALL Java_com_tarvex_qel_vantix_engine_NativeDriverShim_getSubscriptionShim(
    JNIEnv* env, jobject, jlong handle) {
  const char16_t* context = u"DriverShim::getSubscriptionShim()";
  DriverShim* shim = required<DriverShim>(env, handle, context);
  if (shim == nullptr) return nullptr;
  SubscriptionShim* channel = nullptr;
  try {
    Registered registered(env);
    channel = shim->getSubscriptionShim();
  } catch (...) {
    NativeUtil::passNativeException(env, U(context));
    return nullptr;
  }
  // A null channel is no error: Java gets null and no exception is raised here.
  if (channel == nullptr) return nullptr;
  jclass cls = env->FindClass("com/tarvex/qel/vantix/engine/NativeSubscriptionShim");
  // Unlike the publication class, this constructor takes only the address, not the driver object.
  jmethodID ctor = cls != nullptr ? env->GetMethodID(cls, "<init>", "(J)V") : nullptr;
  jobject result =
      ctor != nullptr ? env->NewObject(cls, ctor, static_cast<jlong>(reinterpret_cast<intptr_t>(channel))) : nullptr;
  if (cls != nullptr) env->DeleteLocalRef(cls);
  return result;
}

extern "C" JNIEXPORT void JNICALL Java_com_tarvex_qel_vantix_engine_NativeDriverShim_destroy(JNIEnv* env, jobject,
                                                                                           jlong handle,
                                                                                           jlong module) {
  // A zero handle is skipped without an exception, unlike in the natives that use required(), so
  // an object whose constructor failed can still be destroyed.
  if (DriverShim* shim = objectAt<DriverShim>(handle)) {
    Registered registered(env);
    try {
      shim->destroy();
    } catch (...) {
      // destroy reports nothing; the library is closed all the same
    }
  }
  // Comes last because the shim's code, destroy() included, lives in the library. It stands
  // outside the handle test, so a module is closed even when there is no shim.
  if (module != 0) KTServerInterface::unloadNativeDriver(objectAt<KEM_ModHandle_t>(module));
}

extern "C" JNIEXPORT jobject JNICALL Java_com_tarvex_qel_vantix_engine_NativePublicationShim_init(JNIEnv* env,
                                                                                                jobject,
                                                                                                jlong handle,
                                                                                                jobject document) {
  return onObject<PublicationShim>(env, handle, document, u"PublicationShim::init()",
                                [](auto* shim, XmlDocument* d) { return shim->init(d); });
}

extern "C" JNIEXPORT jobject JNICALL Java_com_tarvex_qel_vantix_engine_NativePublicationShim_start(
    JNIEnv* env, jobject, jlong handle, jobject commandProcessor) {
  const char16_t* context = u"PublicationShim::start()";
  PublicationShim* shim = required<PublicationShim>(env, handle, context);
  if (shim == nullptr) return nullptr;
  // Must precede the processor: locals end in reverse order, so the processor is gone before a
  // set-aside exception becomes pending again.
  JavaExceptionsAside aside(env);
  ExecuteJava processor(env, commandProcessor);
  if (processor.getCErr() != 0) return nullptr;
  XmlDocument* result = nullptr;
  try {
    Registered registered(env);
    // The processor is a local of this native, so the pointer the shim receives is good only until
    // the native returns.
    result = shim->start(&processor);
  } catch (...) {
    NativeUtil::passNativeException(env, U(context));
    return nullptr;
  }
  if (result == nullptr) return nullptr;
  JavaExceptionsAside::keep(env);
  return XmlDocumentJava::packageForJava(env, result);
}

extern "C" JNIEXPORT jobject JNICALL Java_com_tarvex_qel_vantix_engine_NativeQuery_query(JNIEnv* env, jobject,
                                                                                       jlong handle,
                                                                                       jobject document) {
  const char16_t* context = u"XmlQueryProcessor::query()";
  XmlQueryProcessor* processor = required<XmlQueryProcessor>(env, handle, context);
  if (processor == nullptr) return nullptr;
  // No registration: this runs from Java code called back by a running shim, and ending a second
  // registration would erase the outer call's entry.
  return documentCall(env, document, context, false, [processor](XmlDocument* d) { return processor->query(d); });
}

extern "C" JNIEXPORT jobject JNICALL Java_com_tarvex_qel_vantix_engine_NativeSubscriptionShim_execute(
    JNIEnv* env, jobject, jlong handle, jobject document, jobject queryProcessor) {
  const char16_t* context = u"SubscriptionShim::execute()";
  SubscriptionShim* shim = required<SubscriptionShim>(env, handle, context);
  if (shim == nullptr) return nullptr;
  QueryJava query(env, queryProcessor);  // its exceptions are set aside for documentCall
  // The query processor outlives this call, so it is there both while the shim queries and while
  // the result is packaged.
  return documentCall(env, document, context, true,
                      [shim, &query](XmlDocument* d) { return shim->execute(d, &query); });
}

extern "C" JNIEXPORT jobject JNICALL Java_com_tarvex_qel_vantix_engine_NativeSubscriptionShim_init(JNIEnv* env,
                                                                                                 jobject,
                                                                                                 jlong handle,
                                                                                                 jobject document) {
  return onObject<SubscriptionShim>(env, handle, document, u"SubscriptionShim::init()",
                                [](auto* shim, XmlDocument* d) { return shim->init(d); });
}
