// Raw requests: directory verbs, core-protocol functions and extensions.
#include <string>

#include "moxl_jvm.h"

namespace moxltest {
namespace {

// Sends raw byte arrays through Moxel.request, sendDWPExtension and getDWPExtension, and checks
// which library function receives them, with what sizes, and what is copied back. Each call's
// exception is taken before the next call, and the server's record then shows whether the library
// was reached. Scripted replies supply error codes and oversized reply lengths.
constexpr const char* kMoxel = "tarvex/moxel/Moxel";
constexpr const char* kRequestSig = "(Ltarvex/moxel/MXContext;III[BI[B)I";
// There is no reply limit as in kRequestSig; the room is the length of the reply array.
constexpr const char* kSendSig = "(Ltarvex/moxel/MXContext;II[B[B)I";

class Requests : public MoxlTest {
 protected:
  jint request(jobject ctx, jint type, jint verb, jint size, jbyteArray req, jint max, jbyteArray reply) {
    return jni().callStaticInt(kMoxel, "request", kRequestSig, ctx, type, verb, size, req, max, reply);
  }
};

TEST_F(Requests, TypeOneIsAVerbAnyOtherACoreProtocolFunction) {
  jobject ctx = newContext();
  struct Case {
    jint type;
    const char* function;
  } cases[] = {{1, "DDCRequest"}, {0, "DDCDWPRequest"}, {2, "DDCDWPRequest"}, {-1, "DDCDWPRequest"}};
  for (const Case& c : cases) {
    dirserver::clearCalls();
    jbyteArray reply = jni().byteArray(std::string(8, '.'));
    // Three of the six request bytes are sent and three come back. The result is the reply's
    // length, and the dots past it show that the rest of the array is left alone.
    EXPECT_EQ(request(ctx, c.type, 42, 3, jni().byteArray("abcdef"), 6, reply), 3);
    EXPECT_EQ(caught(), none());
    EXPECT_EQ(jni().bytes(reply), "abc.....");  // the library's reply is copied back
    auto recorded = calls(c.function);
    ASSERT_EQ(recorded.size(), 1u) << c.type;
    EXPECT_EQ(recorded[0].arg("verb")->number(), 42u);
    EXPECT_EQ(recorded[0].arg("request")->bytes, std::vector<uint8_t>({'a', 'b', 'c'}));
    EXPECT_EQ(recorded[0].arg("replySizeMax")->number(), 6u);
  }
}

TEST_F(Requests, SizesOutsideTheArraysAreRefused) {
  jobject ctx = newContext();
  jbyteArray req = jni().byteArray("abcd"), reply = jni().byteArray("wxyz");
  struct Case {
    jint size, max;
  } cases[] = {{5, 4}, {-1, 4}, {4, 5}, {4, -1}};
  // The arrays have 4 bytes, so 5 and -1 fall just outside either end. sendDWPExtension takes no
  // maximum, so the last two cases, with size 4, are valid for it.
  for (const Case& c : cases) {
    request(ctx, 1, 1, c.size, req, c.max, reply);
    EXPECT_EQ(caught(), iae("request"));
    jni().callStaticInt(kMoxel, "sendDWPExtension", kSendSig, ctx, static_cast<jint>(1), c.size, req, reply);
    EXPECT_EQ(caught(), c.size >= 0 && c.size <= 4 ? none() : iae("sendDWPExtension"));
  }
  // A size of 0 does not excuse a null array.
  request(ctx, 1, 1, 0, nullptr, 0, reply);
  EXPECT_EQ(caught(), npe("request"));
  request(nullptr, 1, 1, 0, req, 0, reply);
  EXPECT_EQ(caught(), npe("request"));
  EXPECT_TRUE(calls("DDCRequest").empty());
  EXPECT_EQ(calls("DDCDWPXRequest").size(), 2u);  // the two sizes that fit
}

TEST_F(Requests, RepliesLargerThanTheRoomAreRefused) {
  jobject ctx = newContext();
  // The first number is the return code; then come the reply bytes and their length,
  // little-endian. A length of 9 against a room of 8 must fail although the library reported
  // success.
  dirserver::scriptReply("DDCRequest", dirserver::Reply{0, {{}, {9, 0, 0, 0}}});
  EXPECT_EQ(request(ctx, 1, 1, 0, jni().byteArray(""), 8, jni().byteArray(std::string(8, '.'))), 0);
  EXPECT_EQ(caught(), mx("request", -255));
  // A failure code from the library reaches Java unchanged.
  dirserver::scriptReply("DDCRequest", dirserver::Reply{-641, {}});
  request(ctx, 1, 1, 0, jni().byteArray(""), 0, jni().byteArray(""));
  EXPECT_EQ(caught(), mx("request", -641));
  // Length 5 against the 4-byte reply array.
  dirserver::scriptReply("DDCDWPXRequest", dirserver::Reply{0, {{}, {5, 0, 0, 0}}});
  jni().callStaticInt(kMoxel, "sendDWPExtension", kSendSig, ctx, static_cast<jint>(77), static_cast<jint>(0),
                      jni().byteArray(""), jni().byteArray("1234"));
  EXPECT_EQ(caught(), mx("sendDWPExtension", -255));
}

TEST_F(Requests, Extensions) {
  jobject ctx = newContext();
  auto extension = [&](jobject name) {
    return jni().callStaticInt(kMoxel, "getDWPExtension", "(Ltarvex/moxel/MXContext;Ljava/lang/String;)I", ctx, name);
  };
  const jint id = extension(jni().str("dirserver.echo"));
  EXPECT_EQ(caught(), none());
  EXPECT_EQ(id, 1);
  EXPECT_EQ(calls("DDCDWPXGetInfoByName").at(0).arg("reserved?")->number(), 0u);
  // A null name yields 0 without an exception and without a library call, hence the count that
  // stays at 1.
  EXPECT_EQ(extension(nullptr), 0);
  EXPECT_EQ(caught(), none());
  EXPECT_EQ(calls("DDCDWPXGetInfoByName").size(), 1u);
  extension(jni().str("no.such"));
  EXPECT_EQ(caught(), mx("getDWPExtension", DDS_ERR_NO_SUCH_ENTRY));

  jbyteArray reply = jni().byteArray("......");
  // The size of 2 cuts "hi!" to "hi", while the library is offered all 6 bytes of the reply array.
  EXPECT_EQ(jni().callStaticInt(kMoxel, "sendDWPExtension", kSendSig, ctx, id, static_cast<jint>(2),
                                jni().byteArray("hi!"), reply),
            2);
  EXPECT_EQ(caught(), none());
  EXPECT_EQ(jni().bytes(reply), "hi....");
  EXPECT_EQ(calls("DDCDWPXRequest").at(0).arg("replySize")->number(), 6u);
}

}  // namespace
}  // namespace moxltest
