// Small helpers of the machine tests: Java strings and string arrays, and
// calls of static and instance methods looked up by name. A failed lookup
// fails the test through an empty result; the callers check the pending
// exception themselves.
#ifndef KTDIM_TESTS_JVM_JAVA_CALLS_H
#define KTDIM_TESTS_JVM_JAVA_CALLS_H

#include <jni.h>

#include <stdarg.h>

#include <string>
#include <vector>

#include "jvm_test_support.h"

namespace ktdimtest {

inline jstring javaString(JNIEnv* env, const std::string& s) { return env->NewStringUTF(s.c_str()); }

// The elements of a String[]; {"(null)"} for a null array.
inline std::vector<std::string> javaStrings(JNIEnv* env, jobject array) {
  if (array == nullptr) return {"(null)"};
  auto a = static_cast<jobjectArray>(array);
  std::vector<std::string> out;
  const jsize n = env->GetArrayLength(a);
  for (jsize i = 0; i < n; ++i) {
    auto s = static_cast<jstring>(env->GetObjectArrayElement(a, i));
    out.push_back(s == nullptr ? "(null)" : jvmtest::text(env, s));
    if (s != nullptr) env->DeleteLocalRef(s);
  }
  return out;
}

// A static method's object result (null for a void method or a failed
// lookup).
inline jobject callStatic(JNIEnv* env, const char* className, const char* name, const char* signature, ...) {
  jclass cls = env->FindClass(className);
  jmethodID m = cls != nullptr ? env->GetStaticMethodID(cls, name, signature) : nullptr;
  if (m == nullptr) return nullptr;
  va_list args;
  va_start(args, signature);
  const std::string sig = signature;
  jobject result = nullptr;
  if (sig.back() == 'V')
    env->CallStaticVoidMethodV(cls, m, args);
  else
    result = env->CallStaticObjectMethodV(cls, m, args);
  va_end(args);
  env->ExceptionCheck();  // the caller looks at it; this marks it checked
  env->DeleteLocalRef(cls);
  return result;
}

inline jobject callMethod(JNIEnv* env, jobject object, const char* name, const char* signature, ...) {
  jclass cls = env->GetObjectClass(object);
  jmethodID m = env->GetMethodID(cls, name, signature);
  env->DeleteLocalRef(cls);
  if (m == nullptr) return nullptr;
  va_list args;
  va_start(args, signature);
  const std::string sig = signature;
  jobject result = nullptr;
  if (sig.back() == 'V')
    env->CallVoidMethodV(object, m, args);
  else
    result = env->CallObjectMethodV(object, m, args);
  va_end(args);
  env->ExceptionCheck();
  return result;
}

inline jobject newObject(JNIEnv* env, const char* className, const char* signature, ...) {
  jclass cls = env->FindClass(className);
  jmethodID m = cls != nullptr ? env->GetMethodID(cls, "<init>", signature) : nullptr;
  if (m == nullptr) return nullptr;
  va_list args;
  va_start(args, signature);
  jobject result = env->NewObjectV(cls, m, args);
  va_end(args);
  env->ExceptionCheck();
  env->DeleteLocalRef(cls);
  return result;
}

// A Java XmlDocument of the XML text.
inline jobject javaDocument(JNIEnv* env, const std::string& xml) {
  jstring text = javaString(env, xml);
  jobject doc = callStatic(env, "com/tarvex/qel/vantix/driver/XmlDocument", "fromText",
                           "(Ljava/lang/String;)Lcom/tarvex/qel/vantix/driver/XmlDocument;", text);
  env->ExceptionCheck();
  env->DeleteLocalRef(text);
  return doc;
}

// Its XML text ("" without content).
inline std::string javaXml(JNIEnv* env, jobject document) {
  auto s = static_cast<jstring>(callMethod(env, document, "toXml", "()Ljava/lang/String;"));
  if (jvmtest::takeException(env) || s == nullptr) return "<toXml failed>";
  std::string out = jvmtest::text(env, s);
  env->DeleteLocalRef(s);
  return out;
}

}  // namespace ktdimtest

#endif
