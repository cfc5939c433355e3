// The machine of the module's machine tests: one per program, with the
// engine's jar on its class path, made before the first test; and a fixture
// of the server stand-in whose test thread is attached to it, inside a local
// frame of its own.
#ifndef KTDIM_TESTS_JVM_MACHINE_H
#define KTDIM_TESTS_JVM_MACHINE_H

#include <jni.h>

#include <memory>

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
  JNIEnv* env_ = nullptr;

 private:
  std::unique_ptr<jvmtest::Attached> attached_;
  bool framed_ = false;
};

}  // namespace ktdimtest

#endif
