// Stored secrets and data encoding through the wrappers over libzrs2: the
// session and its lock, working keys, encoding and decoding, and the shim
// password read with the key setting.
#include "crypto/secrets.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "crypto/zrs.h"
#include "dirapi/errors.h"
#include "dirapi/key_parts.h"
#include "support/server_fixture.h"

namespace {

using ktdimtest::u16;
using ktdimtest::utf8;

// Exercises the wrappers over the ZRS library in three stages: bare sessions, then CryptoTest with
// the library started and a context open, then ShimPasswordTest with a server and a driver object
// on top. Test data goes through encode and decode, which both end in code and hand back the
// bytes, with the return code set apart. The session is shared by the whole process and counted by
// ZRS_Init and ZRS_Shutdown, so a test must balance its starts with shutdowns, or tests that
// expect no session will fail.
const unsigned char kPart1[] = "key-part-one";  // 12 bytes counted
const unsigned char kPart2[] = "key-part-two";
// Both arrays hold 13 bytes with their closing zero. Passing 12 keeps that zero out of the key, so
// the digest covers just the 24 visible characters.
constexpr unsigned kPartLength = 12;

std::vector<unsigned char> bytesOf(const std::string& s) { return std::vector<unsigned char>(s.begin(), s.end()); }

// Encodes (or decodes) with the two parts; the output, empty on failure
// (*rc says why).
std::vector<unsigned char> code(bool encoding, const unsigned char* p1, unsigned n1, const unsigned char* p2,
                                unsigned n2, const std::vector<unsigned char>& in, int* rc) {
  // The 50 spare bytes keep lack of room from being the cause of a failure here. They also give a
  // real output buffer for empty input, where in.data() may be null.
  std::vector<unsigned char> out(in.size() + 50);
  // Goes in as the room in out and comes back as the number of bytes produced.
  unsigned length = static_cast<unsigned>(out.size());
  const unsigned n = static_cast<unsigned>(in.size());
  *rc = encoding ? KTEncodeData(p1, n1, p2, n2, in.data(), n, out.data(), &length)
                 : KTDecodeData(p1, n1, p2, n2, in.data(), n, out.data(), &length);
  // An empty result can mean a failure or a successful call on empty input, so callers have to
  // look at *rc to tell the two apart.
  out.resize(*rc == 0 ? length : 0);
  return out;
}
std::vector<unsigned char> encode(const unsigned char* p1, unsigned n1, const unsigned char* p2, unsigned n2,
                                  const std::vector<unsigned char>& in, int* rc) {
  return code(true, p1, n1, p2, n2, in, rc);
}
std::vector<unsigned char> decode(const unsigned char* p1, unsigned n1, const unsigned char* p2, unsigned n2,
                                  const std::vector<unsigned char>& in, int* rc) {
  return code(false, p1, n1, p2, n2, in, rc);
}

// Needs a process in which no session is open when it begins.
TEST(ZrsSession, WrappersRefuseBeforeTheLibraryIsStarted) {
  ZRSX_CONTEXT ctx = 0;
  EXPECT_EQ(ZRS_CreateContext(0, &ctx), KT_ERR_NO_LIBRARY_SESSION);
  EXPECT_EQ(ZRS_DestroyContext(1), KT_ERR_NO_LIBRARY_SESSION);
  unsigned char digest[20];
  unsigned long length = sizeof digest;
  EXPECT_EQ(ZRS_DigestFinal(1, digest, &length), KT_ERR_NO_LIBRARY_SESSION);
  int rc = 0;
  EXPECT_TRUE(encode(kPart1, kPartLength, kPart2, kPartLength, bytesOf("x"), &rc).empty());
  EXPECT_EQ(rc, KT_ERR_NO_LIBRARY_SESSION);
  // A start with nowhere to put the module handle is refused, and the create that follows shows
  // that it opened no session either.
  EXPECT_EQ(ZRS_Init(nullptr), KT_ERR_NULL_ARGUMENT);
  EXPECT_EQ(ZRS_CreateContext(0, &ctx), KT_ERR_NO_LIBRARY_SESSION);
}

TEST(ZrsSession, StartsAreCountedAndTheLastShutdownEndsTheSession) {
  KEM_ModHandle module = nullptr;
  ASSERT_EQ(ZRS_Init(&module), 0);
  ASSERT_EQ(ZRS_Init(&module), 0);
  ASSERT_NE(OSA_GetSession(), nullptr);
  ZRSX_CONTEXT ctx = 0;
  // Two starts are outstanding, so this shutdown brings the count to one and the session has to
  // stay usable for the create below.
  EXPECT_EQ(ZRS_Shutdown(), 0);
  ASSERT_EQ(ZRS_CreateContext(0, &ctx), 0);
  EXPECT_EQ(ZRS_DestroyContext(ctx), 0);
  EXPECT_EQ(ZRS_Shutdown(), 0);
  EXPECT_EQ(OSA_GetSession(), nullptr);
  EXPECT_EQ(ZRS_CreateContext(0, &ctx), KT_ERR_NO_LIBRARY_SESSION);
  // Shutting down once more changes nothing; the next start opens anew.
  EXPECT_EQ(ZRS_Shutdown(), 0);
  ASSERT_EQ(ZRS_Init(&module), 0);
  EXPECT_EQ(ZRS_CreateContext(0, &ctx), 0);
  // The context made just above is still open; the last shutdown is expected to succeed all the
  // same.
  EXPECT_EQ(ZRS_Shutdown(), 0);
}

TEST(OsaHelpers, SessionHandleIsChecked) {
  OSA_HANDLE none = nullptr;
  // With no session open, even a null handle is answered as not initialized rather than as a wrong
  // handle.
  EXPECT_EQ(OSA_Deinitialize(&none), OSA_ERR_NOT_INITIALIZED);
  ASSERT_EQ(OSA_Initialize(), 0);
  OSA_HANDLE session = OSA_GetSession();
  ASSERT_NE(session, nullptr);
  // The address of a local variable serves as a handle that is not null and cannot equal the
  // session's.
  OSA_HANDLE other = reinterpret_cast<OSA_HANDLE>(&session);
  EXPECT_EQ(OSA_Deinitialize(&other), OSA_ERR_WRONG_HANDLE);
  EXPECT_EQ(OSA_Deinitialize(nullptr), OSA_ERR_NOT_INITIALIZED);
  // Succeeds only if the two refused calls above left the session open. It also clears the
  // caller's variable, so the old handle cannot be used again by mistake.
  EXPECT_EQ(OSA_Deinitialize(&session), 0);
  EXPECT_EQ(session, nullptr);
  EXPECT_EQ(OSA_GetSession(), nullptr);
  EXPECT_EQ(OSA_YieldExecution(), 0);
}

// The library started for each test, with a context of its own.
class CryptoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(ZRS_Init(&module_), 0);
    ASSERT_EQ(ZRS_CreateContext(0, &ctx_), 0);
  }
  // The context goes first: once the session has ended, ZRS_DestroyContext would answer
  // KT_ERR_NO_LIBRARY_SESSION.
  void TearDown() override {
    EXPECT_EQ(ZRS_DestroyContext(ctx_), 0);
    ZRS_Shutdown();
  }
  KEM_ModHandle module_ = nullptr;
  ZRSX_CONTEXT ctx_ = 0;
};

TEST_F(CryptoTest, WorkingKeyIsTheDigestOfBothPartsAndTwoZeros) {
  unsigned char key[24];
  // The filler shows how far the call writes: 20 digest bytes and two zeros make 22, so the last
  // two of the 24 bytes must still be 0x77.
  std::memset(key, 0x77, sizeof key);
  unsigned long length = sizeof key;
  ASSERT_EQ(deriveWorkingKey(ctx_, kPart1, kPartLength, kPart2, kPartLength, key, &length), 0);
  EXPECT_EQ(length, 22u);
  // SHA-1 of "key-part-onekey-part-two" (openssl dgst -sha1).
  const unsigned char want[24] = {0x70, 0x91, 0xed, 0xa5, 0xdc, 0x37, 0xb7, 0x84, 0xa9, 0x0a, 0x7a, 0xc0,
                                  0x48, 0x5b, 0x5b, 0x7b, 0x4c, 0x95, 0xa2, 0x3e, 0,    0,    0x77, 0x77};
  EXPECT_EQ(std::memcmp(key, want, sizeof want), 0);
}

TEST_F(CryptoTest, WorkingKeyRoomOf21IsRefusedBeforeAnyLibraryCall) {
  unsigned char key[21];
  std::memset(key, 0x77, sizeof key);
  // One byte short of the 22 that a working key takes.
  unsigned long length = sizeof key;
  EXPECT_EQ(deriveWorkingKey(ctx_, kPart1, kPartLength, kPart2, kPartLength, key, &length),
            DDS_ERR_INSUFFICIENT_BUFFER);
  // The length stays at the room given and is not raised to 22, unlike KTEncodeData, which reports
  // the length it needs.
  EXPECT_EQ(length, 21u);
  for (unsigned char b : key) EXPECT_EQ(b, 0x77);
  // No digest was started on the context.
  EXPECT_EQ(ZRS_DigestUpdate(ctx_, kPart1, kPartLength), ZRSX_ERR_STATE);
  EXPECT_EQ(deriveWorkingKey(ctx_, kPart1, kPartLength, kPart2, kPartLength, key, nullptr),
            KT_ERR_NULL_ARGUMENT);
}

TEST_F(CryptoTest, FailedDigestStepGivesOne) {
  // Exactly enough room, so the failure comes from the context number, which no create returned,
  // and not from the check of the length.
  unsigned char key[22];
  unsigned long length = sizeof key;
  EXPECT_EQ(deriveWorkingKey(12345, kPart1, kPartLength, kPart2, kPartLength, key, &length), 1);
}

TEST_F(CryptoTest, EncodedBytesAreThoseOfTheOpensslCommandLine) {
  // The working key 7091eda5...a23e0000 as the PKCS #12 password, the
  // library's salt and iterations, then RC4-40:
  //   openssl kdf -keylen 5 -kdfopt digest:SHA1
  //     -kdfopt hexpass:7091eda5dc37b784a90a7ac0485b5b7b4c95a23e0000
  //     -kdfopt hexsalt:7a7273322d706265 -kdfopt iter:1000 -kdfopt id:1 PKCS12KDF
  //   (F6:9B:26:74:DA)
  //   printf 'Vantix secret' | openssl enc -rc4-40 -K F69B2674DA -provider legacy -provider default
  const std::vector<unsigned char> want = {0x91, 0xbd, 0x76, 0x39, 0x3c, 0xd1, 0xab,
                                           0x2d, 0xa6, 0xca, 0xb4, 0xa4, 0x00};
  int rc = -1;
  // The cipher text is as long as the input, 13 bytes for 13 characters. The 0x00 at its end is a
  // cipher byte and not a terminator.
  EXPECT_EQ(encode(kPart1, kPartLength, kPart2, kPartLength, bytesOf("Vantix secret"), &rc), want);
  EXPECT_EQ(rc, 0);
}

TEST_F(CryptoTest, DecodingReturnsWhatWasEncodedOnlyWithTheSameParts) {
  // The explicit length of 21 keeps the 17 bytes from the embedded zero onwards; taken as a C
  // string, the text would end after "pass".
  const std::vector<unsigned char> plain = bytesOf(std::string("pass\0word with a zero", 21));
  int rc = -1;
  const std::vector<unsigned char> sealed = encode(kPart1, kPartLength, kPart2, kPartLength, plain, &rc);
  ASSERT_EQ(rc, 0);
  EXPECT_EQ(sealed.size(), plain.size());
  EXPECT_NE(sealed, plain);
  EXPECT_EQ(decode(kPart1, kPartLength, kPart2, kPartLength, sealed, &rc), plain);
  EXPECT_EQ(rc, 0);

  // As long as the real parts, so that only its content differs.
  const unsigned char otherPart[] = "key-part-six";
  // In turn: a wrong first part, a wrong second part, the right parts swapped, and the first part
  // without its last byte. The swap shows that the order of the parts counts.
  const struct {
    const unsigned char* p1;
    const unsigned char* p2;
    unsigned n1, n2;
  } others[] = {{otherPart, kPart2, kPartLength, kPartLength},
                {kPart1, otherPart, kPartLength, kPartLength},
                {kPart2, kPart1, kPartLength, kPartLength},
                {kPart1, kPart2, kPartLength - 1, kPartLength}};
  for (const auto& o : others) {
    const std::vector<unsigned char> wrong = decode(o.p1, o.n1, o.p2, o.n2, sealed, &rc);
    // RC4 carries no check of its key, so a wrong key may either fail or return 0 with other
    // bytes; both are accepted.
    EXPECT_TRUE(rc != 0 || wrong != plain);
  }
  // Nothing to encode is still a call.
  EXPECT_TRUE(encode(kPart1, kPartLength, kPart2, kPartLength, {}, &rc).empty());
  EXPECT_EQ(rc, 0);
}

TEST_F(CryptoTest, OutputRoomTooSmallIsReportedWithTheLengthNeeded) {
  const std::vector<unsigned char> plain = bytesOf("twelve bytes");
  unsigned char out[4];
  // Room for 4 of the 12 bytes; the refused call must replace this with 12, so that a caller can
  // allocate and try again.
  unsigned length = sizeof out;
  EXPECT_EQ(KTEncodeData(kPart1, kPartLength, kPart2, kPartLength, plain.data(), 12, out, &length),
            ZRSX_ERR_BUFFER_TOO_SMALL);
  EXPECT_EQ(length, 12u);
  EXPECT_EQ(KTEncodeData(kPart1, kPartLength, kPart2, kPartLength, plain.data(), 12, out, nullptr),
            KT_ERR_NULL_ARGUMENT);
}

TEST_F(CryptoTest, ConcurrentCallsShareTheLockWithoutHoldingIt) {
  const std::vector<unsigned char> plain = bytesOf("shared by every thread");
  std::vector<std::thread> threads;
  // One slot per thread, so the counts need no lock; they are read only after the joins.
  std::vector<int> failures(6, 0);
  for (size_t t = 0; t < failures.size(); ++t) {
    // t is copied because the loop goes on changing it. The rest is taken by reference and
    // outlives the threads, which are joined before the test returns.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 25; ++i) {
        int rc = 0;
        const auto sealed = encode(kPart1, kPartLength, kPart2, kPartLength, plain, &rc);
        // Decoding is tried only if encoding worked. A failed decode returns an empty vector,
        // which differs from plain and so counts as a failure too.
        if (rc != 0 || decode(kPart1, kPartLength, kPart2, kPartLength, sealed, &rc) != plain) ++failures[t];
      }
    });
  }
  for (std::thread& t : threads) t.join();
  for (int f : failures) EXPECT_EQ(f, 0);
  // A call the library refuses without knowing the context leaves the lock free too.
  ZRSX_CONTEXT ctx = 0;
  EXPECT_EQ(ZRS_DestroyContext(4242), ZRSX_ERR_BAD_CONTEXT);
  EXPECT_EQ(ZRS_CreateContext(0, &ctx), 0);
  EXPECT_EQ(ZRS_DestroyContext(ctx), 0);
}

// The shim password of a driver object.
class ShimPasswordTest : public ktdimtest::ServerTest {
 protected:
  void SetUp() override {
    // The server has to be up before addEntry can create the driver object.
    ServerTest::SetUp();
    ASSERT_EQ(ZRS_Init(&module_), 0);
    driver_ = addEntry("drv");
  }
  void TearDown() override {
    // The environment outlives the test, and a setting left behind would make later tests load
    // their key parts from this test's file.
    unsetenv("KTDIM_KEY_FILE");
    ZRS_Shutdown();
    ServerTest::TearDown();
  }
  // Seals a password as the server's tools do: under the shim key parts in
  // force, with the same encoding.
  void storePassword(const std::string& password) {
    // Loaded afresh on each call, so the value of KTDIM_KEY_FILE at that moment decides which
    // parts seal the password.
    KTKeyParts parts;
    std::string why;
    ASSERT_EQ(KTLoadKeyParts(&parts, &why), 0) << why;
    int rc = -1;
    const std::vector<unsigned char> sealed =
        encode(parts.shim1, sizeof parts.shim1, parts.shim2, sizeof parts.shim2, bytesOf(password), &rc);
    // Wiped before rc is checked, because a failing ASSERT returns at once and would leave the
    // parts in memory.
    KTWipeKeyParts(&parts);
    ASSERT_EQ(rc, 0);
    ASSERT_EQ(dirserver::admin::addValue(nameOf(driver_), "Vantix-ShimAuthPassword", SYN_OCTET_STRING,
                                         dirstore::Bytes(sealed.begin(), sealed.end())),
              0);
  }
  KEM_ModHandle module_ = nullptr;
  uint32_t driver_ = 0;
};

TEST_F(ShimPasswordTest, PasswordIsReadAsText) {
  storePassword("s3cret-Pa55");
  // The constant counts bytes and the array counts unicode units, hence the half.
  unicode password[KT_SHIM_PASSWORD_BYTES / 2];
  EXPECT_EQ(VTXSSOReadSecret(driver_, password), 0);
  EXPECT_EQ(utf8(password), "s3cret-Pa55");
}

TEST_F(ShimPasswordTest, DriverWithoutPasswordGivesTheReadError) {
  unicode password[KT_SHIM_PASSWORD_BYTES / 2];
  // Shows that a failed read empties the text instead of leaving what the caller had there.
  password[0] = 'x';
  EXPECT_EQ(VTXSSOReadSecret(driver_, password), DDS_ERR_NO_SUCH_ATTRIBUTE);
  EXPECT_EQ(password[0], 0);
  EXPECT_EQ(VTXSSOReadSecret(999999, password), DDS_ERR_NO_SUCH_ENTRY);
  EXPECT_EQ(VTXSSOReadSecret(driver_, nullptr), KT_ERR_NULL_ARGUMENT);
}

TEST_F(ShimPasswordTest, PasswordTooLongForItsRoomIsRefused) {
  storePassword(std::string(300, 'p'));
  // Eight units more than the function may fill. They are checked below for the filler, to show
  // that the 300 characters did not run past the room.
  unicode password[KT_SHIM_PASSWORD_BYTES / 2 + 8];
  for (unicode& u : password) u = 0x7777;
  EXPECT_EQ(VTXSSOReadSecret(driver_, password), DDS_ERR_INSUFFICIENT_BUFFER);
  for (size_t i = KT_SHIM_PASSWORD_BYTES / 2; i < KT_SHIM_PASSWORD_BYTES / 2 + 8; ++i)
    EXPECT_EQ(password[i], 0x7777);
}

TEST_F(ShimPasswordTest, KeyFileReplacesTheBuiltInParts) {
  const std::string file = scratchFile("keys");
  // Each part is 40 hex digits, that is 20 bytes; the line starting with # has to be skipped.
  ASSERT_TRUE(testsupport::writeFile(file,
                                     "# shim parts of this installation\n"
                                     "shim1 = 000102030405060708090a0b0c0d0e0f10111213\n"
                                     "shim2 = ffeeddccbbaa99887766554433221100ffeeddcc\n"));
  ASSERT_EQ(chmod(file.c_str(), 0600), 0);
  // KTDIM_KEY_FILE is set only on the next line, so this password is still sealed under the
  // built-in parts.
  storePassword("built-in");
  setenv("KTDIM_KEY_FILE", file.c_str(), 1);
  unicode password[KT_SHIM_PASSWORD_BYTES / 2];
  // Sealed under the built-in parts: other bytes (or no text) now.
  int rc = VTXSSOReadSecret(driver_, password);
  EXPECT_TRUE(rc != 0 || utf8(password) != "built-in");

  // A fresh driver object carries just the password sealed under the file's parts; adding it to
  // the old object would leave the earlier value beside it.
  ASSERT_EQ(dirserver::admin::removeEntry(nameOf(driver_)), 0);
  driver_ = addEntry("drv2");
  storePassword("from-the-file");
  EXPECT_EQ(VTXSSOReadSecret(driver_, password), 0);
  EXPECT_EQ(utf8(password), "from-the-file");

  // Readable by others: refused, and said so.
  ASSERT_EQ(chmod(file.c_str(), 0644), 0);
  // A refused key file gives an error and no return to the built-in parts. The missing file below
  // is treated the same way.
  EXPECT_EQ(VTXSSOReadSecret(driver_, password), DDS_ERR_SYSTEM_FAILURE);
  EXPECT_TRUE(traced("Key parts refused"));
  setenv("KTDIM_KEY_FILE", scratchFile("missing").c_str(), 1);
  EXPECT_EQ(VTXSSOReadSecret(driver_, password), DDS_ERR_SYSTEM_FAILURE);
}

}  // namespace
