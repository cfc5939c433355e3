// Java exceptions raised from natives.
#include "jni/jni_util.h"

#include <string.h>

#include <initializer_list>
#include <new>

#include "dirapi/text.h"

namespace {

// Makes the exception object and throws it; false when the class or its
// constructor is missing (the lookup's exception cleared).
bool throwWith(JNIEnv* env, const char* className, const unsigned short* message) {
  // FindClass wants the slash-separated form, such as java/lang/RuntimeException, and must not run
  // with an exception pending; throwJavaException clears one first.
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
    // NewString takes a count of 16-bit units rather than looking for a terminator, so the length
    // is measured here.
    text = env->NewString(reinterpret_cast<const jchar*>(message),
                          static_cast<jsize>(DSunilen(reinterpret_cast<const unicode*>(message))));
    if (text == nullptr) {  // out of memory: that exception stays pending
      // True means that something is pending, not that the requested class was thrown, so the
      // caller does not try its fallback on top of the memory error.
      env->DeleteLocalRef(cls);
      return true;
    }
  }
  // A null text reaches the constructor as a null String. If the constructor itself throws, error
  // is null, that exception stays pending and the result is still true.
  jobject error = env->NewObject(cls, ctor, text);
  if (error != nullptr) {
    env->Throw(static_cast<jthrowable>(error));
    env->DeleteLocalRef(error);
  }
  if (text != nullptr) env->DeleteLocalRef(text);
  env->DeleteLocalRef(cls);
  return true;
}

// A null text gives null with nothing pending, while a failed NewString gives null with its
// exception pending.
jstring newString(JNIEnv* env, const unsigned short* text) {
  if (text == nullptr) return nullptr;
  return env->NewString(reinterpret_cast<const jchar*>(text),
                        static_cast<jsize>(DSunilen(reinterpret_cast<const unicode*>(text))));
}

// Clears a pending exception; true when there was one.
bool cleared(JNIEnv* env) {
  if (!env->ExceptionCheck()) return false;
  env->ExceptionClear();
  return true;
}

// Takes null entries too, so a caller can list every reference it might have made and use one
// clean-up for success and failure.
void deleteLocals(JNIEnv* env, std::initializer_list<jobject> refs) {
  for (jobject r : refs)
    if (r != nullptr) env->DeleteLocalRef(r);
}

}  // namespace

char* JNIUtil::getStringText(JNIEnv* env, jstring s) {
  if (s != nullptr) {
    const jsize n = env->GetStringUTFLength(s);
    const char* chars = cleared(env) ? nullptr : env->GetStringUTFChars(s, nullptr);
    if (chars != nullptr) {
      // The length counts bytes of modified UTF-8, not characters: "aé" gives 1 + 2 = 3, so four
      // bytes are allocated. A zero character inside the string is encoded as two non-zero bytes,
      // so the terminator is the only zero byte.
      char* text = new char[static_cast<size_t>(n) + 1];
      memcpy(text, chars, static_cast<size_t>(n));
      text[n] = 0;
      // The characters belong to the machine and are invalid after this call, which is why they
      // are copied first.
      env->ReleaseStringUTFChars(s, chars);
      return text;
    }
    cleared(env);
  }
  return new char[1]{0};
}

unsigned short* JNIUtil::getStringWideText(JNIEnv* env, jstring s) {
  if (s != nullptr) {
    const jsize n = env->GetStringLength(s);
    auto* text = new unsigned short[static_cast<size_t>(n) + 1];
    // Copies straight into the new array, so unlike the UTF-8 variant there is nothing to release.
    // The length counts 16-bit units, and a surrogate pair takes two of them.
    env->GetStringRegion(s, 0, n, reinterpret_cast<jchar*>(text));
    if (!cleared(env)) {
      text[n] = 0;
      return text;
    }
    delete[] text;
  }
  return new unsigned short[1]{0};
}

jstring JNIUtil::getThrowableString(JNIEnv* env, jthrowable t) {
  // Method calls are not allowed while an exception is pending. The caller must already hold t as
  // a reference, because after this line the machine no longer offers it.
  cleared(env);
  if (t == nullptr) return nullptr;
  jclass cls = env->GetObjectClass(t);
  jmethodID getMessage = cls != nullptr ? env->GetMethodID(cls, "getMessage", "()Ljava/lang/String;") : nullptr;
  jstring message = nullptr;
  if (getMessage != nullptr) {
    message = static_cast<jstring>(env->CallObjectMethod(t, getMessage));
    // An overridden getMessage can throw as well; that exception is dropped and the throwable
    // counts as having no message.
    if (cleared(env)) message = nullptr;
  } else {
    cleared(env);
  }
  deleteLocals(env, {cls});
  // The result is a local reference that the caller has to delete, as the two functions below do
  // once they have copied the text.
  return message;
}

// A throwable without a message gives "", since getStringText turns the null string into an empty
// array.
char* JNIUtil::getThrowableMessage(JNIEnv* env, jthrowable t) {
  jstring message = getThrowableString(env, t);
  char* text = getStringText(env, message);
  deleteLocals(env, {message});
  return text;
}

unsigned short* JNIUtil::getThrowableWideMessage(JNIEnv* env, jthrowable t) {
  jstring message = getThrowableString(env, t);
  unsigned short* text = getStringWideText(env, message);
  deleteLocals(env, {message});
  return text;
}

bool JNIUtil::setProperty(JNIEnv* env, const unsigned short* name, const unsigned short* value) {
  // Each lookup runs only when the one before it succeeded, because a failed one leaves an
  // exception pending. A non-null put therefore proves that all five lookups worked.
  jclass system = env->FindClass("java/lang/System");
  jclass properties = system != nullptr ? env->FindClass("java/util/Properties") : nullptr;
  jmethodID get = properties != nullptr
                      ? env->GetStaticMethodID(system, "getProperties", "()Ljava/util/Properties;")
                      : nullptr;
  jmethodID set = get != nullptr
                      ? env->GetStaticMethodID(system, "setProperties", "(Ljava/util/Properties;)V")
                      : nullptr;
  jmethodID put = set != nullptr
                      ? env->GetMethodID(properties, "put",
                                         "(Ljava/lang/Object;Ljava/lang/Object;)Ljava/lang/Object;")
                      : nullptr;
  if (put == nullptr || name == nullptr || value == nullptr) {
    cleared(env);
    deleteLocals(env, {system, properties});
    return false;
  }
  jstring key = newString(env, name);
  jstring text = key != nullptr ? newString(env, value) : nullptr;
  jobject props = text != nullptr ? env->CallStaticObjectMethod(system, get) : nullptr;
  jobject old = nullptr;
  if (props != nullptr && !env->ExceptionCheck()) {
    // The put returns the value that was stored before. It is kept only so that its local
    // reference can be deleted.
    old = env->CallObjectMethod(props, put, key, text);
    if (!env->ExceptionCheck()) env->CallStaticVoidMethod(system, set, props);
  }
  // When making the key or the text failed, props is null and the short circuit skips the first
  // clearing; the call on the next line then removes the pending memory error.
  const bool ok = props != nullptr && !cleared(env);
  cleared(env);
  deleteLocals(env, {old, props, text, key, system, properties});
  return ok;
}

void JNIUtil::throwJavaException(JNIEnv* env, const char* className, const unsigned short* message) {
  // An exception already pending is replaced, not chained, so a caller that needs its message must
  // read it beforehand.
  if (env->ExceptionCheck()) env->ExceptionClear();
  if (!throwWith(env, className, message)) throwWith(env, "java/lang/RuntimeException", message);
}

void NativeUtil::passNativeException(JNIEnv* env, const unsigned short* context) {
  static const char16_t prefix[] = u"Exception caused by: ";
  // Counts the units without the terminator, which has its own slot in the array. The prefix takes
  // 21 units, leaving 1002 for the context; a null context gives the prefix alone.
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
