// Connections and the server: by name, to an address, to a referral; the
// connected and default addresses, transport types, the server's name and
// referral, connections and replica pointers.
#include <string>

#include "dirserver/connection.h"
#include "moxl_jvm.h"

namespace moxltest {
namespace {

// Drives the connection natives through a Java machine against a test directory server, then
// checks both the Java exception left behind and the arguments the server side recorded. Tests
// build addresses and referral blobs with the fixture's helpers, call the Java method, and look up
// the recorded call by its library name. Where the normal server would not misbehave, a scripted
// reply is set up before the call. The recorded calls also show what was refused before reaching
// the library.
constexpr const char* kServerAddress = "\x02\x0C\x7F\0\0\x01";

// Four bytes, lowest first, as referral blobs store their numbers: le(258) gives 02 01 00 00.
std::string le(uint32_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[static_cast<size_t>(i)] = static_cast<char>(v >> (8 * i));
  return s;
}

class Connections : public MoxlTest {
 protected:
  // The preferred server is kept outside the fixture, so it is forgotten here lest one test's
  // choice steer the next.
  void TearDown() override {
    dirserver::admin::forgetPreferredServer();
    MoxlTest::TearDown();
  }
  jobject address(jint type, const std::string& bytes) {
    return make("tarvex/moxel/MXNetworkAddress", "(I[B)V", type, jni().byteArray(bytes));
  }
  jobject referral(const std::string& blob) { return make("tarvex/moxel/MXReferral", "([B)V", jni().byteArray(blob)); }
  // Gives the type, a colon and the raw address bytes, so one comparison covers both fields. A
  // null address becomes "null", which fails as a plain mismatch instead of a field read on a null
  // object.
  std::string addressText(jobject a) {
    return a == nullptr ? "null" : std::to_string(intField(a, "type")) + ":" + jni().bytes(objectField(a, "address", "[B"));
  }
  // The length is given because the address contains zero bytes; built from the pointer alone, the
  // string would end after three bytes.
  const std::string server_ = std::string(kServerAddress, 6);
};

TEST_F(Connections, ByNameToAddressAndToReferral) {
  jobject ctx = newContext();
  jni().callVoid(ctx, "connect", "(Ljava/lang/StringBuffer;)V", stringBuffer("\\TREE\\system\\server"));
  EXPECT_EQ(caught(), none());
  EXPECT_EQ(addressText(jni().callObject(ctx, "getConnectedAddress", "()Ltarvex/moxel/MXNetworkAddress;")),
            "9:" + server_);
  // A name that resolves to something other than the server leaves the library call failing, and
  // the error text tells which kind of connect was used.
  jni().callVoid(ctx, "connect", "(Ljava/lang/StringBuffer;)V", stringBuffer("\\TREE\\system"));
  EXPECT_EQ(caught(), mx("connect (by name)", DDS_ERR_TRANSPORT_FAILURE));

  // The first argument is a Java long wider than 32 bits. The recorded detail shows 2, so only the
  // low half of 0x100000002 is passed on.
  jni().callVoid(ctx, "connect", "(JLtarvex/moxel/MXNetworkAddress;)V", static_cast<jlong>(0x100000002LL),
                 address(9, server_));
  EXPECT_EQ(caught(), none());
  const std::string prefix = std::to_string(intField(ctx, "handle")) + " 2 ";
  EXPECT_EQ(calls("DDCConnectToAddress").at(0).detail.substr(0, prefix.size()), prefix);
  // Six bytes, as long as the real address, so the failure comes from the address not being the
  // server's and not from its length.
  jni().callVoid(ctx, "connect", "(JLtarvex/moxel/MXNetworkAddress;)V", static_cast<jlong>(0), address(9, "nope!!"));
  EXPECT_EQ(caught(), mx("connect (to address)", DDS_ERR_TRANSPORT_FAILURE));
  // A null address does nothing at all.
  jni().callVoid(ctx, "connect", "(JLtarvex/moxel/MXNetworkAddress;)V", static_cast<jlong>(0), nullptr);
  EXPECT_EQ(caught(), none());
  // The good and the unreachable address make two calls; the null one added none.
  EXPECT_EQ(calls("DDCConnectToAddress").size(), 2u);

  // Two addresses: type 1 with the single byte "z" and three bytes of padding to a multiple of
  // four, then type 9 with the server's six bytes. That makes 4 + 4 + 4 + 1 + 3 + 4 + 4 + 6 = 30
  // bytes, and the last address has no padding.
  const std::string blob = le(2) + le(1) + le(1) + "z" + std::string(3, '\0') + le(9) + le(6) + server_;
  jni().callVoid(ctx, "connect", "(JLtarvex/moxel/MXReferral;)V", static_cast<jlong>(0), referral(blob));
  EXPECT_EQ(caught(), none());
  // The blob must reach the library byte for byte, padding included.
  EXPECT_EQ(calls("DDCConnectToReferral").at(0).arg("referral")->bytes,
            std::vector<uint8_t>(blob.begin(), blob.end()));
  // A null referral is passed as none.
  jni().callVoid(ctx, "connect", "(JLtarvex/moxel/MXReferral;)V", static_cast<jlong>(0), nullptr);
  EXPECT_EQ(caught(), mx("connect (to referral)", DDS_ERR_INVALID_REQUEST));
  // Unlike a null address, a null referral does reach the library, which refuses it.
  EXPECT_FALSE(calls("DDCConnectToReferral").at(1).arg("referral")->present);
}

// Referral blobs that run past their bytes never reach the library.
TEST_F(Connections, BadReferralsAreRefused) {
  jobject ctx = newContext();
  // In turn: a count of 3 with only one address present, a blob too short to hold its count, and
  // an address that claims 7 bytes with none following.
  const std::string bad[] = {le(3) + le(9) + le(6) + std::string(kServerAddress, 6), "\x01\0", le(1) + le(9) + le(7)};
  for (const std::string& blob : bad) {
    jni().callVoid(ctx, "connect", "(JLtarvex/moxel/MXReferral;)V", static_cast<jlong>(0), referral(blob));
    EXPECT_EQ(caught(), iae("connect (to referral)"));
    // The same blobs go through the second native that takes a referral, so both have to refuse
    // them.
    jni().callVoid(ctx, "setReplicaPointer", "(IILtarvex/moxel/MXReferral;J)V", static_cast<jint>(1),
                   static_cast<jint>(2), referral(blob), static_cast<jlong>(3));
    EXPECT_EQ(caught(), iae("setReplicaPointer"));
  }
  EXPECT_TRUE(calls("DDCConnectToReferral").empty());
  EXPECT_TRUE(calls("DDCSetReplicaPointer").empty());
  // An empty referral gives no blob: out of memory, as the client says.
  jni().callVoid(ctx, "connect", "(JLtarvex/moxel/MXReferral;)V", static_cast<jlong>(0), referral(""));
  EXPECT_EQ(caught(), oom("connect (to referral)"));
}

TEST_F(Connections, ReplicaPointers) {
  jobject ctx = newContext();
  const std::string blob = le(1) + le(9) + le(6) + server_;
  jni().callVoid(ctx, "setReplicaPointer", "(IILtarvex/moxel/MXReferral;J)V", static_cast<jint>(1),
                 static_cast<jint>(2), referral(blob), static_cast<jlong>(0x100000005LL));
  // The root id 0x100000005 is recorded as 5, again the low 32 bits.
  EXPECT_EQ(caught(), none());
  auto recorded = calls("DDCSetReplicaPointer");
  ASSERT_EQ(recorded.size(), 1u);
  EXPECT_EQ(recorded[0].arg("replicaRootID")->number(), 5u);
  EXPECT_EQ(recorded[0].arg("referral")->bytes, std::vector<uint8_t>(blob.begin(), blob.end()));
  jni().callVoid(ctx, "setReplicaPointer", "(IILtarvex/moxel/MXReferral;J)V", static_cast<jint>(1),
                 static_cast<jint>(2), nullptr, static_cast<jlong>(3));
  // Here a null referral is refused before the library is called, with code 0 and a longer text;
  // the recorded count stays at 1.
  EXPECT_EQ(caught(), mx("setReplicaPointer No server referral specified", 0));
  EXPECT_EQ(calls("DDCSetReplicaPointer").size(), 1u);
}

TEST_F(Connections, DefaultAddressAndTransports) {
  const char* kMoxel = "tarvex/moxel/Moxel";
  EXPECT_EQ(addressText(jni().callStaticObject(kMoxel, "getDefaultAddress", "()Ltarvex/moxel/MXNetworkAddress;")),
            "9:" + server_);
  jni().callStaticVoid(kMoxel, "setDefaultAddress", "(Ltarvex/moxel/MXNetworkAddress;)V",
                       address(9, "\x21\x4C\x0A\x01\x01\x01"));
  EXPECT_EQ(caught(), none());
  EXPECT_EQ(addressText(jni().callStaticObject(kMoxel, "getDefaultAddress", "()Ltarvex/moxel/MXNetworkAddress;")),
            "9:\x21\x4C\x0A\x01\x01\x01");
  jni().callStaticVoid(kMoxel, "setDefaultAddress", "(Ltarvex/moxel/MXNetworkAddress;)V", nullptr);
  // Setting null changes nothing and makes no library call, so only the earlier call is recorded.
  EXPECT_EQ(calls("DDCSetDefaultAddress").size(), 1u);
  jni().callStaticVoid(kMoxel, "setDefaultAddress", "(Ltarvex/moxel/MXNetworkAddress;)V", address(9, ""));
  EXPECT_EQ(caught(), mx("setDefaultAddress", DDS_ERR_INVALID_REQUEST));

  auto types = static_cast<jintArray>(jni().callStaticObject(kMoxel, "getTransportTypes", "()[I"));
  // Stops the test if the array is missing, since the JNI array functions below must not be given
  // null.
  ASSERT_EQ(caught(), none());
  ASSERT_EQ(env()->GetArrayLength(types), 1);
  jint first = 0;
  env()->GetIntArrayRegion(types, 0, 1, &first);
  EXPECT_EQ(first, 9);
  // The room offered is 100 types, the limit that the next test exceeds by one.
  EXPECT_EQ(calls("DDCTransportTypes").at(0).arg("max")->number(), 100u);
}

// Counts and sizes the library reports past the buffers it was given.
TEST_F(Connections, CountsPastTheBuffersAreRefused) {
  // Each scripted reply returns code 0 but fills in a count or size that cannot be true, so the
  // -255 expected here comes from checking the reported numbers. The bytes are little-endian, and
  // most values lie just past a limit.
  const char* kMoxel = "tarvex/moxel/Moxel";
  // 101 types where 100 were asked for.
  dirserver::scriptReply("DDCTransportTypes", dirserver::Reply{0, {{101, 0, 0, 0}}});
  EXPECT_EQ(jni().callStaticObject(kMoxel, "getTransportTypes", "()[I"), nullptr);
  EXPECT_EQ(caught(), mx("getTransportTypes", -255));
  // The size reads 0x0401, that is 1025 bytes.
  dirserver::scriptReply("DDCGetPublicKey", dirserver::Reply{0, {{}, {0x01, 0x04, 0, 0}}});
  jobject ctx = newContext();
  EXPECT_EQ(jni().callObject(ctx, "getPublicKey", "()[B"), nullptr);
  EXPECT_EQ(caught(), mx("getPublicKey", -255));
  // Addresses longer than the 512 bytes of room.
  dirserver::scriptReply("DDCGetDefaultAddress", dirserver::Reply{0, {{9, 0, 0, 0}, {0x01, 0x02, 0, 0}}});
  EXPECT_EQ(jni().callStaticObject(kMoxel, "getDefaultAddress", "()Ltarvex/moxel/MXNetworkAddress;"), nullptr);
  EXPECT_EQ(caught(), mx("getDefaultAddress", -255));
  dirserver::scriptReply("DDCGetConnectedAddress", dirserver::Reply{0, {{9, 0, 0, 0}, {0x01, 0x02, 0, 0}}});
  EXPECT_EQ(jni().callObject(ctx, "getConnectedAddress", "()Ltarvex/moxel/MXNetworkAddress;"), nullptr);
  EXPECT_EQ(caught(), mx("getConnectedAddress", -255));
  // A referral whose count runs past the 8196 bytes.
  std::vector<uint8_t> blob = {0xFF, 0xFF, 0, 0};
  dirserver::scriptReply("DDCGetServerName", dirserver::Reply{0, {{'s', 0, 0, 0}, blob, {4, 0, 0, 0}}});
  EXPECT_EQ(jni().callObject(ctx, "getServerReferral", "()Ltarvex/moxel/MXReferral;"), nullptr);
  EXPECT_EQ(caught(), mx("getServerReferral", -255));
  // The reverse case: a count of 0 with a size of 0x2005, or 8197, one past the 8196 bytes.
  dirserver::scriptReply("DDCGetServerName", dirserver::Reply{0, {{'s', 0, 0, 0}, {0, 0, 0, 0}, {0x05, 0x20, 0, 0}}});
  EXPECT_EQ(jni().callObject(ctx, "getServerReferral", "()Ltarvex/moxel/MXReferral;"), nullptr);
  EXPECT_EQ(caught(), mx("getServerReferral", -255));
}

TEST_F(Connections, ServerNameAndReferral) {
  jobject ctx = newContext();
  EXPECT_EQ(jni().text(jni().callObject(ctx, "getServerName", "()Ljava/lang/String;")), "\\TREE\\system\\server");
  // Asking for the name alone offers no room for a referral; getServerReferral below uses the same
  // library call with 8196 bytes.
  EXPECT_EQ(calls("DDCGetServerName").at(0).arg("referralSize")->number(), 0u);
  jobject r = jni().callObject(ctx, "getServerReferral", "()Ltarvex/moxel/MXReferral;");
  ASSERT_EQ(caught(), none());
  // One address of type 9 with six bytes, 18 bytes in all, so Java receives just the used part of
  // the larger buffer.
  EXPECT_EQ(jni().bytes(objectField(r, "referral", "[B")), le(1) + le(9) + le(6) + server_);
  EXPECT_EQ(calls("DDCGetServerName").at(1).arg("referralSize")->number(), 8196u);
  // Public key of the server, and a connection's identity.
  EXPECT_EQ(jni().bytes(jni().callObject(ctx, "getPublicKey", "()[B")), "stand-in public key");
  jni().callObject(ctx, "getConnectionDN", "(I)Ljava/lang/String;", static_cast<jint>(3));
  EXPECT_EQ(caught(), mx("getConnectionDN", DDS_ERR_NO_SUCH_ENTRY));
}

}  // namespace
}  // namespace moxltest
