// Calls into Java that tell whether the natives are registered: a native of
// the table's first row (Driver.killDriver) and of a late row
// (DSEUtil.s1, which throws "Missing encryption key" for a null key).
#ifndef KTDIM_TESTS_JVM_REGISTRATION_PROBE_H
#define KTDIM_TESTS_JVM_REGISTRATION_PROBE_H

#include <jni.h>

#include <string>

#include "jvm_test_support.h"

namespace ktdimtest {

class RegistrationProbe {
 public:
  static constexpr const char* kUnlinked = "unlinked";
  static constexpr const char* kLinked = "com.tarvex.qel.vantix.engine.KTDException: Missing encryption key";

  explicit RegistrationProbe(JNIEnv* env) : env_(env) {}

  // "" when Driver.killDriver(0) ran, kUnlinked when it is not registered.
  std::string callEarly() {
    jclass cls = env_->FindClass("com/tarvex/qel/vantix/engine/Driver");
    jmethodID m = cls != nullptr ? env_->GetStaticMethodID(cls, "killDriver", "(J)V") : nullptr;
    if (m == nullptr) return "<lookup failed>";
    env_->CallStaticVoidMethod(cls, m, static_cast<jlong>(0));
    env_->DeleteLocalRef(cls);
    return outcome();
  }
  // kLinked or kUnlinked.
  std::string callLate() {
    jclass cls = env_->FindClass("com/tarvex/qel/vantix/engine/event/DSEUtil");
    jmethodID m = cls != nullptr ? env_->GetStaticMethodID(cls, "s1", "([B[B)[B") : nullptr;
    if (m == nullptr) return "<lookup failed>";
    jobject r = env_->CallStaticObjectMethod(cls, m, nullptr, nullptr);
    if (r != nullptr) env_->DeleteLocalRef(r);
    env_->DeleteLocalRef(cls);
    return outcome();
  }
  int initCalls() {
    jclass cls = env_->FindClass("com/tarvex/qel/sivlog/JNIErrorStream");
    jmethodID m = cls != nullptr ? env_->GetStaticMethodID(cls, "initCalls", "()I") : nullptr;
    if (m == nullptr) return -1;
    const int n = env_->CallStaticIntMethod(cls, m);
    env_->DeleteLocalRef(cls);
    return jvmtest::takeException(env_) ? -1 : n;
  }

 private:
  // The pending exception as "<class>: <message>", kUnlinked for an
  // UnsatisfiedLinkError; "" when none. Cleared.
  std::string outcome() {
    jthrowable t = env_->ExceptionOccurred();
    if (t == nullptr) return "";
    env_->ExceptionClear();
    jclass unlinked = env_->FindClass("java/lang/UnsatisfiedLinkError");
    const bool isUnlinked = unlinked != nullptr && env_->IsInstanceOf(t, unlinked);
    std::string result = isUnlinked ? kUnlinked : describe(t);
    if (unlinked != nullptr) env_->DeleteLocalRef(unlinked);
    env_->DeleteLocalRef(t);
    return result;
  }
  std::string describe(jthrowable t) {
    jclass throwable = env_->FindClass("java/lang/Throwable");
    jmethodID toString = env_->GetMethodID(throwable, "toString", "()Ljava/lang/String;");
    auto s = static_cast<jstring>(env_->CallObjectMethod(t, toString));
    env_->DeleteLocalRef(throwable);
    if (jvmtest::takeException(env_)) return "<toString failed>";
    std::string text = jvmtest::text(env_, s);
    env_->DeleteLocalRef(s);
    return text;
  }
  JNIEnv* env_;
};

}  // namespace ktdimtest

#endif
