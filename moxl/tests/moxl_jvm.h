// The world of the bridge's tests: the directory server stand-in running
// in this process (its names exported, as dirserverd exports them), and one
// Java virtual machine, loaded through libzolt, with the client's classes
// (moxel.jar) and the test classes (moxeltest.jar) on its class path and
// libmoxl loaded by tarvex.moxel.Moxel.initialize() as the engine module
// has it loaded. Each test runs attached, inside a local frame, with the
// server's call record and scripted replies cleared, and must leave no
// exception pending.
#ifndef MOXL_TESTS_MOXL_JVM_H
#define MOXL_TESTS_MOXL_JVM_H

#include <gtest/gtest.h>
#include <jni.h>

#include <memory>
#include <string>
#include <vector>

#include "dirapi/dirapi.h"
#include "dirserver/dirserver.h"
#include "jni_calls.h"
#include "jvm_test_support.h"

namespace moxltest {

// The pending exception, taken: its class ("" when none), message and, for
// an MXException, its code.
struct Thrown {
  std::string cls;
  std::string message;
  int code = 0;
  bool operator==(const Thrown& o) const { return cls == o.cls && message == o.message && code == o.code; }
};
std::ostream& operator<<(std::ostream& os, const Thrown& t);
// What tests compare a native's outcome with.
Thrown none();
Thrown mx(const std::string& operation, int code);
Thrown java(const std::string& cls, const std::string& message);
inline Thrown npe(const std::string& message) { return java("java.lang.NullPointerException", message); }
inline Thrown iae(const std::string& message) { return java("java.lang.IllegalArgumentException", message); }
inline Thrown oom(const std::string& message) { return java("java.lang.OutOfMemoryError", message); }

class MoxlTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  JNIEnv* env() const { return env_; }
  jnicalls::Jni jni() const { return jnicalls::Jni(env_); }
  // Takes the pending exception.
  Thrown caught();

  // A new MXContext object with these fields.
  jobject contextObject(jint handle, jint epoch = 1);
  // A new context of the server, freed when the test ends, as an MXContext.
  jobject newContext(DDCContext* handle = nullptr);
  // A new object of a class by its constructor.
  template <class... A>
  jobject make(const char* cls, const char* signature, A... args) {
    return jni().newObject(cls, signature, args...);
  }
  // An instance method returning long or boolean (0 or false when it
  // cannot be called; the exception stays for caught()).
  template <class... A>
  jlong callLong(jobject target, const char* name, const char* signature, A... args) {
    jmethodID m = methodOf(target, name, signature);
    if (m == nullptr) return 0;
    const jlong r = env_->CallLongMethod(target, m, args...);
    env_->ExceptionCheck();
    return r;
  }
  template <class... A>
  jboolean callBoolean(jobject target, const char* name, const char* signature, A... args) {
    jmethodID m = methodOf(target, name, signature);
    if (m == nullptr) return JNI_FALSE;
    const jboolean r = env_->CallBooleanMethod(target, m, args...);
    env_->ExceptionCheck();
    return r;
  }
  jobject holderInt(jint value = 0) { return make("tarvex/moxel/MXInt", "(I)V", value); }
  jobject holderLong(jlong value = 0) { return make("tarvex/moxel/MXLong", "(J)V", value); }
  jint intValue(jobject holder);
  jlong longValue(jobject holder);
  jobject stringBuffer(const std::string& text);
  std::string bufferText(jobject stringBuffer);
  // An int or long field's value.
  jint intField(jobject object, const char* name);
  jlong longField(jobject object, const char* name);
  jobject objectField(jobject object, const char* name, const char* signature);

  // A native of libmoxl by its exported name, for calls with objects the
  // Java side would not let through (classes that lack a member).
  static void* native(const char* name);

  // Calls of a server function recorded during this test.
  static std::vector<dirserver::Call> calls(const std::string& function) { return dirserver::calls(function); }

 private:
  // The method of the object's class; null when there is none.
  jmethodID methodOf(jobject object, const char* name, const char* signature);
  // The field of the object's class; null when there is none (its error pending).
  jfieldID fieldOf(jobject object, const char* name, const char* signature);
  std::unique_ptr<jvmtest::Attached> attached_;
  JNIEnv* env_ = nullptr;
  std::vector<DDCContext> contexts_;
};

}  // namespace moxltest

#endif
