// The engine's small natives in a real machine, called as the machine calls
// them: the error stream's two natives and the data codec.
#include <jni.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "crypto/zrs.h"
#include "dirserver/dirserver.h"
#include "dirserver/secrets.h"
#include "jvm/machine.h"
#include "jvm_test_support.h"
#include "support/server_fixture.h"

extern "C" {
JNIEXPORT void JNICALL Java_com_tarvex_qel_sivlog_JNIErrorStream_write(JNIEnv*, jobject, jint);
JNIEXPORT void JNICALL Java_com_tarvex_qel_sivlog_JNIErrorStream_writeBytes(JNIEnv*, jobject, jbyteArray, jint,
                                                                           jint, jboolean);
JNIEXPORT jbyteArray JNICALL Java_com_tarvex_qel_vantix_engine_event_DSEUtil_s1(JNIEnv*, jclass, jbyteArray,
                                                                               jbyteArray);
JNIEXPORT jbyteArray JNICALL Java_com_tarvex_qel_vantix_engine_event_DSEUtil_s2(JNIEnv*, jclass, jbyteArray,
                                                                               jbyteArray);
}

namespace {

class EngineNativesTest : public ktdimtest::MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_EQ(ZRS_Init(&module_), 0);
    dirserver::clearTraces();
  }
  void TearDown() override {
    ZRS_Shutdown();
    MachineTest::TearDown();
  }
  jbyteArray bytes(const std::string& s) {
    jbyteArray a = env_->NewByteArray(static_cast<jsize>(s.size()));
    env_->SetByteArrayRegion(a, 0, static_cast<jsize>(s.size()), reinterpret_cast<const jbyte*>(s.data()));
    return a;
  }
  std::string bytesOf(jbyteArray a) {
    std::string s(static_cast<size_t>(env_->GetArrayLength(a)), '\0');
    env_->GetByteArrayRegion(a, 0, static_cast<jsize>(s.size()), reinterpret_cast<jbyte*>(&s[0]));
    return s;
  }
  std::vector<dirserver::TraceRecord> lines() { return dirserver::traces(); }

  KEM_ModHandle module_ = nullptr;
};

TEST_F(EngineNativesTest, WriteTracesTheIntegerAsAnError) {
  Java_com_tarvex_qel_sivlog_JNIErrorStream_write(env_, nullptr, -42);
  ASSERT_EQ(lines().size(), 1u);
  EXPECT_EQ(lines()[0].colour, 12);
  EXPECT_EQ(lines()[0].text, "-42");
}

TEST_F(EngineNativesTest, WriteBytesTracesTheRangeOnly) {
  jbyteArray b = bytes("01234abcdefghij56789");
  Java_com_tarvex_qel_sivlog_JNIErrorStream_writeBytes(env_, nullptr, b, 5, 10, JNI_FALSE);
  EXPECT_EQ(pending(), "");
  Java_com_tarvex_qel_sivlog_JNIErrorStream_writeBytes(env_, nullptr, b, 0, 5, JNI_TRUE);
  Java_com_tarvex_qel_sivlog_JNIErrorStream_writeBytes(env_, nullptr, b, 20, 0, JNI_FALSE);  // nothing
  const auto traced = lines();
  ASSERT_EQ(traced.size(), 2u);
  EXPECT_EQ(traced[0].colour, 3);
  EXPECT_EQ(traced[0].text, "abcdefghij");
  EXPECT_EQ(traced[1].colour, 12);
  EXPECT_EQ(traced[1].text, "Error: 01234");
  env_->DeleteLocalRef(b);
}

TEST_F(EngineNativesTest, WriteBytesRefusesRangesOutsideTheArray) {
  jbyteArray b = bytes("0123456789");
  const jint ranges[][2] = {{-1, 2}, {0, -1}, {5, 6}, {11, 0}, {1, 0x7fffffff}};
  for (const auto& r : ranges) {
    Java_com_tarvex_qel_sivlog_JNIErrorStream_writeBytes(env_, nullptr, b, r[0], r[1], JNI_FALSE);
    EXPECT_EQ(pending(), "java.lang.ArrayIndexOutOfBoundsException: <null>") << r[0] << "," << r[1];
  }
  Java_com_tarvex_qel_sivlog_JNIErrorStream_writeBytes(env_, nullptr, nullptr, 0, 0, JNI_FALSE);
  EXPECT_EQ(pending(), "java.lang.NullPointerException: <null>");
  EXPECT_TRUE(lines().empty());
  env_->DeleteLocalRef(b);
}

TEST_F(EngineNativesTest, CodecUsesTheKeyInTwoHalves) {
  const std::string key = "abcdefg";  // 7 bytes: halves "abc" and "def"
  const std::string data = "the data";
  jbyteArray sealed = Java_com_tarvex_qel_vantix_engine_event_DSEUtil_s1(env_, nullptr, bytes(data), bytes(key));
  ASSERT_EQ(pending(), "");
  ASSERT_NE(sealed, nullptr);
  std::vector<uint8_t> expected;
  ASSERT_EQ(dirserver::encodeWithKeyParts(reinterpret_cast<const uint8_t*>("abc"), 3,
                                          reinterpret_cast<const uint8_t*>("def"), 3,
                                          reinterpret_cast<const uint8_t*>(data.data()), data.size(), &expected,
                                          false),
            0);
  EXPECT_EQ(bytesOf(sealed), std::string(expected.begin(), expected.end()));
  jbyteArray plain = Java_com_tarvex_qel_vantix_engine_event_DSEUtil_s2(env_, nullptr, sealed, bytes(key));
  ASSERT_EQ(pending(), "");
  EXPECT_EQ(bytesOf(plain), data);
}

TEST_F(EngineNativesTest, CodecOfEmptyDataIsEmpty) {
  jbyteArray sealed = Java_com_tarvex_qel_vantix_engine_event_DSEUtil_s1(env_, nullptr, bytes(""), bytes("kkkk"));
  const std::string error = pending();
  if (error.empty()) {
    ASSERT_NE(sealed, nullptr);
    EXPECT_EQ(env_->GetArrayLength(sealed), 0);
  } else {
    EXPECT_EQ(error, "com.tarvex.qel.vantix.engine.KTDException: Encryption failed");
  }
}

TEST_F(EngineNativesTest, CodecRefusesMissingArguments) {
  struct Case {
    bool decrypt;
    bool withData;
    bool withKey;
    const char* message;
  } cases[] = {
      {false, true, false, "Missing encryption key"},
      {true, true, false, "Missing decryption key"},
      {false, false, true, "Missing data"},
      {true, false, true, "Missing data"},
      {false, false, false, "Missing encryption key"},
  };
  for (const Case& c : cases) {
    jbyteArray data = c.withData ? bytes("d") : nullptr;
    jbyteArray key = c.withKey ? bytes("kk") : nullptr;
    jbyteArray out = c.decrypt ? Java_com_tarvex_qel_vantix_engine_event_DSEUtil_s2(env_, nullptr, data, key)
                               : Java_com_tarvex_qel_vantix_engine_event_DSEUtil_s1(env_, nullptr, data, key);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(pending(), std::string("com.tarvex.qel.vantix.engine.KTDException: ") + c.message);
  }
}

}  // namespace
