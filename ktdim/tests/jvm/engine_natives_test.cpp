// The engine's small natives in a real machine, called as the machine calls
// them: the error stream's two natives and the data codec.
#include <jni.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "crypto/zrs.h"
#include "dirserver/dirserver.h"
#include "dirserver/secrets.h"
#include "dirserver/admin.h"
#include "driver/driver_list.h"
#include "jni/server_interface.h"
#include "jvm/machine.h"
#include "slog/status_log.h"
#include "statuslg_record.h"
#include "jvm_test_support.h"
#include "support/server_fixture.h"

extern "C" {
JNIEXPORT void JNICALL Java_com_tarvex_qel_sivlog_JNIErrorStream_write(JNIEnv*, jobject, jint);
JNIEXPORT void JNICALL Java_com_tarvex_qel_vantix_engine_ConfigAbstraction_setDriverThreadID(JNIEnv*, jclass, jlong,
                                                                                            jboolean);
JNIEXPORT jstring JNICALL Java_com_tarvex_qel_vantix_engine_ConfigAbstraction_getDriverPassword(JNIEnv*, jclass,
                                                                                              jlong);
JNIEXPORT void JNICALL Java_com_tarvex_qel_vantix_engine_ErrorLog_logStatusData(JNIEnv*, jclass, jint, jbyteArray);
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
    // A failed ASSERT in the base SetUp returns from that function only, so without this check the
    // codec would be set up on a fixture without a usable env_.
    if (HasFatalFailure()) return;
    ASSERT_EQ(ZRS_Init(&module_), 0);
    // Drops whatever the set-up traced, so the tests can count records from zero.
    dirserver::clearTraces();
  }
  void TearDown() override {
    ZRS_Shutdown();
    MachineTest::TearDown();
  }
  // The length is passed explicitly, so zero bytes survive and an empty string gives an empty
  // array, not null.
  jbyteArray bytes(const std::string& s) {
    jbyteArray a = env_->NewByteArray(static_cast<jsize>(s.size()));
    env_->SetByteArrayRegion(a, 0, static_cast<jsize>(s.size()), reinterpret_cast<const jbyte*>(s.data()));
    return a;
  }
  // The string gets its full size first, because GetByteArrayRegion writes straight into its
  // buffer.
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
  // Offset 5 and length 10 pick bytes 5 to 14 of the 20, which are the ten letters.
  Java_com_tarvex_qel_sivlog_JNIErrorStream_writeBytes(env_, nullptr, b, 5, 10, JNI_FALSE);
  EXPECT_EQ(pending(), "");
  // The last argument marks the text as an error: JNI_TRUE adds the "Error: " prefix and moves the
  // colour from 3 to 12.
  Java_com_tarvex_qel_sivlog_JNIErrorStream_writeBytes(env_, nullptr, b, 0, 5, JNI_TRUE);
  // Offset 20 with length 0 ends exactly at the array's end, so it is a valid range and raises
  // nothing, but it leaves no trace record either.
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
  // The array has 10 bytes. {5, 6} would end at 11; {11, 0} is empty but starts past the end; in
  // the last pair offset plus length exceeds the jint range, so a plain signed sum could not be
  // relied on to catch it.
  const jint ranges[][2] = {{-1, 2}, {0, -1}, {5, 6}, {11, 0}, {1, 0x7fffffff}};
  for (const auto& r : ranges) {
    Java_com_tarvex_qel_sivlog_JNIErrorStream_writeBytes(env_, nullptr, b, r[0], r[1], JNI_FALSE);
    // pending() also clears the exception, which must happen before the next round makes further
    // JNI calls.
    EXPECT_EQ(pending(), "java.lang.ArrayIndexOutOfBoundsException: <null>") << r[0] << "," << r[1];
  }
  // A null array is refused even for an empty range, and with a different exception than a bad
  // range.
  Java_com_tarvex_qel_sivlog_JNIErrorStream_writeBytes(env_, nullptr, nullptr, 0, 0, JNI_FALSE);
  EXPECT_EQ(pending(), "java.lang.NullPointerException: <null>");
  EXPECT_TRUE(lines().empty());
  env_->DeleteLocalRef(b);
}

TEST_F(EngineNativesTest, CodecUsesTheKeyInTwoHalves) {
  // Half of 7 rounds down to 3, so the seventh byte, "g", belongs to neither half.
  const std::string key = "abcdefg";  // 7 bytes: halves "abc" and "def"
  const std::string data = "the data";
  jbyteArray sealed = Java_com_tarvex_qel_vantix_engine_event_DSEUtil_s1(env_, nullptr, bytes(data), bytes(key));
  ASSERT_EQ(pending(), "");
  ASSERT_NE(sealed, nullptr);
  std::vector<uint8_t> expected;
  // The same data is encoded directly with the two halves as separate parts; equal bytes show how
  // the native splits its key.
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

// Empty data is a valid input and differs from null data: both directions return an array of
// length 0 and raise nothing, where null raises "Missing data".
TEST_F(EngineNativesTest, CodecOfEmptyDataIsEmpty) {
  jbyteArray sealed = Java_com_tarvex_qel_vantix_engine_event_DSEUtil_s1(env_, nullptr, bytes(""), bytes("kkkk"));
  EXPECT_EQ(pending(), "");
  ASSERT_NE(sealed, nullptr);
  EXPECT_EQ(env_->GetArrayLength(sealed), 0);
  jbyteArray plain = Java_com_tarvex_qel_vantix_engine_event_DSEUtil_s2(env_, nullptr, sealed, bytes("kkkk"));
  EXPECT_EQ(pending(), "");
  ASSERT_NE(plain, nullptr);
  EXPECT_EQ(env_->GetArrayLength(plain), 0);
}

TEST_F(EngineNativesTest, CodecRefusesMissingArguments) {
  // The last row leaves out both arguments and expects the key message, which fixes the order of
  // the checks: key first, then data.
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
    // A refusal shows twice, as a null result and as a pending KTDException, and the pending one
    // is cleared before the next case.
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(pending(), std::string("com.tarvex.qel.vantix.engine.KTDException: ") + c.message);
  }
}

TEST_F(EngineNativesTest, DriverThreadIdTakesTheEntrysLow32Bits) {
  // The value is 4294967373; cutting it to 32 bits removes the 4294967296 and leaves 77, the id
  // expected in both calls.
  const jlong entry = (jlong{1} << 32) + 77;
  Java_com_tarvex_qel_vantix_engine_ConfigAbstraction_setDriverThreadID(env_, nullptr, entry, JNI_TRUE);
  Java_com_tarvex_qel_vantix_engine_ConfigAbstraction_setDriverThreadID(env_, nullptr, entry, JNI_FALSE);
  const auto sent = dirserver::calls("DDSSetDriverThreadID");
  ASSERT_EQ(sent.size(), 2u);
  // The native takes no thread argument and reports the thread it runs on, which here is the
  // test's own.
  const std::string thread = std::to_string(KTServerInterface::getThreadId());
  EXPECT_EQ(sent[0].detail, "77 thread " + thread + " set 1");
  EXPECT_EQ(sent[1].detail, "77 thread " + thread + " set 0");
}

TEST_F(EngineNativesTest, PasswordOfAListedDriverAsAJavaString) {
  ASSERT_EQ(KTDriverListInit(), 1);
  const uint32_t listed = addEntry("drv"), other = addEntry("other");
  // Both entries get a password, so the null result for the second one below comes from its
  // absence in the driver list, not from a missing value. The id at the end makes the two
  // passwords differ.
  for (uint32_t id : {listed, other}) {
    std::vector<uint8_t> sealed;
    ASSERT_EQ(dirserver::encryptShimPassword("pw-\xc3\xa9" + std::to_string(id), &sealed), 0);
    ASSERT_EQ(dirserver::admin::addValue(nameOf(id), "Vantix-ShimAuthPassword", SYN_OCTET_STRING,
                                         dirstore::Bytes(sealed.begin(), sealed.end())),
              0);
  }
  // calloc leaves each field not set below at zero. The test keeps using the pointer after linking
  // but does not free it.
  auto* entry = static_cast<KTDriverList*>(calloc(1, sizeof(KTDriverList)));
  entry->entryID = listed;
  entry->driverBound = KT_DRIVER_BOUND;
  KTLinkDriverEntry(entry);
  jstring password = Java_com_tarvex_qel_vantix_engine_ConfigAbstraction_getDriverPassword(env_, nullptr, listed);
  EXPECT_EQ(jvmtest::text(env_, password), "pw-\xc3\xa9" + std::to_string(listed));
  EXPECT_EQ(Java_com_tarvex_qel_vantix_engine_ConfigAbstraction_getDriverPassword(env_, nullptr, other), nullptr);
  // An id that matches no listed driver gives null without an exception, so a Java caller has to
  // test the result.
  EXPECT_EQ(Java_com_tarvex_qel_vantix_engine_ConfigAbstraction_getDriverPassword(env_, nullptr, -1), nullptr);
  EXPECT_EQ(pending(), "");
  entry->driverBound = KT_DRIVER_FINISHED;  // let go, as its worker would
  KTDriverListExit();
}

// Status records through the status-log module.
class StatusDataTest : public ktdimtest::MachineTest {
 protected:
  // Set in the constructor because that runs before SetUp, so the folder is in place when the base
  // fixture is set up.
  StatusDataTest() { moduleFolder = STATUSLG_FULL_DIR; }
  void SetUp() override {
    MachineTest::SetUp();
    record_ = scratchFile("statuslg.record");
    // The record path is exported before the module's symbols are resolved, and TearDown undoes
    // the two in reverse order.
    setenv("STATUSLG_RECORD", record_.c_str(), 1);
    ResolveStatusLogSymbols();
  }
  void TearDown() override {
    ReleaseStatusLogSymbols();
    unsetenv("STATUSLG_RECORD");
    MachineTest::TearDown();
  }
  // Reads the file afresh on each call and keeps only the LogStatusData entries.
  std::vector<statuslg::Call> sent() const { return statuslg::callsOf(statuslg::readRecord(record_), "LogStatusData"); }
  std::string record_;
};

TEST_F(StatusDataTest, RecordsAreHandedOnWithTheirLength) {
  jbyteArray data = env_->NewByteArray(4);
  // Copies the four characters without a terminator, so the length handed on has to come from the
  // array.
  env_->SetByteArrayRegion(data, 0, 4, reinterpret_cast<const jbyte*>("<x/>"));
  Java_com_tarvex_qel_vantix_engine_ErrorLog_logStatusData(env_, nullptr, 3, data);
  Java_com_tarvex_qel_vantix_engine_ErrorLog_logStatusData(env_, nullptr, 5, nullptr);
  EXPECT_EQ(pending(), "");
  const auto calls = sent();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].args, (std::vector<std::string>{"3", "0", "4", "<x/>"}));
  // Null data is still handed on, with length 0. Only the first three arguments are required here,
  // as the data argument itself is not checked.
  ASSERT_GE(calls[1].args.size(), 3u);
  EXPECT_EQ(calls[1].args[0], "5");
  EXPECT_EQ(calls[1].args[2], "0");
}

}  // namespace
