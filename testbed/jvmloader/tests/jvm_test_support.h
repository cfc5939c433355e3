// Helpers of the test programs that host a Java virtual machine: the
// program's claim on the machine, a thread attached for a scope, and the
// check after a JNI call that can raise.
#ifndef ZOLT_TESTS_JVM_TEST_SUPPORT_H
#define ZOLT_TESTS_JVM_TEST_SUPPORT_H

#include <gtest/gtest.h>
#include <jni.h>

#include <string>

#include "testsupport/jni_thread.h"
#include "zolt/zolt.h"

namespace jvmtest {

// The machine, asked for with `hook` on first use (no debug agent) and given
// back by release(); the machine itself stays for the rest of the process.
class MachineClaim {
 public:
  explicit MachineClaim(ZOLT_TRACE_HOOK hook) : hook_(hook) {}
  JavaVM* get() {
    if (vm_ == nullptr) {
      int rc = ZOLT_GetJVM(&vm_, hook_, 0, 0);
      if (rc != ZOLT_OK) {
        ADD_FAILURE() << "ZOLT_GetJVM: " << rc;
        vm_ = nullptr;
      }
    }
    return vm_;
  }
  void release() {
    if (vm_ != nullptr) {
      EXPECT_EQ(ZOLT_ReleaseJVM(hook_), ZOLT_OK);
      vm_ = nullptr;  // a repeated run claims it again
    }
  }

 private:
  ZOLT_TRACE_HOOK hook_;
  JavaVM* vm_ = nullptr;
};

// A thread attached for a scope, and the check after a JNI call that can
// raise: the shared test support's.
using Attached = testsupport::AttachedThread;
inline bool takeException(JNIEnv* env) { return testsupport::clearJavaException(env); }

// The text of a Java string (modified UTF-8); "<error>" when it cannot be
// read. The reference stays the caller's.
inline std::string text(JNIEnv* env, jstring s) {
  if (s == nullptr) return "<null>";
  const char* chars = env->GetStringUTFChars(s, nullptr);
  if (takeException(env) || chars == nullptr) return "<error>";
  std::string result = chars;
  env->ReleaseStringUTFChars(s, chars);
  return result;
}

}  // namespace jvmtest

#endif  // ZOLT_TESTS_JVM_TEST_SUPPORT_H
