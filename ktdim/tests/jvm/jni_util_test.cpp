// Java strings, throwable messages and system properties through JNIUtil.
#include "jni/jni_util.h"

#include <memory>
#include <string>

#include "jvm/machine.h"
#include "testsupport/u16.h"

namespace {

using testsupport::u16;
using testsupport::u16string;

// Checks the JNIUtil helpers against real Java objects: copying strings out, reading a throwable's
// message, throwing by class name and setting a system property. The copies come back as new
// arrays that the caller owns, hence the unique_ptr of array type around each. Several cases also
// check that a helper leaves no exception pending, since most JNI calls are not allowed while one
// is.
class JNIUtilTest : public ktdimtest::MachineTest {
 protected:
  jstring javaString(const u16string& s) {
    return env_->NewString(reinterpret_cast<const jchar*>(s.c_str()), static_cast<jsize>(s.size()));
  }
};

TEST_F(JNIUtilTest, StringCopiesAreTerminatedAndNeverNull) {
  const u16string text = u16("caf\xc3\xa9");
  std::unique_ptr<char[]> utf(JNIUtil::getStringText(env_, javaString(text)));
  EXPECT_STREQ(utf.get(), "caf\xc3\xa9");
  std::unique_ptr<unsigned short[]> wide(JNIUtil::getStringWideText(env_, javaString(text)));
  EXPECT_EQ(u16string(wide.get()), text);
  // A null Java string yields an allocated empty copy, so callers can read and delete the result
  // without a null check.
  std::unique_ptr<char[]> none(JNIUtil::getStringText(env_, nullptr));
  EXPECT_STREQ(none.get(), "");
  std::unique_ptr<unsigned short[]> wideNone(JNIUtil::getStringWideText(env_, nullptr));
  EXPECT_EQ(wideNone[0], 0);
}

TEST_F(JNIUtilTest, ThrowableMessages) {
  JNIUtil::throwJavaException(env_, "java/lang/IllegalStateException", u16("state").c_str());
  jthrowable t = env_->ExceptionOccurred();
  ASSERT_NE(t, nullptr);
  // The pending exception is cleared by the lookup.
  std::unique_ptr<char[]> message(JNIUtil::getThrowableMessage(env_, t));
  EXPECT_FALSE(env_->ExceptionCheck());
  EXPECT_STREQ(message.get(), "state");
  std::unique_ptr<unsigned short[]> wide(JNIUtil::getThrowableWideMessage(env_, t));
  EXPECT_EQ(u16string(wide.get()), u16("state"));
  // No message: null, and empty copies.
  jclass cls = env_->FindClass("java/lang/RuntimeException");
  jthrowable bare = static_cast<jthrowable>(env_->NewObject(cls, env_->GetMethodID(cls, "<init>", "()V")));
  // The string lookup tells "no message" apart by returning null, while the copying form turns it
  // into "".
  EXPECT_EQ(JNIUtil::getThrowableString(env_, bare), nullptr);
  std::unique_ptr<char[]> empty(JNIUtil::getThrowableMessage(env_, bare));
  EXPECT_STREQ(empty.get(), "");
}

// Looking up the unknown class raises an error of its own, yet what arrives is a RuntimeException
// that still carries the caller's text.
TEST_F(JNIUtilTest, MissingExceptionClassFallsBackToRuntimeException) {
  JNIUtil::throwJavaException(env_, "no/such/Class", u16("why").c_str());
  jthrowable t = env_->ExceptionOccurred();
  ASSERT_NE(t, nullptr);
  env_->ExceptionClear();
  jclass runtime = env_->FindClass("java/lang/RuntimeException");
  // Compares the exact class, so a subclass of RuntimeException would not pass.
  EXPECT_TRUE(env_->IsSameObject(env_->GetObjectClass(t), runtime));
  std::unique_ptr<char[]> message(JNIUtil::getThrowableMessage(env_, t));
  EXPECT_STREQ(message.get(), "why");
}

TEST_F(JNIUtilTest, SystemPropertyIsSet) {
  ASSERT_TRUE(JNIUtil::setProperty(env_, u16("ktdim.test.property").c_str(), u16("on").c_str()));
  jclass system = env_->FindClass("java/lang/System");
  jmethodID get = env_->GetStaticMethodID(system, "getProperty", "(Ljava/lang/String;)Ljava/lang/String;");
  auto value = static_cast<jstring>(env_->CallStaticObjectMethod(system, get, javaString(u16("ktdim.test.property"))));
  ASSERT_FALSE(jvmtest::takeException(env_));
  EXPECT_EQ(jvmtest::text(env_, value), "on");
  // A null name is reported by the return value alone, with no exception left behind.
  EXPECT_FALSE(JNIUtil::setProperty(env_, nullptr, u16("x").c_str()));
  EXPECT_FALSE(env_->ExceptionCheck());
}

}  // namespace
