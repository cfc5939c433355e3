// The machine of the module's machine tests: one per program, with the
// engine's jar on its class path, made before the first test; and a fixture
// of the server stand-in whose test thread is attached to it, inside a local
// frame of its own.
#ifndef KTDIM_TESTS_JVM_MACHINE_H
#define KTDIM_TESTS_JVM_MACHINE_H

#include <jni.h>

#include <memory>
#include <string>

#include "jvm_test_support.h"
#include "support/server_fixture.h"

namespace ktdimtest {

JavaVM* machine();

class MachineTest : public ServerTest {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    attached_ = std::make_unique<jvmtest::Attached>(machine());
    env_ = attached_->env();
    ASSERT_NE(env_, nullptr);
    ASSERT_EQ(env_->PushLocalFrame(256), 0);  // the test's references go with it
    framed_ = true;
  }
  void TearDown() override {
    if (framed_) env_->PopLocalFrame(nullptr);
    attached_.reset();
    ServerTest::TearDown();
  }
  // The class and message of the pending exception, which is cleared;
  // "" when none is pending.
  std::string pending() {
    jthrowable t = env_->ExceptionOccurred();
    if (t == nullptr) return "";
    env_->ExceptionClear();
    jclass classClass = env_->FindClass("java/lang/Class");
    jclass throwable = classClass != nullptr ? env_->FindClass("java/lang/Throwable") : nullptr;
    if (throwable == nullptr) return "<lookup failed>";
    jmethodID getName = env_->GetMethodID(classClass, "getName", "()Ljava/lang/String;");
    jmethodID getMessage = env_->GetMethodID(throwable, "getMessage", "()Ljava/lang/String;");
    if (getName == nullptr || getMessage == nullptr) return "<lookup failed>";
    auto name = static_cast<jstring>(env_->CallObjectMethod(env_->GetObjectClass(t), getName));
    if (jvmtest::takeException(env_)) return "<getName failed>";
    auto message = static_cast<jstring>(env_->CallObjectMethod(t, getMessage));
    if (jvmtest::takeException(env_)) return "<getMessage failed>";
    return jvmtest::text(env_, name) + ": " + jvmtest::text(env_, message);
  }
  JNIEnv* env_ = nullptr;

 private:
  std::unique_ptr<jvmtest::Attached> attached_;
  bool framed_ = false;
};

}  // namespace ktdimtest

#endif
