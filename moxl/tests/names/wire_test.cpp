// Referral blobs from and to Java: count, decomposition, composition and
// the blob check.
#include <string>
#include <vector>

#include "moxl_jvm.h"

namespace moxltest {
namespace {

constexpr const char* kMoxel = "tarvex/moxel/Moxel";
constexpr const char* kAddress = "tarvex/moxel/MXNetworkAddress";

std::string le(uint32_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[static_cast<size_t>(i)] = static_cast<char>(v >> (8 * i));
  return s;
}

class Wire : public MoxlTest {
 protected:
  jobject address(jint type, const std::string& bytes) {
    return make(kAddress, "(I[B)V", type, jni().byteArray(bytes));
  }
  jobjectArray addresses(std::vector<jobject> items) {
    jobjectArray a = env()->NewObjectArray(static_cast<jsize>(items.size()), env()->FindClass(kAddress), nullptr);
    for (size_t i = 0; i < items.size(); ++i) env()->SetObjectArrayElement(a, static_cast<jsize>(i), items[i]);
    return a;
  }
  std::string compose(jobjectArray a) {
    return jni().bytes(jni().callStaticObject(kMoxel, "wireComposeReferral", "([Ltarvex/moxel/MXNetworkAddress;)[B", a));
  }
  jobjectArray decompose(jbyteArray blob) {
    return static_cast<jobjectArray>(
        jni().callStaticObject(kMoxel, "wireDecomposeReferral", "([B)[Ltarvex/moxel/MXNetworkAddress;", blob));
  }
  jint count(jbyteArray blob) { return jni().callStaticInt(kMoxel, "wireGetReferralCount", "([B)I", blob); }
  // "type:bytes" of each address.
  std::vector<std::string> described(jobjectArray a) {
    std::vector<std::string> out;
    for (jsize i = 0; a != nullptr && i < env()->GetArrayLength(a); ++i) {
      jobject e = env()->GetObjectArrayElement(a, i);
      out.push_back(std::to_string(intField(e, "type")) + ":" + jni().bytes(objectField(e, "address", "[B")));
    }
    return out;
  }
};

TEST_F(Wire, ComposedBlobsLeaveNullsOutAndPadToFour) {
  jobjectArray in = addresses({address(9, std::string("\x02\x0C\x7F\0\0\x01", 6)), nullptr, address(1, "abc"), address(2, "z"),
                               address(3, "")});
  const std::string blob = compose(in);
  const std::string want = le(4) + le(9) + le(6) + std::string("\x02\x0C\x7F\0\0\x01", 6) + std::string(2, '\0') +
                           le(1) + le(3) + "abc" + std::string(1, '\0') + le(2) + le(1) + "z" +
                           std::string(3, '\0') + le(3) + le(0);
  EXPECT_EQ(blob, want);
  jbyteArray b = jni().byteArray(blob);
  EXPECT_EQ(count(b), 4);
  EXPECT_EQ(described(decompose(b)),
            (std::vector<std::string>{"9:" + std::string("\x02\x0C\x7F\0\0\x01", 6), "1:abc", "2:z", "3:"}));
  EXPECT_EQ(caught(), none());
}

TEST_F(Wire, NoAddressesAndShortBlobs) {
  EXPECT_EQ(compose(nullptr), le(0));
  EXPECT_EQ(compose(addresses({})), le(0));
  EXPECT_EQ(compose(addresses({nullptr, nullptr})), le(0));
  EXPECT_EQ(count(nullptr), 0);
  EXPECT_EQ(count(jni().byteArray("\x05\0\0")), 0);  // 3 bytes
  EXPECT_EQ(count(jni().byteArray(le(7))), 7);       // the count alone, as it says
  EXPECT_EQ(decompose(nullptr), nullptr);
  EXPECT_EQ(described(decompose(jni().byteArray(""))), std::vector<std::string>());
  EXPECT_EQ(described(decompose(jni().byteArray(le(0)))), std::vector<std::string>());
  EXPECT_EQ(caught(), none());
}

// Counts and lengths that run past the blob's bytes are refused before any
// array is sized by them.
TEST_F(Wire, BlobsThatRunPastTheirBytesAreRefused) {
  const std::string cases[] = {
      "\x05\0\0",                                  // no room for the count
      le(0xFFFFFFFFu),                             // a count of addresses that are not there
      le(1) + le(9),                               // the length is missing
      le(1) + le(9) + le(7) + "abc",               // the bytes are short
      le(2) + le(9) + le(1) + "a",                 // the second address is missing (padding only)
      le(1) + le(9) + le(0xFFFFFFF0u) + "abcd",   // a length that wraps a 32-bit sum
  };
  for (const std::string& c : cases) {
    EXPECT_EQ(decompose(jni().byteArray(c)), nullptr);
    EXPECT_EQ(caught(), iae("wireDecomposeReferral"));
  }
}

TEST_F(Wire, ComposingMoreThanTheRoomIsRefused) {
  jobjectArray big = addresses({address(1, std::string(64501, 'x'))});
  EXPECT_EQ(compose(big).size(), 4u);  // "null"
  EXPECT_EQ(caught(), iae("wireComposeReferral"));
  // Exactly the room: 4 (count) + 8 (type, length) + the bytes.
  jobjectArray fits = addresses({address(1, std::string(64512 - 12, 'x'))});
  EXPECT_EQ(compose(fits).size(), 64512u);
  EXPECT_EQ(caught(), none());
}

}  // namespace
}  // namespace moxltest
