// Name resolution, base-and-pattern resolution, the addresses of an
// entry's servers and the ping, against the server stand-in.
#include <cstring>
#include <string>
#include <vector>

#include "moxl_jvm.h"
#include "testsupport/u16.h"

namespace moxltest {
namespace {

using testsupport::u16;

// Exercises MXContext's name resolution, pattern resolution, server addresses and ping, from the
// Java call to the object or exception that comes back. Ordinary cases run against the in-process
// server's own tree and compare with ids read from it directly. Scripted replies replace its
// answers where a test needs extreme values, impossible counts or a particular layout. The record
// of calls shows which arguments arrived and which calls were refused before the library.
constexpr const char* kAddressesSig =
    "(Ltarvex/moxel/MXResolverConstraint;Ltarvex/moxel/MXESpec;Ltarvex/moxel/MXInt;)[Ltarvex/moxel/MXAddress;";

class Resolve : public MoxlTest {
 protected:
  jobject byId(jint id) {
    return jni().callStaticObject("tarvex/moxel/MXESpec", "byId", "(I)Ltarvex/moxel/MXESpec;", id);
  }
  // Asks the server without going through the bridge. An unknown name fails the test but lets it
  // run on with id 0.
  uint32_t idOf(const std::string& name) {
    uint32_t id = 0;
    EXPECT_EQ(DDSGetLocalEntryID(u16(name).c_str(), &id), 0) << name;
    return id;
  }
  jobjectArray addresses(jobject ctx, jobject constraint, jobject spec, jobject flags) {
    return static_cast<jobjectArray>(jni().callObject(ctx, "getAddressesOfEntry", kAddressesSig, constraint, spec, flags));
  }
  jobject ping(jobject ctx, jlong flags) { return jni().callObject(ctx, "ping", "(J)Ltarvex/moxel/MXPingInfo;", flags); }
  std::string text(jobject info, const char* field) {
    return jni().text(objectField(info, field, "Ljava/lang/String;"));
  }
};

TEST_F(Resolve, NamesBecomeTheCurrentEntry) {
  DDCContext h = DDC_NO_CONTEXT;
  jobject ctx = newContext(&h);
  const uint32_t set = idOf("\\TREE\\system\\DriverSet");
  struct Case {
    const char* method;
    const char* function;
  } cases[] = {{"nameToID", "DDCNameToID"}, {"resolve", "DDCResolveName"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method);
    // Puts the context back at the tree's root; otherwise the second method would start on the
    // entry the first one left, and the id check below would pass even if it did nothing.
    DDCSetContextEntryID(h, idOf("\\TREE"));
    jni().callVoid(ctx, c.method, "(ILjava/lang/StringBuffer;)V", static_cast<jint>(0x44),
                   stringBuffer("system\\DriverSet"));
    EXPECT_EQ(caught(), none());
    EXPECT_EQ(DDCContextEntryID(h), set);
    auto recorded = calls(c.function);
    ASSERT_EQ(recorded.size(), 1u);
    EXPECT_EQ(recorded[0].arg("resolveFlags")->number(), 0x44u);
    EXPECT_EQ(recorded[0].arg("dn")->text(), "system\\DriverSet");
    jni().callVoid(ctx, c.method, "(ILjava/lang/StringBuffer;)V", static_cast<jint>(0), stringBuffer("nothere"));
    EXPECT_EQ(caught(), mx(c.method, DDS_ERR_NO_SUCH_ENTRY));
    // 256 units reach the library; 257 do not, nor does a null name.
    jni().callVoid(ctx, c.method, "(ILjava/lang/StringBuffer;)V", static_cast<jint>(0),
                   stringBuffer(std::string(256, 'n')));
    EXPECT_EQ(caught(), mx(c.method, DDS_ERR_NO_SUCH_ENTRY));
    jni().callVoid(ctx, c.method, "(ILjava/lang/StringBuffer;)V", static_cast<jint>(0),
                   stringBuffer(std::string(257, 'n')));
    EXPECT_EQ(caught(), iae(c.method));
    jni().callVoid(ctx, c.method, "(ILjava/lang/StringBuffer;)V", static_cast<jint>(0), nullptr);
    EXPECT_EQ(caught(), npe(c.method));
    // The three are the name that was found, "nothere" and the 256-unit name. The 257-unit and
    // null names were stopped in the bridge.
    EXPECT_EQ(calls(c.function).size(), 3u);
  }
}

TEST_F(Resolve, PatternBelowTheBase) {
  DDCContext h = DDC_NO_CONTEXT;
  jobject ctx = newContext(&h);
  // The base is set without a leading backslash, yet the name handed back has one: it is the
  // entry's full name, not base and pattern joined.
  ASSERT_EQ(DDCSetContextBaseDN(h, u16("TREE\\system").c_str(), nullptr), 0);
  jobject got = jni().callObject(ctx, "resolvePattern", "(ILjava/lang/String;)Ljava/lang/String;",
                                 static_cast<jint>(1), jni().str("Driver*"));
  EXPECT_EQ(caught(), none());
  EXPECT_EQ(jni().text(got), "\\TREE\\system\\DriverSet");
  got = jni().callObject(ctx, "resolvePattern", "(ILjava/lang/String;)Ljava/lang/String;", static_cast<jint>(1),
                         jni().str("nomatch?"));
  EXPECT_EQ(caught(), mx("resolvePattern", DDS_ERR_NO_SUCH_ENTRY));
  // Failure gives both an exception and a null result.
  EXPECT_EQ(got, nullptr);
  jni().callObject(ctx, "resolvePattern", "(ILjava/lang/String;)Ljava/lang/String;", static_cast<jint>(1),
                   jni().str(std::string(257, '*')));
  EXPECT_EQ(caught(), iae("resolvePattern"));
  EXPECT_EQ(calls("DDCResolveBaseAndPattern").size(), 2u);
}

TEST_F(Resolve, AddressesOfTheServer) {
  jobject ctx = newContext();
  // Starts at 77 so that the 0 expected below must have been written by the call.
  jobject flags = holderInt(77);
  jobjectArray a = addresses(ctx, nullptr, byId(static_cast<jint>(idOf("\\TREE\\system"))), flags);
  ASSERT_EQ(caught(), none());
  ASSERT_NE(a, nullptr);
  ASSERT_EQ(env()->GetArrayLength(a), 1);
  jobject first = env()->GetObjectArrayElement(a, 0);
  EXPECT_EQ(intField(first, "type"), 9);
  // The explicit length of 6 keeps the zero bytes in the comparison.
  EXPECT_EQ(jni().bytes(objectField(first, "address", "[B")), std::string("\x02\x0C\x7F\0\0\x01", 6));
  EXPECT_EQ(intValue(flags), 0);
  auto recorded = calls("DDCGetAddressesOfEntry");
  ASSERT_EQ(recorded.size(), 1u);
  // A null constraint reaches the library as one with zeros and empty lists.
  EXPECT_EQ(recorded[0].arg("constraint")->text(), "flags=0 min=0 include=[] exclude=[]");
  // The constraint's lists; the holder may be null.
  jintArray include = env()->NewIntArray(2);
  // The -1 must arrive as 4294967295, its bits read as unsigned.
  const jint versions[] = {5, -1};
  env()->SetIntArrayRegion(include, 0, 2, versions);
  jobject constraint = make("tarvex/moxel/MXResolverConstraint", "(I[I[I)V", static_cast<jint>(4), include, nullptr);
  addresses(ctx, constraint, byId(static_cast<jint>(idOf("\\TREE"))), nullptr);
  EXPECT_EQ(caught(), none());
  EXPECT_EQ(calls("DDCGetAddressesOfEntry").back().arg("constraint")->text(),
            "flags=0 min=4 include=[5,4294967295] exclude=[]");
  addresses(ctx, nullptr, byId(4242), flags);
  EXPECT_EQ(caught(), mx("getAddressesOfEntry", DDS_ERR_NO_SUCH_ENTRY));
  addresses(ctx, nullptr, nullptr, flags);
  EXPECT_EQ(caught(), npe("getAddressesOfEntry"));
}

// A library that keeps saying "more" is asked 8 times, with 8192 more bytes
// each time; the flags handed back still say so.
TEST_F(Resolve, AddressBufferGrowsEightTimes) {
  jobject flags = holderInt();
  // The outputs are an empty buffer, a count of 0 and flags of 1. Scripted for 20 calls, the reply
  // outlasts the eight expected, so it is the bridge's own limit that ends the loop.
  dirserver::scriptReply("DDCGetAddressesOfEntry", dirserver::Reply{0, {{}, {0, 0, 0, 0}, {1, 0, 0, 0}}}, 20);
  jobjectArray a = addresses(newContext(), nullptr, byId(1), flags);
  EXPECT_EQ(caught(), none());
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(env()->GetArrayLength(a), 0);
  // Running out of attempts is not an error: the caller gets what was read, and learns from this
  // value that there is more.
  EXPECT_EQ(intValue(flags), 1);
  auto recorded = calls("DDCGetAddressesOfEntry");
  ASSERT_EQ(recorded.size(), 8u);
  // Sizes run 8192, 16384 and so on up to 65536.
  for (size_t i = 0; i < recorded.size(); ++i) EXPECT_EQ(recorded[i].arg("bufferSize")->number(), 8192u * (i + 1));
}

TEST_F(Resolve, AddressFieldsWidenWithoutSign) {
  // Both large values have the top bit set. Java's long fields must show 2147483648 and
  // 4294967295; widening through a signed int would make them negative.
  DDCADDRESS record{1, 0x80000000u, 0xFFFFFFFFu, 0, nullptr};
  std::vector<uint8_t> bytes(sizeof record);
  std::memcpy(bytes.data(), &record, sizeof record);
  dirserver::scriptReply("DDCGetAddressesOfEntry", dirserver::Reply{0, {bytes, {1, 0, 0, 0}, {0, 0, 0, 0}}});
  jobjectArray a = addresses(newContext(), nullptr, byId(1), nullptr);
  ASSERT_EQ(caught(), none());
  ASSERT_EQ(env()->GetArrayLength(a), 1);
  jobject first = env()->GetObjectArrayElement(a, 0);
  EXPECT_EQ(longField(first, "ncFlags"), 2147483648LL);
  EXPECT_EQ(longField(first, "cost"), 4294967295LL);
  // Length 0 with a null pointer becomes an empty array, not a null one.
  EXPECT_EQ(jni().bytes(objectField(first, "address", "[B")), "");
}

// Counts and address bytes the library reports past the buffer it was
// given are refused.
TEST_F(Resolve, AddressesPastTheBufferAreRefused) {
  // Claims 4 address bytes at 0x1000, which is not inside the reply buffer. The bridge has to
  // compare the pointer with the buffer's bounds before reading through it.
  DDCADDRESS outside{1, 0, 0, 4, reinterpret_cast<uint8_t*>(uintptr_t{0x1000})};
  std::vector<uint8_t> bytes(sizeof outside);
  std::memcpy(bytes.data(), &outside, sizeof outside);
  // E8 03 is 1000 in little-endian order. Two 32-bit fields and a pointer take at least 16 bytes a
  // record, so 1000 records need 16000 or more and cannot lie in the first buffer of 8192.
  const std::vector<uint8_t> one = {1, 0, 0, 0}, many = {0xE8, 0x03, 0, 0}, zero = {0, 0, 0, 0};
  const dirserver::Reply replies[] = {{0, {{}, many, zero}}, {0, {bytes, one, zero}}};
  for (const dirserver::Reply& r : replies) {
    dirserver::scriptReply("DDCGetAddressesOfEntry", r);
    EXPECT_EQ(addresses(newContext(), nullptr, byId(1), nullptr), nullptr);
    EXPECT_EQ(caught(), mx("getAddressesOfEntry", -255));
  }
}

TEST_F(Resolve, PingOfTheServer) {
  jobject info = jni().callObject(newContext(), "ping", "()Ltarvex/moxel/MXPingInfo;");
  ASSERT_EQ(caught(), none());
  ASSERT_NE(info, nullptr);
  // The ping without arguments asks for this fixed set of fields.
  EXPECT_EQ(calls("DDCPingEx").at(0).arg("flags")->number(), 0x1F037Fu);
  EXPECT_EQ(calls("DDCPingEx").at(0).arg("bufferSize")->number(), 776u);
  EXPECT_EQ(intField(info, "buildNumber"), 19);
  EXPECT_EQ(longField(info, "serverFlags"), 0x10);
  EXPECT_EQ(longField(info, "licenseFlags"), 1);
  EXPECT_EQ(text(info, "sapName"), "server");
  EXPECT_EQ(text(info, "treeName"), "TREE");
  EXPECT_EQ(text(info, "osName"), "Linux");
  EXPECT_EQ(text(info, "vendorName"), "Tarvex");
  EXPECT_NE(objectField(info, "dsTime", "Ltarvex/moxel/MXTimestamp;"), nullptr);
}

TEST_F(Resolve, PingOfSomeFields) {
  jobject ctx = newContext();
  // Nothing but the flags word asked: no call, no object.
  for (jlong flags : {0LL, 1LL, 0x100000000LL}) {
    EXPECT_EQ(ping(ctx, flags), nullptr);
    EXPECT_EQ(caught(), none());
  }
  EXPECT_TRUE(calls("DDCPingEx").empty());
  // The versions only.
  jobject info = ping(ctx, 0x40);
  ASSERT_EQ(caught(), none());
  // Bit 0 is added to the 0x40 asked for, because the reply's flags word is needed to find the
  // slots after it.
  EXPECT_EQ(calls("DDCPingEx").at(0).arg("flags")->number(), 0x41u);
  EXPECT_GT(intField(info, "osMajorVersion"), 0);
  EXPECT_EQ(intField(info, "buildNumber"), 0);
  EXPECT_EQ(longField(info, "serverFlags"), 0);
  // Fields that were not asked for keep Java's defaults: 0 for numbers, null for objects.
  EXPECT_EQ(objectField(info, "dsTime", "Ltarvex/moxel/MXTimestamp;"), nullptr);
  EXPECT_EQ(objectField(info, "treeName", "Ljava/lang/String;"), nullptr);
  // The tree without the server's name: its own slot.
  info = ping(ctx, 0x20000);
  ASSERT_EQ(caught(), none());
  EXPECT_EQ(objectField(info, "sapName", "Ljava/lang/String;"), nullptr);
  EXPECT_EQ(text(info, "treeName"), "TREE");
}

// A reply built by hand: the flags word, then each slot in bit order.
TEST_F(Resolve, PingReplySlots) {
  // The reply carries the addresses of these two strings, not their characters, so they must stay
  // alive until ping returns.
  static const char sap[] = "caf\xE9";  // not the machine's modified UTF-8
  static const unicode vendor[] = {'V', 0};
  std::vector<uint8_t> reply(776, 0);
  size_t at = 0;
  auto put32 = [&](uint32_t v) {
    std::memcpy(&reply[at], &v, 4);
    at += 4;
  };
  auto putPtr = [&](const void* p) {
    // Rounds up to a multiple of 8. Three 32-bit words end at 12, so the first pointer goes to 16
    // and the second to 24.
    at = (at + 7) & ~size_t{7};
    std::memcpy(&reply[at], &p, sizeof p);
    at += sizeof p;
  };
  // 0x1, 0x8 (all ones: sign-extended), 0x80 (unknown: one slot), 0x10000,
  // 0x100000; the reply lacks 0x20000 although it was asked.
  put32(0x1 | 0x8 | 0x80 | 0x10000 | 0x100000);
  // Read as -1 below: the server flags are widened with their sign, unlike the address fields.
  put32(0xFFFFFFFFu);
  // The slot of the unknown bit has to be stepped over. Without that, the first pointer would be
  // read at offset 8 and pick up this value as an address.
  put32(0xABCDu);
  putPtr(sap);
  putPtr(vendor);
  dirserver::scriptReply("DDCPingEx", dirserver::Reply{0, {reply}});
  jobject info = ping(newContext(), 0x1300FF);
  ASSERT_EQ(caught(), none());
  EXPECT_EQ(longField(info, "serverFlags"), -1);
  EXPECT_EQ(text(info, "sapName"), "caf\xC3\xA9");  // é read as ISO-8859-1
  EXPECT_EQ(objectField(info, "treeName", "Ljava/lang/String;"), nullptr);
  EXPECT_EQ(text(info, "vendorName"), "V");
  dirserver::scriptReply("DDCPingEx", dirserver::Reply{-625, {}});
  ping(newContext(), 0x40);
  // The operation text of the variant with flags differs from the plain method name.
  EXPECT_EQ(caught(), mx("ping(pingInfoFlags)", -625));
}

}  // namespace
}  // namespace moxltest
