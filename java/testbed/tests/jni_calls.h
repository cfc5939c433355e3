// Calls into Java for the engine doubles' test: classes, objects, methods
// and fields by name and signature. No JNI call is made while a Java
// exception is pending: a helper returns a null or zero result instead and
// leaves the exception for the caller to take with thrown().
//
// Local references are the caller's; tests run inside a local frame.
#ifndef JAVA_TESTBED_TESTS_JNI_CALLS_H
#define JAVA_TESTBED_TESTS_JNI_CALLS_H

#include <jni.h>

#include <string>
#include <type_traits>
#include <vector>

namespace jnicalls {

class Jni {
 public:
  explicit Jni(JNIEnv* env) : env_(env) {}
  JNIEnv* env() const { return env_; }
  bool pending() const { return env_->ExceptionCheck(); }

  // The class by its slash-separated name.
  jclass cls(const char* name) {
    if (pending()) return nullptr;
    return env_->FindClass(name);
  }

  template <class... A>
  jobject newObject(const char* className, const char* signature, A... args) {
    Local c(env_, cls(className));
    jmethodID m = c.get() == nullptr || pending() ? nullptr : env_->GetMethodID(c.get(), "<init>", signature);
    if (m == nullptr || pending()) return nullptr;
    jobject result = env_->NewObject(c.get(), m, args...);
    checked();
    return result;
  }

  template <class... A>
  jobject callStaticObject(const char* className, const char* name, const char* signature, A... args) {
    return callStatic(&JNIEnv::CallStaticObjectMethod, className, name, signature, args...);
  }
  template <class... A>
  void callStaticVoid(const char* className, const char* name, const char* signature, A... args) {
    callStatic(&JNIEnv::CallStaticVoidMethod, className, name, signature, args...);
  }
  template <class... A>
  jint callStaticInt(const char* className, const char* name, const char* signature, A... args) {
    return callStatic(&JNIEnv::CallStaticIntMethod, className, name, signature, args...);
  }
  template <class... A>
  jboolean callStaticBoolean(const char* className, const char* name, const char* signature, A... args) {
    return callStatic(&JNIEnv::CallStaticBooleanMethod, className, name, signature, args...);
  }

  template <class... A>
  jobject callObject(jobject target, const char* name, const char* signature, A... args) {
    return call(&JNIEnv::CallObjectMethod, target, name, signature, args...);
  }
  template <class... A>
  void callVoid(jobject target, const char* name, const char* signature, A... args) {
    call(&JNIEnv::CallVoidMethod, target, name, signature, args...);
  }
  template <class... A>
  jint callInt(jobject target, const char* name, const char* signature, A... args) {
    return call(&JNIEnv::CallIntMethod, target, name, signature, args...);
  }

  // A Java string of ASCII or modified UTF-8 text.
  jstring str(const std::string& text) {
    if (pending()) return nullptr;
    return env_->NewStringUTF(text.c_str());
  }

  // The text of a Java string; "null" for null.
  std::string text(jobject s) {
    if (s == nullptr) return "null";
    if (pending()) return "<pending>";
    const char* chars = env_->GetStringUTFChars(static_cast<jstring>(s), nullptr);
    if (chars == nullptr) return "<error>";
    std::string result = chars;
    env_->ReleaseStringUTFChars(static_cast<jstring>(s), chars);
    return result;
  }

  // The texts of a String[]; {"null"} for null.
  std::vector<std::string> texts(jobject array) {
    if (array == nullptr) return {"null"};
    std::vector<std::string> result;
    auto a = static_cast<jobjectArray>(array);
    jsize n = pending() ? 0 : env_->GetArrayLength(a);
    for (jsize i = 0; i < n && !pending(); i++) {
      jobject s = env_->GetObjectArrayElement(a, i);
      result.push_back(text(s));
      if (s != nullptr) env_->DeleteLocalRef(s);
    }
    return result;
  }

  // The bytes of a byte[] as text; "null" for null.
  std::string bytes(jobject array) {
    if (array == nullptr) return "null";
    if (pending()) return "<pending>";
    auto a = static_cast<jbyteArray>(array);
    std::string result(static_cast<size_t>(env_->GetArrayLength(a)), '\0');
    env_->GetByteArrayRegion(a, 0, static_cast<jsize>(result.size()), reinterpret_cast<jbyte*>(&result[0]));
    return result;
  }

  jbyteArray byteArray(const std::string& data) {
    if (pending()) return nullptr;
    jbyteArray a = env_->NewByteArray(static_cast<jsize>(data.size()));
    if (a != nullptr && !data.empty()) {
      env_->SetByteArrayRegion(a, 0, static_cast<jsize>(data.size()), reinterpret_cast<const jbyte*>(data.data()));
    }
    return a;
  }

  // Takes the pending exception: "<class name>: <message>", "" when none.
  std::string thrown() {
    if (!pending()) return "";
    jthrowable t = env_->ExceptionOccurred();
    env_->ExceptionClear();
    jobject c = callObject(t, "getClass", "()Ljava/lang/Class;");
    std::string name = text(callObject(c, "getName", "()Ljava/lang/String;"));
    std::string message = text(callObject(t, "getMessage", "()Ljava/lang/String;"));
    if (pending()) {
      env_->ExceptionClear();
      return "<exception while describing an exception>";
    }
    return name + ": " + message;
  }

 private:
  // A class reference deleted when the holder goes (allowed with an
  // exception pending).
  class Local {
   public:
    Local(JNIEnv* env, jclass c) : env_(env), c_(c) {}
    ~Local() {
      if (c_ != nullptr) env_->DeleteLocalRef(c_);
    }
    Local(const Local&) = delete;
    Local& operator=(const Local&) = delete;
    jclass get() const { return c_; }

   private:
    JNIEnv* env_;
    jclass c_;
  };

  // Every call into Java is followed by a look at the exception state, as the
  // JNI checks require before any further call.
  void checked() { env_->ExceptionCheck(); }

  // A static method of the named class called through `invoke` (one of
  // JNIEnv's CallStatic<Type>Method); R{} when it cannot be called.
  template <class R, class... A>
  R callStatic(R (JNIEnv::*invoke)(jclass, jmethodID, ...), const char* className, const char* name,
               const char* signature, A... args) {
    Local c(env_, cls(className));
    jmethodID m = c.get() == nullptr || pending() ? nullptr : env_->GetStaticMethodID(c.get(), name, signature);
    if (m == nullptr || pending()) return R();
    if constexpr (std::is_void_v<R>) {
      (env_->*invoke)(c.get(), m, args...);
      checked();
    } else {
      R result = (env_->*invoke)(c.get(), m, args...);
      checked();
      return result;
    }
  }

  // A method of the target's class called through `invoke` (one of
  // JNIEnv's Call<Type>Method); R{} when it cannot be called.
  template <class R, class... A>
  R call(R (JNIEnv::*invoke)(jobject, jmethodID, ...), jobject target, const char* name, const char* signature,
         A... args) {
    if (target == nullptr || pending()) return R();
    jclass c = env_->GetObjectClass(target);
    jmethodID m = env_->GetMethodID(c, name, signature);
    env_->DeleteLocalRef(c);
    if (m == nullptr || pending()) return R();
    if constexpr (std::is_void_v<R>) {
      (env_->*invoke)(target, m, args...);
      checked();
    } else {
      R result = (env_->*invoke)(target, m, args...);
      checked();
      return result;
    }
  }

  JNIEnv* env_;
};

}  // namespace jnicalls

#endif  // JAVA_TESTBED_TESTS_JNI_CALLS_H
