// Java exceptions raised from natives.
#include "jni/jni_util.h"

#include "dirapi/text.h"

namespace {

// Makes the exception object and throws it; false when the class or its
// constructor is missing (the lookup's exception cleared).
bool throwWith(JNIEnv* env, const char* className, const unsigned short* message) {
  jclass cls = env->FindClass(className);
  if (cls == nullptr) {
    env->ExceptionClear();
    return false;
  }
  jmethodID ctor = env->GetMethodID(cls, "<init>", "(Ljava/lang/String;)V");
  if (ctor == nullptr) {
    env->ExceptionClear();
    env->DeleteLocalRef(cls);
    return false;
  }
  jstring text = nullptr;
  if (message != nullptr) {
    text = env->NewString(reinterpret_cast<const jchar*>(message),
                          static_cast<jsize>(DSunilen(reinterpret_cast<const unicode*>(message))));
    if (text == nullptr) {  // out of memory: that exception stays pending
      env->DeleteLocalRef(cls);
      return true;
    }
  }
  jobject error = env->NewObject(cls, ctor, text);
  if (error != nullptr) {
    env->Throw(static_cast<jthrowable>(error));
    env->DeleteLocalRef(error);
  }
  if (text != nullptr) env->DeleteLocalRef(text);
  env->DeleteLocalRef(cls);
  return true;
}

}  // namespace

void JNIUtil::throwJavaException(JNIEnv* env, const char* className, const unsigned short* message) {
  if (env->ExceptionCheck()) env->ExceptionClear();
  if (!throwWith(env, className, message)) throwWith(env, "java/lang/RuntimeException", message);
}

void NativeUtil::passNativeException(JNIEnv* env, const unsigned short* context) {
  static const char16_t prefix[] = u"Exception caused by: ";
  constexpr size_t kMax = 1023;
  unsigned short text[kMax + 1];
  size_t n = 0;
  for (const char16_t* p = prefix; *p != 0 && n < kMax; ++p) text[n++] = static_cast<unsigned short>(*p);
  for (const unsigned short* p = context; p != nullptr && *p != 0 && n < kMax; ++p) text[n++] = *p;
  text[n] = 0;
  throwKTDException(env, text);
}

void NativeUtil::throwKTDException(JNIEnv* env, const unsigned short* message) {
  JNIUtil::throwJavaException(env, "com/tarvex/qel/vantix/engine/KTDException", message);
}
