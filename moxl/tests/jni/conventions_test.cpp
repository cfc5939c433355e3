// What every native shares: the start entry points and the version, the
// task id, the client functions the bridge defines itself, the context
// handle, holders, texts and text lists, time stamps and exceptions.
#include <unistd.h>

#include <cstring>

#include "alloc_failure.h"
#include "jni_util.h"
#include "moxl_jvm.h"
#include "testsupport/u16.h"

namespace moxltest {
namespace {

using testsupport::u16;
using testsupport::utf8;

class Conventions : public MoxlTest {};

TEST_F(Conventions, VersionsAreOneZeroNineteen) {
  jobject a = holderInt(7), b = holderInt(7), c = holderInt(7);
  jni().callStaticVoid("tarvex/moxel/Moxel", "getDClientVersions",
                       "(Ltarvex/moxel/MXInt;Ltarvex/moxel/MXInt;Ltarvex/moxel/MXInt;)V", a, b, c);
  EXPECT_EQ(caught(), none());
  EXPECT_EQ(intValue(a), 1);
  EXPECT_EQ(intValue(b), 0);
  EXPECT_EQ(intValue(c), 19);
  jni().callStaticVoid("tarvex/moxel/Moxel", "getDClientVersions",
                       "(Ltarvex/moxel/MXInt;Ltarvex/moxel/MXInt;Ltarvex/moxel/MXInt;)V", a, nullptr, c);
  EXPECT_EQ(caught(), npe("getDClientVersions"));
}

TEST_F(Conventions, TaskIdIsTheProcessIdFromEachStart) {
  auto* task = static_cast<uint32_t*>(native("uiModHandle"));
  ASSERT_NE(task, nullptr);
  EXPECT_EQ(*task, static_cast<uint32_t>(getpid()));  // Moxel.initialize() ran at the start
  *task = 0;
  jni().callStaticVoid("tarvex/moxel/Moxel", "terminateDclient", "()V");
  EXPECT_EQ(*task, 0u);
  jni().callStaticVoid("tarvex/moxel/Moxel", "initializeDclient", "()V");
  EXPECT_EQ(*task, static_cast<uint32_t>(getpid()));
  jni().callStaticVoid("tarvex/moxel/Moxel", "terminateDclient", "()V");
  EXPECT_EQ(*task, static_cast<uint32_t>(getpid()));
  EXPECT_EQ(caught(), none());
}

// The five functions the bridge defines itself fail with -1 and never
// reach the host's definitions (which answer 0 and record their calls).
TEST_F(Conventions, OwnClientFunctionsThrowMinusOneAndNeverReachTheHost) {
  DDCContext h = DDC_NO_CONTEXT;
  jobject ctx = newContext(&h);
  struct Case {
    const char* method;
    const char* signature;
    const char* hostFunction;
  } cases[] = {
      {"getNameForm", "()I", "DDCContextNameForm"},
      {"setNameForm", "(I)V", "DDCSetContextNameForm"},
      {"getIdentity", "()I", "DDCGetContextIdentity"},
      {"setIdentity", "(I)V", "DDCSetContextIdentity"},
      {"vekLogin", "(I)V", "DDCVEKLogin"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method);
    if (c.signature[1] == 'I')
      jni().callVoid(ctx, c.method, c.signature, static_cast<jint>(3));
    else
      jni().callInt(ctx, c.method, c.signature);
    EXPECT_EQ(caught(), mx(c.method, -1));
    EXPECT_TRUE(calls(c.hostFunction).empty());
  }
  EXPECT_EQ(DDCContextNameForm(h), 0);  // the host has its own, which answers 0
  EXPECT_EQ(calls("DDCContextNameForm").size(), 1u);
}

TEST_F(Conventions, GetInfoForwardsToTheLibrary) {
  DDCContext h = DDC_NO_CONTEXT;
  jobject ctx = newContext(&h);
  ASSERT_EQ(DDCSetContextLocal(h, 7, 4242), 0);
  jobject task = holderInt(), conn = holderInt();
  jni().callVoid(ctx, "getInfo", "(Ltarvex/moxel/MXInt;Ltarvex/moxel/MXInt;)V", task, conn);
  EXPECT_EQ(caught(), none());
  EXPECT_EQ(intValue(task), 4242);
  EXPECT_EQ(intValue(conn), 7);
  EXPECT_EQ(calls("DCGetContextInfo").size(), 1u);
  EXPECT_TRUE(calls("DDCGetContextInfo").empty());

  // Null holders: the call is made and nothing is set.
  jni().callVoid(ctx, "getInfo", "(Ltarvex/moxel/MXInt;Ltarvex/moxel/MXInt;)V", nullptr, nullptr);
  EXPECT_EQ(caught(), none());
  EXPECT_EQ(calls("DCGetContextInfo").size(), 2u);

  // Whatever the library returns is what Java gets.
  dirserver::scriptReply("DCGetContextInfo", dirserver::Reply{-601, {}});
  jni().callVoid(ctx, "getInfo", "(Ltarvex/moxel/MXInt;Ltarvex/moxel/MXInt;)V", task, conn);
  EXPECT_EQ(caught(), mx("getInfo", -601));
}

// A context whose class has a handle but no epoch passes the handle -1,
// with no lookup failure left behind.
TEST_F(Conventions, ContextWithoutEpochPassesNoContext) {
  jobject broken = make("com/tarvex/testbed/moxel/ContextWithoutEpoch", "(I)V", static_cast<jint>(1));
  ASSERT_NE(broken, nullptr);
  using GetInfo = void (*)(JNIEnv*, jobject, jobject, jobject);
  auto getInfo = reinterpret_cast<GetInfo>(native("Java_tarvex_moxel_MXContext_getInfo"));
  ASSERT_NE(getInfo, nullptr);
  getInfo(env(), broken, nullptr, nullptr);
  EXPECT_EQ(caught(), mx("getInfo", DDS_ERR_BAD_CONTEXT));
  auto recorded = calls("DCGetContextInfo");
  ASSERT_EQ(recorded.size(), 1u);
  EXPECT_EQ(recorded[0].detail, "-1");
}

// --- the shared functions, called directly ---

TEST_F(Conventions, HoldersOfAClassWithoutValueGiveMinusOne) {
  jobject h = make("com/tarvex/testbed/moxel/HolderWithoutValue", "()V");
  EXPECT_EQ(GetMXInt(env(), h), -1);
  EXPECT_EQ(caught().cls, "java.lang.NoSuchFieldError");
  EXPECT_EQ(GetMXLong(env(), h), -1);
  EXPECT_EQ(caught().cls, "java.lang.NoSuchFieldError");
  SetMXInt(env(), h, 3);  // nothing to set
  EXPECT_EQ(caught().cls, "java.lang.NoSuchFieldError");
  jobject i = holderInt(), l = holderLong();
  SetMXInt(env(), i, -5);
  SetMXLong(env(), l, 1LL << 40);
  EXPECT_EQ(GetMXInt(env(), i), -5);
  EXPECT_EQ(GetMXLong(env(), l), 1LL << 40);
  EXPECT_EQ(GetMXInt(env(), nullptr), -1);
}

TEST_F(Conventions, TextsFromStringsAndStringBuffers) {
  unicode buf[8];
  jobject texts[] = {jni().str("abc"), stringBuffer("abc")};
  for (jobject t : texts) {
    EXPECT_EQ(GetUnicodeString(env(), t, buf, 8), buf);
    EXPECT_EQ(utf8(buf), "abc");
  }
  // An empty string gives an empty text.
  buf[0] = 'x';
  EXPECT_EQ(GetUnicodeString(env(), jni().str(""), buf, 8), buf);
  EXPECT_EQ(buf[0], 0);
  // Seven units fit eight with the terminator; eight do not.
  bool tooLong = true;
  EXPECT_NE(GetUnicodeString(env(), jni().str("1234567"), buf, 8, &tooLong), nullptr);
  EXPECT_FALSE(tooLong);
  EXPECT_EQ(GetUnicodeString(env(), jni().str("12345678"), buf, 8, &tooLong), nullptr);
  EXPECT_TRUE(tooLong);
  EXPECT_EQ(buf[0], 0);
  EXPECT_EQ(caught(), none());
  // Units pass unconverted, surrogates included.
  const std::u16string odd = u"\xD800x\x00E9";
  jstring s = env()->NewString(reinterpret_cast<const jchar*>(odd.data()), 3);
  ASSERT_NE(GetUnicodeString(env(), s, buf, 8), nullptr);
  EXPECT_EQ(buf[0], 0xD800);
  EXPECT_EQ(buf[2], 0x00E9);

  jobject sb = stringBuffer("old contents");
  SetStringBuffer(env(), sb, u16("new").c_str());
  EXPECT_EQ(bufferText(sb), "new");
  SetStringBuffer(env(), sb, u16("").c_str());
  EXPECT_EQ(bufferText(sb), "");
}

TEST_F(Conventions, CopyOfAStringField) {
  jclass c = env()->FindClass("tarvex/moxel/MXException");
  ASSERT_NE(c, nullptr);
  jfieldID op = env()->GetFieldID(c, "operation", "Ljava/lang/String;");
  ASSERT_NE(op, nullptr);
  struct Case {
    const char* text;  // null: a null string
    uint32_t size;
  } cases[] = {{"ab", 6}, {"", 0}, {nullptr, 0}};
  for (const Case& k : cases) {
    jobject e = make("tarvex/moxel/MXException", "(Ljava/lang/String;I)V",
                     k.text != nullptr ? jni().str(k.text) : nullptr, static_cast<jint>(0));
    uint32_t size = 99;
    bool failed = true;
    unicode* copy = CopyUString(env(), e, op, &size, &failed);
    EXPECT_EQ(size, k.size);
    EXPECT_FALSE(failed);
    EXPECT_EQ(copy != nullptr, k.size != 0);
    if (copy != nullptr) {
      EXPECT_EQ(utf8(copy), k.text);
    }
    std::free(copy);
  }
  // A copy that cannot be allocated is null with size 0 (and says so).
  jobject e = make("tarvex/moxel/MXException", "(Ljava/lang/String;I)V", jni().str("abc"), static_cast<jint>(0));
  uint32_t size = 99;
  bool failed = false;
  {
    FailAllocation fail(1);
    EXPECT_EQ(CopyUString(env(), e, op, &size, &failed), nullptr);
    EXPECT_EQ(fail.failed(), 1);
  }
  EXPECT_EQ(size, 0u);
  EXPECT_TRUE(failed);
  EXPECT_EQ(caught(), none());
}

TEST_F(Conventions, TextListsSkipNullElements) {
  jclass s = env()->FindClass("java/lang/String");
  jobjectArray three = env()->NewObjectArray(3, s, nullptr);
  env()->SetObjectArrayElement(three, 0, jni().str("a"));
  env()->SetObjectArrayElement(three, 2, jni().str("b"));
  int count = -1;
  unicode** list = GetUnicodeStringArray(env(), three, &count);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(utf8(list[0]), "a");
  EXPECT_EQ(utf8(list[1]), "b");
  EXPECT_EQ(list[2], nullptr);
  // Back to Java: count 0 counts up to the null pointer.
  jobjectArray back = MakeJStringArray(env(), list, 0);
  EXPECT_EQ(jni().texts(back), (std::vector<std::string>{"a", "b"}));
  back = MakeJStringArray(env(), list, 1);
  EXPECT_EQ(jni().texts(back), (std::vector<std::string>{"a"}));
  ReleaseUnicodeStringArray(list);

  jobjectArray nulls = env()->NewObjectArray(2, s, nullptr);
  count = -1;
  EXPECT_EQ(GetUnicodeStringArray(env(), nulls, &count), nullptr);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(jni().texts(MakeJStringArray(env(), nullptr, 5)), std::vector<std::string>());
  ReleaseUnicodeStringArray(nullptr);
  EXPECT_EQ(caught(), none());
}

TEST_F(Conventions, TimestampsBothWays) {
  // Seconds are unsigned on the way to Java.
  DDSTIMESTAMP t{4294967295u, 65535, 7};
  jobject ts = GetMXTimestamp(env(), &t);
  ASSERT_NE(ts, nullptr);
  jobject date = objectField(ts, "seconds", "Ljava/util/Date;");
  jlong ms = callLong(date, "getTime", "()J");
  EXPECT_EQ(ms, 4294967295000LL);
  EXPECT_EQ(intField(ts, "replicaNumber"), 65535);
  EXPECT_EQ(intField(ts, "event"), 7);

  // Milliseconds to seconds truncate toward zero; only the low 32 bits stay.
  struct Case {
    jlong ms;
    uint32_t seconds;
  } cases[] = {
      {1700000000999LL, 1700000000u}, {-999, 0u}, {-1500, 0xFFFFFFFFu}, {(4294967296LL + 5) * 1000, 5u}};
  for (const Case& c : cases) {
    jobject d = make("java/util/Date", "(J)V", c.ms);
    jobject stamp = make("tarvex/moxel/MXTimestamp", "(Ljava/util/Date;II)V", d, static_cast<jint>(0x10003),
                         static_cast<jint>(-1));
    DDSTIMESTAMP out{};
    EXPECT_EQ(GetDDSTimestamp(env(), stamp, &out), &out);
    EXPECT_EQ(out.seconds, c.seconds) << c.ms;
    EXPECT_EQ(out.replicaNumber, 3);
    EXPECT_EQ(out.event, 0xFFFF);
  }
  // A stamp without a Date.
  jobject noDate = make("tarvex/moxel/MXTimestamp", "(Ljava/util/Date;II)V", nullptr, static_cast<jint>(1),
                        static_cast<jint>(2));
  DDSTIMESTAMP out{};
  EXPECT_EQ(GetDDSTimestamp(env(), noDate, &out), nullptr);
  EXPECT_EQ(caught(), npe("GetDDSTimestamp"));
}

TEST_F(Conventions, ThrowResults) {
  EXPECT_EQ(ThrowJavaException(env(), "java/lang/IllegalStateException", "x"), 0);
  EXPECT_EQ(caught(), java("java.lang.IllegalStateException", "x"));
  EXPECT_EQ(ThrowJavaException(env(), "java/lang/IllegalStateException", nullptr), 0);
  EXPECT_EQ(caught(), java("java.lang.IllegalStateException", "(null)"));
  EXPECT_EQ(ThrowJavaException(env(), "no/such/Class", "x"), 1);
  EXPECT_EQ(caught().cls, "java.lang.NoClassDefFoundError");
  EXPECT_EQ(ThrowJavaException(env(), "java/lang/Object", "x"), 2);  // no (String) constructor
  EXPECT_EQ(caught().cls, "java.lang.NoSuchMethodError");
  EXPECT_EQ(ThrowMXException(env(), "op", -601), 0);
  EXPECT_EQ(caught(), mx("op", -601));
  // A new throw replaces what is pending.
  ThrowJavaException(env(), moxl::kOutOfMemory, "first");
  ThrowJavaException(env(), moxl::kIllegalArgument, "second");
  EXPECT_EQ(caught(), iae("second"));
}

// Server text in the machine's modified UTF-8 stays as it is; other bytes
// are taken as ISO-8859-1.
TEST_F(Conventions, ServerTextThatIsNotModifiedUtf8IsLatin1) {
  struct Case {
    const char* bytes;
    std::u16string want;
  } cases[] = {
      {"plain", u"plain"},
      {"caf\xC3\xA9", u"caf\u00E9"},       // valid: é
      {"caf\xE9", u"caf\u00E9"},           // a lone Latin-1 byte
      {"\xF0\x9F\x98\x80", u"\u00F0\u009F\u0098\u0080"},  // 4-byte form: not modified UTF-8
      {"\xC0\x80", std::u16string(1, u'\0')},            // the 2-byte NUL is valid
      {"\xC1\x81", u"\u00C1\u0081"},       // overlong
      {"\xE2\x82", u"\u00E2\u0082"},       // cut short
  };
  for (const Case& c : cases) {
    jstring s = moxl::NewServerString(env(), c.bytes);
    ASSERT_NE(s, nullptr) << c.bytes;
    const jsize n = env()->GetStringLength(s);
    std::u16string got(static_cast<size_t>(n), u'\0');
    env()->GetStringRegion(s, 0, n, reinterpret_cast<jchar*>(&got[0]));
    EXPECT_EQ(got, c.want) << c.bytes;
  }
  EXPECT_EQ(moxl::NewServerString(env(), nullptr), nullptr);
}

}  // namespace
}  // namespace moxltest
