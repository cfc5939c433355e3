// The trace hooks in a real machine: the level and trace file of the Java
// trace class, lines to the server's trace and to Trace.traceToFile, and a
// pending Java exception kept through a hook.
#include <jni.h>

#include <string>

#include "dirserver/dirserver.h"
#include "jni/server_interface.h"
#include "jvm_test_support.h"
#include "jvm/machine.h"
#include "support/server_fixture.h"

extern "C" {
// The three hooks form one life cycle: init fills in the level and an opaque context through its
// references, each line is passed with that context, and stop ends it. The prototypes are repeated
// here and have to match the definitions.
void traceInitHook(int& level, void*& context);
void traceHook(const char* line, void* context);
void traceStopHook(void* context);
}

namespace {

class TraceHooksTest : public ktdimtest::MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    if (HasFatalFailure()) return;
    trace_ = env_->FindClass("com/tarvex/qel/vantix/engine/Trace");
    ASSERT_NE(trace_, nullptr);
    ASSERT_EQ(KTServerInterface::classInitialize(), 0);
    // Static Java fields keep their values while the class is loaded, so level and file are put to
    // a known state before the test body runs.
    setLevel(0);
    setTraceFile(false);
    dirserver::clearTraces();
  }
  void TearDown() override {
    // Most tests here end with the thread still registered, so the registration is dropped before
    // the classes and the machine go.
    KTServerInterface::unregisterJavaThread();
    KTServerInterface::classCleanup();
    MachineTest::TearDown();
  }
  void setLevel(int level) {
    env_->SetStaticIntField(trace_, env_->GetStaticFieldID(trace_, "traceLevel", "I"), level);
  }
  // An in-memory trace file, or none.
  void setTraceFile(bool set) {
    if (set) {
      env_->CallStaticVoidMethod(trace_, env_->GetStaticMethodID(trace_, "captureInMemory", "()V"));
      ASSERT_FALSE(jvmtest::takeException(env_));
    } else {
      env_->SetStaticObjectField(trace_, env_->GetStaticFieldID(trace_, "traceFile", "Ljava/io/OutputStream;"),
                                 nullptr);
    }
  }
  std::string captured() {
    auto s = static_cast<jstring>(
        env_->CallStaticObjectMethod(trace_, env_->GetStaticMethodID(trace_, "captured", "()Ljava/lang/String;")));
    // The exception is taken here, so a failed call gives a text no trace line equals and leaves
    // nothing pending for later JNI calls.
    if (jvmtest::takeException(env_)) return "<failed>";
    return jvmtest::text(env_, s);
  }

  jclass trace_ = nullptr;
};

TEST_F(TraceHooksTest, WithoutARegisteredThreadNothingIsTraced) {
  setLevel(7);
  // Both outputs start with values that differ from the expected ones, so 0 and null must have
  // been written by the hook. Level 7 on the Java side shows that it is not read without a
  // registration.
  int level = 99;
  void* context = &level;
  traceInitHook(level, context);
  EXPECT_EQ(level, 0);
  EXPECT_EQ(context, nullptr);
  // The null context that init handed out has to be accepted by stop.
  traceStopHook(nullptr);
}

TEST_F(TraceHooksTest, LevelIsReadWhenATraceObjectIsMade) {
  KTServerInterface::registerJavaThread(env_);
  setLevel(5);
  int first = 0, second = 0;
  void *firstContext = nullptr, *secondContext = nullptr;
  // Each init reads the Java field anew: 5 here, then 9 after the change, while the first value
  // stays what it was.
  traceInitHook(first, firstContext);
  setLevel(9);
  traceInitHook(second, secondContext);
  EXPECT_EQ(first, 5);
  EXPECT_EQ(second, 9);
  EXPECT_NE(firstContext, nullptr);
  traceStopHook(firstContext);
  traceStopHook(secondContext);
}

TEST_F(TraceHooksTest, LinesGoToTheServerAndToTheTraceFile) {
  KTServerInterface::registerJavaThread(env_);
  setTraceFile(true);
  setLevel(3);
  int level = 0;
  void* context = nullptr;
  traceInitHook(level, context);
  traceHook("first line\n", context);
  // The two targets treat this prefix differently. The trace file keeps the line as given, whereas
  // the server gets colour 11 and the bare text "marked", without the newline.
  traceHook("%11Cmarked\n", context);
  EXPECT_EQ(captured(), "first line\n%11Cmarked\n");
  const auto lines = dirserver::traces();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].colour, 3);
  EXPECT_EQ(lines[0].text, "first line");
  EXPECT_EQ(lines[1].colour, 11);
  EXPECT_EQ(lines[1].text, "marked");
  // Without the thread's registration the line reaches the server only.
  KTServerInterface::unregisterJavaThread();
  traceHook("server only\n", context);
  EXPECT_EQ(captured(), "first line\n%11Cmarked\n");
  // Registered again so that stop runs under the same conditions as init did.
  KTServerInterface::registerJavaThread(env_);
  traceStopHook(context);
}

TEST_F(TraceHooksTest, NoTraceFileAtCreationMeansServerOnly) {
  KTServerInterface::registerJavaThread(env_);
  int level = 0;
  void* context = nullptr;
  traceInitHook(level, context);
  setTraceFile(true);  // too late for this trace object
  // The level is still 0 from SetUp, yet the server receives the line: the hook passes on what it
  // is given and does not filter by level.
  traceHook("line\n", context);
  EXPECT_EQ(captured(), "");
  EXPECT_EQ(dirserver::traces().size(), 1u);
  traceStopHook(context);
}

TEST_F(TraceHooksTest, PendingExceptionIsKeptThroughTheHooks) {
  KTServerInterface::registerJavaThread(env_);
  setTraceFile(true);
  setLevel(4);
  // Looked up before the throw, since FindClass may not be called while an exception is pending.
  jclass runtime = env_->FindClass("java/lang/RuntimeException");
  ASSERT_EQ(env_->ThrowNew(runtime, "kept"), 0);
  int level = 0;
  void* context = nullptr;
  // With an exception pending, JNI allows few calls beyond clearing and releasing. The hooks
  // therefore have to set it aside for their field reads and method calls and put it back before
  // they return.
  traceInitHook(level, context);
  traceHook("while pending\n", context);
  traceStopHook(context);
  jthrowable pending = env_->ExceptionOccurred();
  ASSERT_NE(pending, nullptr);
  // Cleared before the checks, because IsInstanceOf and the calls in captured() need an
  // environment with nothing pending. The reference fetched above stays valid.
  env_->ExceptionClear();
  EXPECT_TRUE(env_->IsInstanceOf(pending, runtime));
  EXPECT_EQ(level, 4);
  EXPECT_EQ(captured(), "while pending\n");
}

}  // namespace
