// libzrs2 as the engine module calls it: each call made with the session's
// lock held, which the library gives back; digests; the password-based
// cipher checked against the openssl program's own key derivation and RC4-40.
#include "zrsx/zrsx.h"

#include <openssl/evp.h>
#include <openssl/provider.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "testsupport/child.h"
#include "testsupport/temp_dir.h"

namespace {

using Bytes = std::vector<unsigned char>;

// The fixed parameters every stored value depends on.
constexpr const char* kSaltHex = "7a7273322d706265";
// Salt and iteration count are written out here instead of taken from pbe_params.h, so a change
// there makes the comparison with the openssl program fail.
constexpr const char* kIterations = "1000";

// Both algorithms carry a null parameter pointer and length 0, because checkAlgorithm refuses an
// identifier that comes with parameters.
const ZRSX_ALGORITHM kDigest = {ZRSX_OID_DIGEST_SHA1, nullptr, 0};
const ZRSX_ALGORITHM kPbe = {ZRSX_OID_PBE_SHA1_RC4_40, nullptr, 0};

Bytes bytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Two lowercase digits a byte, high half first: 0x5a gives "5a". The result serves for readable
// comparisons and as the openssl program's hexpass value.
std::string hex(const Bytes& b) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : b) {
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  return out;
}

// Standard output of the openssl program run with `args`.
std::string openssl(std::vector<std::string> args) {
  // The program's path goes in front, so args[1] in the failure text is the subcommand, "kdf" or
  // "enc".
  args.insert(args.begin(), OPENSSL_PROGRAM);
  testsupport::ChildResult result = testsupport::runProgram(args);
  EXPECT_EQ(result.status, 0) << args[1] << ": " << result.err;
  return result.out;
}

// True when nobody holds `lock` (checked without unlocking a lock this
// thread does not hold); the caller holds it neither way afterwards.
bool isFree(pthread_mutex_t* lock) {
  // A successful trylock takes the lock, so it has to be given back before answering true.
  if (pthread_mutex_trylock(lock) != 0) return false;  // EBUSY: held, by us in these tests
  pthread_mutex_unlock(lock);
  return true;
}

// One open session with an error-checking lock, as the engine module keeps it.
class ZrsxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    // With this type, unlocking a mutex the thread does not hold returns an error instead of being
    // undefined, and locking it twice returns an error instead of hanging. The tests can then
    // report a lock the library kept.
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_ERRORCHECK);
    pthread_mutex_init(&lock_, &attr);
    pthread_mutexattr_destroy(&attr);
    // Opening neither needs the lock held nor releases it; the library only stores its address for
    // the later calls.
    ASSERT_EQ(ZRSX_OpenSession(&lock_, &session_), ZRSX_OK);
    ASSERT_NE(session_, 0u);
  }
  // The session is closed before the mutex is destroyed because it keeps a pointer to it. This
  // also runs after a failed SetUp, when session_ is still 0 and there is nothing to close.
  void TearDown() override {
    if (session_ != 0) {
      EXPECT_EQ(ZRSX_CloseSession(session_), ZRSX_OK);
    }
    pthread_mutex_destroy(&lock_);
  }

  // Makes one call with the lock held, as the module's wrappers do; records
  // whether the library gave the lock back.
  int call(const std::function<int()>& f) {
    // Fails if an earlier call left the lock held by this thread, since an error-checking mutex
    // refuses to be locked again.
    EXPECT_EQ(pthread_mutex_lock(&lock_), 0);
    int rc = f();
    released_ = isFree(&lock_);
    // A lock the library kept is given back here, so every use of this helper ends with the lock
    // free and one failure does not spill into the next call.
    if (!released_) pthread_mutex_unlock(&lock_);
    return rc;
  }

  // This goes through call() and so overwrites released_; a test that wants the value for its own
  // call must read it before making another.
  ZRSX_CONTEXT newContext() {
    ZRSX_CONTEXT ctx = 0;
    EXPECT_EQ(call([&] { return ZRSX_CreateContext(session_, 0, &ctx); }), ZRSX_OK);
    return ctx;
  }

  // Runs one whole digest: init, one update for each part, final. An empty list gives the digest
  // of no input. The context stays usable, since the next init starts it afresh.
  Bytes digest(ZRSX_CONTEXT ctx, const std::vector<std::string>& parts) {
    EXPECT_EQ(call([&] { return ZRSX_DigestInit(session_, ctx, &kDigest); }), ZRSX_OK);
    for (const std::string& part : parts) {
      EXPECT_EQ(call([&] {
                  return ZRSX_DigestUpdate(session_, ctx, reinterpret_cast<const unsigned char*>(part.data()),
                                           part.size());
                }),
                ZRSX_OK);
    }
    Bytes out(ZRSX_SHA1_LENGTH);
    unsigned long length = out.size();
    EXPECT_EQ(call([&] { return ZRSX_DigestFinal(session_, ctx, out.data(), &length); }), ZRSX_OK);
    EXPECT_EQ(length, 20ul);
    return out;
  }

  // The engine module's working key: the digest of both parts, two zeros.
  Bytes workingKey(const std::string& part1, const std::string& part2) {
    // The parts are fed one after the other, so only their joined bytes count: "ab" with "c" gives
    // the same key as "a" with "bc".
    ZRSX_CONTEXT ctx = newContext();
    Bytes key = digest(ctx, {part1, part2});
    // The two zeros are the 16-bit terminator that passwordLength looks for. With the 20 digest
    // bytes they make 22, unless the digest itself holds a zero pair at an even offset, which
    // would end the password sooner.
    key.push_back(0);
    key.push_back(0);
    EXPECT_EQ(call([&] { return ZRSX_DestroyContext(session_, ctx); }), ZRSX_OK);
    return key;
  }

  // Encrypts or decrypts in a context made for this one call. Both directions derive the key again
  // from the password, so nothing carries over between calls.
  Bytes cipher(bool encrypt, const Bytes& password, const Bytes& in) {
    ZRSX_CONTEXT ctx = newContext();
    // The 50 spare bytes make the room differ from the result's size, so a call that failed to set
    // the length would be noticed by callers comparing the bytes.
    Bytes out(in.size() + 50);
    unsigned long length = out.size();
    int rc = call([&] {
      return (encrypt ? ZRSX_pbeEncrypt : ZRSX_pbeDecrypt)(session_, ctx, &kPbe, password.data(), in.data(),
                                                           in.size(), out.data(), &length);
    });
    EXPECT_EQ(rc, ZRSX_OK);
    // Checked before the context is destroyed, because that call sets released_ again.
    EXPECT_TRUE(released_);
    EXPECT_EQ(call([&] { return ZRSX_DestroyContext(session_, ctx); }), ZRSX_OK);
    // A refused call yields an empty result, not the untouched buffer.
    out.resize(rc == ZRSX_OK ? length : 0);
    return out;
  }

  // The open session holds this mutex's address, so it must stay in place until the session is
  // closed.
  pthread_mutex_t lock_;
  // 0 stands for no session: newHandle skips that number, and OpenSession writes it before trying
  // anything that can fail.
  ZRSX_SESSION session_ = 0;
  bool released_ = false;
};

// The expected values are well-known SHA-1 results. The second message is 56 bytes long and split
// into two updates of 28, which must give the same digest as one piece.
TEST_F(ZrsxTest, DigestIsSha1) {
  ZRSX_CONTEXT ctx = newContext();
  EXPECT_EQ(hex(digest(ctx, {"abc"})), "a9993e364706816aba3e25717850c26c9cd0d89d");
  EXPECT_TRUE(released_);
  // Several updates, and the context used again for a new digest.
  EXPECT_EQ(hex(digest(ctx, {"abcdbcdecdefdefgefghfghighij", "hijkijkljklmklmnlmnomnopnopq"})),
            "84983e441c3bd26ebaae4aa1f95129e5e54670f1");
  EXPECT_EQ(hex(digest(ctx, {})), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
}

TEST_F(ZrsxTest, DigestFinalNeedsRoomForTwentyBytes) {
  ZRSX_CONTEXT ctx = newContext();
  ASSERT_EQ(call([&] { return ZRSX_DigestInit(session_, ctx, &kDigest); }), ZRSX_OK);
  // One byte more than a digest; the last one stays 0 to show that only twenty bytes are written.
  unsigned char out[ZRSX_SHA1_LENGTH + 1] = {};
  unsigned long length = ZRSX_SHA1_LENGTH - 1;
  // The room, 19 bytes, is checked before the digest is ended, so this refusal reports the 20
  // bytes needed and loses nothing already fed in.
  EXPECT_EQ(call([&] { return ZRSX_DigestFinal(session_, ctx, out, &length); }), ZRSX_ERR_BUFFER_TOO_SMALL);
  EXPECT_TRUE(released_);
  EXPECT_EQ(length, 20ul);
  EXPECT_EQ(out[0], 0);
  // The digest is still in progress: a second try with room finishes it.
  length = sizeof out;
  // The room passed in is 21 and the length that comes back is 20, the bytes actually written.
  EXPECT_EQ(call([&] { return ZRSX_DigestFinal(session_, ctx, out, &length); }), ZRSX_OK);
  EXPECT_EQ(length, 20ul);
  EXPECT_EQ(hex(Bytes(out, out + ZRSX_SHA1_LENGTH)), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
  EXPECT_EQ(out[ZRSX_SHA1_LENGTH], 0);
  // Finished: another step needs a new init.
  EXPECT_EQ(call([&] { return ZRSX_DigestFinal(session_, ctx, out, &length); }), ZRSX_ERR_STATE);
  // The successful final cleared the digesting flag, so an update is refused as well until the
  // next init.
  EXPECT_EQ(call([&] { return ZRSX_DigestUpdate(session_, ctx, out, 1); }), ZRSX_ERR_STATE);
}

TEST_F(ZrsxTest, RoundTripRestoresTheBytes) {
  const Bytes key = workingKey("cache-part-1", "cache-part-2!");
  Bytes binary(3000);
  // The product is cut to one byte, so i = 37 gives 259 - 256 = 3. As 7 is odd, all 256 byte
  // values occur within the first 256 places, zero among them.
  for (size_t i = 0; i < binary.size(); ++i) binary[i] = static_cast<unsigned char>(i * 7);
  for (const Bytes& plain : {bytes("secret"), Bytes(), binary}) {
    Bytes sealed = cipher(true, key, plain);
    // RC4 is a stream cipher: no padding and no header, so the sizes match exactly, also for the
    // empty input.
    ASSERT_EQ(sealed.size(), plain.size());
    // Two empty vectors are equal, so the comparison below holds only where there are bytes.
    if (!plain.empty()) {
      EXPECT_NE(sealed, plain);
    }
    EXPECT_EQ(cipher(false, key, sealed), plain);
  }
}

// The other keys differ by the case of one letter, by the order of the parts, and by a missing
// second part. Each is tried in both directions, as RC4 applies the same key stream either way.
TEST_F(ZrsxTest, OtherKeysGiveOtherBytes) {
  const Bytes plain = bytes("the driver's password");
  const Bytes sealed = cipher(true, workingKey("part one", "part two"), plain);
  for (const Bytes& other : {workingKey("part one", "part twO"), workingKey("part two", "part one"),
                             workingKey("part one", "")}) {
    EXPECT_NE(cipher(false, other, sealed), plain) << hex(other);
    EXPECT_NE(cipher(true, other, plain), sealed) << hex(other);
  }
}

TEST_F(ZrsxTest, BytesEqualThoseOfTheOpensslProgram) {
  testsupport::TempDir dir("zrsx");
  ASSERT_FALSE(dir.path().empty());
  Bytes binary(600);
  for (size_t i = 0; i < binary.size(); ++i) binary[i] = static_cast<unsigned char>(i % 251);
  // The password column is what the library gets; passwordLength says how much of it must count.
  // In the third row the pair at offset 2 is zero, so 4 bytes count. In the fourth the zeros at
  // offsets 3 and 4 lie in different units and are passed over; the pair at offset 4 ends it,
  // giving 6.
  struct Row {
    const char* what;
    Bytes password;
    size_t passwordLength;  // bytes the derivation takes, with the terminator
    Bytes plain;
  } rows[] = {
      {"working key", workingKey("key part one", "key part two"), 22, bytes("stored password")},
      {"binary data", workingKey("a", "b"), 22, binary},
      {"zero unit inside", {0x12, 0x34, 0x00, 0x00, 0x56, 0x78, 0x00, 0x00}, 4, bytes("cut")},
      {"zero bytes off the units", {0x00, 0x41, 0x41, 0x00, 0x00, 0x00}, 6, bytes("kept")},
  };
  for (const Row& row : rows) {
    // The openssl program derives from exactly the bytes it is given, so it gets the cut password,
    // while the library gets the whole one and must find the end itself.
    Bytes password(row.password.begin(), row.password.begin() + row.passwordLength);
    std::string key = openssl({"kdf", "-keylen", "5", "-kdfopt", "digest:SHA1", "-kdfopt", "hexpass:" + hex(password),
                               "-kdfopt", std::string("hexsalt:") + kSaltHex, "-kdfopt",
                               std::string("iter:") + kIterations, "-kdfopt", "id:1", "PKCS12KDF"});
    std::string keyHex;
    for (char c : key) {
      // The program prints the key as text with separators and a line end; only the hex digits are
      // kept.
      if (std::isxdigit(static_cast<unsigned char>(c))) keyHex += c;
    }
    // Five key bytes make ten digits. A different count means the output was not understood, and
    // encrypting with it would prove nothing.
    ASSERT_EQ(keyHex.size(), 10u) << row.what << ": " << key;

    testsupport::writeFile(dir.file("plain"), std::string(row.plain.begin(), row.plain.end()));
    // -K passes the derived key as it is, so the program's own password handling stays out of it.
    // RC4-40 lives in the legacy provider, and once a provider is named the default one is no
    // longer loaded by itself, so both are named.
    openssl({"enc", "-rc4-40", "-K", keyHex, "-in", dir.file("plain"), "-out", dir.file("sealed"), "-provider",
             "legacy", "-provider", "default"});
    std::string expected = testsupport::readFile(dir.file("sealed"));
    // The library receives the uncut password here. Comparing as hex keeps a mismatch readable in
    // the failure text.
    EXPECT_EQ(hex(cipher(true, row.password, row.plain)), hex(bytes(expected))) << row.what;
  }
}

TEST_F(ZrsxTest, DecryptsInPlace) {
  const Bytes key = workingKey("k1", "k2");
  const Bytes plain = bytes("decrypted where it lies");
  Bytes data = cipher(true, key, plain);
  ZRSX_CONTEXT ctx = newContext();
  // Exactly as much room as input, the least that pbe accepts.
  unsigned long length = data.size();
  // Input and output are the same address, the one form of overlap that pbe lets through.
  EXPECT_EQ(call([&] {
              return ZRSX_pbeDecrypt(session_, ctx, &kPbe, key.data(), data.data(), data.size(), data.data(),
                                     &length);
            }),
            ZRSX_OK);
  EXPECT_EQ(data, plain);
}

TEST_F(ZrsxTest, CipherRefusesWhatItCannotTake) {
  const Bytes key = workingKey("k1", "k2");
  // No zero pair anywhere, and longer than the limit, so the search for a terminator runs to
  // ZRSX_MAX_PASSWORD and stops inside the buffer.
  Bytes unterminated(ZRSX_MAX_PASSWORD + 8, 0x41);
  // One repeated value, so that any write by a refused call shows up in the comparison at the end.
  Bytes data(32, 0x5a);
  ZRSX_CONTEXT ctx = newContext();
  const ZRSX_ALGORITHM withParameters = {ZRSX_OID_PBE_SHA1_RC4_40, data.data(), 4};
  const ZRSX_ALGORITHM digestOid = {ZRSX_OID_DIGEST_SHA1, nullptr, 0};
  // A well-formed identifier of another algorithm: tag 6, length 3, three bytes. The length
  // differs from the known one, so sameOid stops at its second byte.
  const unsigned char otherOid[] = {0x06, 0x03, 0x2a, 0x86, 0x48};
  const ZRSX_ALGORITHM unknown = {otherOid, nullptr, 0};
  // Each row breaks one rule and keeps the rest valid. In the overlap row the input covers bytes 0
  // to 15 and the output 1 to 16, so writing would run over input not yet read. In the first row
  // the two areas only touch, and 15 bytes of room for 16 is what fails.
  struct Row {
    const char* what;
    const ZRSX_ALGORITHM* algorithm;
    ZRSX_CONTEXT ctx;
    const unsigned char* password;
    unsigned char* in;
    unsigned long inLength;
    unsigned char* out;
    unsigned long room;
    int expected;
  } rows[] = {
      {"room too small", &kPbe, ctx, key.data(), data.data(), 16, data.data() + 16, 15, ZRSX_ERR_BUFFER_TOO_SMALL},
      {"overlap", &kPbe, ctx, key.data(), data.data(), 16, data.data() + 1, 16, ZRSX_ERR_ARGUMENT},
      {"unterminated password", &kPbe, ctx, unterminated.data(), data.data(), 32, data.data(), 32,
       ZRSX_ERR_ARGUMENT},
      {"parameters", &withParameters, ctx, key.data(), data.data(), 32, data.data(), 32, ZRSX_ERR_ALGORITHM},
      {"digest algorithm", &digestOid, ctx, key.data(), data.data(), 32, data.data(), 32, ZRSX_ERR_ALGORITHM},
      {"unknown algorithm", &unknown, ctx, key.data(), data.data(), 32, data.data(), 32, ZRSX_ERR_ALGORITHM},
      {"no such context", &kPbe, ctx + 1000, key.data(), data.data(), 32, data.data(), 32, ZRSX_ERR_BAD_CONTEXT},
  };
  for (const Row& row : rows) {
    // A fresh copy for each row, because the call writes the needed size into it.
    unsigned long length = row.room;
    EXPECT_EQ(call([&] {
                return ZRSX_pbeEncrypt(session_, row.ctx, row.algorithm, row.password, row.in, row.inLength, row.out,
                                       &length);
              }),
              row.expected)
        << row.what;
    EXPECT_TRUE(released_) << row.what;
    if (row.expected == ZRSX_ERR_BUFFER_TOO_SMALL) {
      // The caller learns the size to come back with: 16, the input's length.
      EXPECT_EQ(length, 16ul);
    }
  }
  EXPECT_EQ(data, Bytes(32, 0x5a)) << "a refused call wrote output";
}

TEST_F(ZrsxTest, NullArgumentsAreRefusedAndTheLockGivenBack) {
  ZRSX_CONTEXT ctx = newContext();
  const Bytes key = workingKey("k1", "k2");
  unsigned char buf[32] = {};
  unsigned long length = sizeof buf;
  const ZRSX_ALGORITHM noOid = {nullptr, nullptr, 0};
  // Every row has one null argument, and the shared length stays as it was because the null checks
  // come before any write. The update row needs no init first, since its null check also precedes
  // the state check.
  struct Row {
    const char* what;
    std::function<int()> f;
  } rows[] = {
      {"CreateContext out", [&] { return ZRSX_CreateContext(session_, 0, nullptr); }},
      {"DigestInit algorithm", [&] { return ZRSX_DigestInit(session_, ctx, nullptr); }},
      {"DigestInit oid", [&] { return ZRSX_DigestInit(session_, ctx, &noOid); }},
      {"DigestUpdate data", [&] { return ZRSX_DigestUpdate(session_, ctx, nullptr, 1); }},
      {"DigestFinal out", [&] { return ZRSX_DigestFinal(session_, ctx, nullptr, &length); }},
      {"DigestFinal length", [&] { return ZRSX_DigestFinal(session_, ctx, buf, nullptr); }},
      {"pbeEncrypt password", [&] { return ZRSX_pbeEncrypt(session_, ctx, &kPbe, nullptr, buf, 4, buf, &length); }},
      {"pbeEncrypt in", [&] { return ZRSX_pbeEncrypt(session_, ctx, &kPbe, key.data(), nullptr, 4, buf, &length); }},
      {"pbeDecrypt out", [&] { return ZRSX_pbeDecrypt(session_, ctx, &kPbe, key.data(), buf, 4, nullptr, &length); }},
      {"pbeDecrypt length", [&] { return ZRSX_pbeDecrypt(session_, ctx, &kPbe, key.data(), buf, 4, buf, nullptr); }},
      {"pbeDecrypt algorithm",
       [&] { return ZRSX_pbeDecrypt(session_, ctx, nullptr, key.data(), buf, 4, buf, &length); }},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(call(row.f), ZRSX_ERR_NULL_ARGUMENT) << row.what;
    EXPECT_TRUE(released_) << row.what;
  }
  ZRSX_SESSION session = 0;
  // Called directly and without the lock: OpenSession never unlocks the mutex it is given, so
  // call() would report it as kept.
  EXPECT_EQ(ZRSX_OpenSession(nullptr, &session), ZRSX_ERR_NULL_ARGUMENT);
  EXPECT_EQ(ZRSX_OpenSession(&lock_, nullptr), ZRSX_ERR_NULL_ARGUMENT);
  // An empty input needs no buffers.
  length = 0;
  // With no input the null buffers are accepted and a room of 0 is enough. The password is still
  // required.
  EXPECT_EQ(call([&] { return ZRSX_pbeEncrypt(session_, ctx, &kPbe, key.data(), nullptr, 0, nullptr, &length); }),
            ZRSX_OK);
  EXPECT_EQ(call([&] { return ZRSX_DigestInit(session_, ctx, &kDigest); }), ZRSX_OK);
  EXPECT_EQ(call([&] { return ZRSX_DigestUpdate(session_, ctx, nullptr, 0); }), ZRSX_OK);
}

// Without an open session nothing is done and the caller's lock is left to
// the caller.
TEST_F(ZrsxTest, WithoutASessionEveryCallAnswersNoSession) {
  ZRSX_CONTEXT ctx = newContext();
  const Bytes key = workingKey("k1", "k2");
  ZRSX_SESSION closed = 0;
  // Opened on the same mutex and closed at once, to get a number that was valid before but no
  // longer is.
  ASSERT_EQ(ZRSX_OpenSession(&lock_, &closed), ZRSX_OK);
  ASSERT_EQ(ZRSX_CloseSession(closed), ZRSX_OK);
  unsigned char buf[32] = {};
  // Three kinds of unknown session: 0, which is never handed out, the closed one, and a number
  // well past those given out so far.
  for (ZRSX_SESSION session : {ZRSX_SESSION(0), closed, ZRSX_SESSION(session_ + 777)}) {
    unsigned long length = sizeof buf;
    ZRSX_CONTEXT made = 0;
    std::function<int()> calls[] = {
        [&] { return ZRSX_CreateContext(session, 0, &made); },
        [&] { return ZRSX_DestroyContext(session, ctx); },
        [&] { return ZRSX_DigestInit(session, ctx, &kDigest); },
        [&] { return ZRSX_DigestUpdate(session, ctx, buf, 1); },
        [&] { return ZRSX_DigestFinal(session, ctx, buf, &length); },
        [&] { return ZRSX_pbeEncrypt(session, ctx, &kPbe, key.data(), buf, 4, buf, &length); },
        [&] { return ZRSX_pbeDecrypt(session, ctx, &kPbe, key.data(), buf, 4, buf, &length); },
        // Null arguments too: the missing session comes first.
        [&] { return ZRSX_CreateContext(session, 0, nullptr); },
    };
    int i = 0;
    for (const auto& f : calls) {
      EXPECT_EQ(call(f), ZRSX_ERR_NO_SESSION) << session << " call " << i;
      // The library finds the caller's lock through the session, so without one it cannot release
      // it. The lock is still held here, and call() gives it back.
      EXPECT_FALSE(released_) << session << " call " << i;
      ++i;
    }
    // CreateContext did not even clear its output; the session is looked up before any argument is
    // touched.
    EXPECT_EQ(made, 0u);
    // Closing does not involve the caller's lock, so this goes without call().
    EXPECT_EQ(ZRSX_CloseSession(session), ZRSX_ERR_NO_SESSION);
  }
  // The context of the open session is untouched.
  EXPECT_EQ(hex(digest(ctx, {"abc"})), "a9993e364706816aba3e25717850c26c9cd0d89d");
}

TEST_F(ZrsxTest, ContextsBelongToTheirSession) {
  ZRSX_CONTEXT ctx = newContext();
  ZRSX_CONTEXT other = newContext();
  EXPECT_NE(ctx, other);
  ZRSX_CONTEXT bad = 0;
  // No flags are defined, so any value but 0 is refused, and the output is cleared first.
  EXPECT_EQ(call([&] { return ZRSX_CreateContext(session_, 1, &bad); }), ZRSX_ERR_ARGUMENT);
  EXPECT_EQ(bad, 0u);

  // The second session needs a mutex of its own, so that releasing the wrong one can be seen.
  pthread_mutex_t secondLock = PTHREAD_ERRORCHECK_MUTEX_INITIALIZER_NP;
  ZRSX_SESSION second = 0;
  ASSERT_EQ(ZRSX_OpenSession(&secondLock, &second), ZRSX_OK);
  EXPECT_NE(second, session_);
  ASSERT_EQ(pthread_mutex_lock(&secondLock), 0);
  // The context exists, but in the first session's table; each session looks only in its own.
  EXPECT_EQ(ZRSX_DigestInit(second, ctx, &kDigest), ZRSX_ERR_BAD_CONTEXT);
  EXPECT_TRUE(isFree(&secondLock)) << "the second session's lock was kept";
  EXPECT_TRUE(isFree(&lock_)) << "the first session's lock was touched";
  // A context left open goes with its session.
  ZRSX_CONTEXT left = 0;
  ASSERT_EQ(pthread_mutex_lock(&secondLock), 0);
  EXPECT_EQ(ZRSX_CreateContext(second, 0, &left), ZRSX_OK);
  // This succeeds only because CreateContext released the mutex; otherwise the error-checking type
  // would refuse the second lock. Direct calls must take it again each time.
  ASSERT_EQ(pthread_mutex_lock(&secondLock), 0);
  EXPECT_EQ(ZRSX_DigestInit(second, left, &kDigest), ZRSX_OK);
  // The context is closed in the middle of a digest, and closing still succeeds. The mutex is
  // destroyed only afterwards, when no session points to it.
  EXPECT_EQ(ZRSX_CloseSession(second), ZRSX_OK);
  pthread_mutex_destroy(&secondLock);

  EXPECT_EQ(call([&] { return ZRSX_DestroyContext(session_, ctx); }), ZRSX_OK);
  // The first call removed the entry, so the second finds nothing to erase; the lock comes back
  // all the same.
  EXPECT_EQ(call([&] { return ZRSX_DestroyContext(session_, ctx); }), ZRSX_ERR_BAD_CONTEXT);
  EXPECT_TRUE(released_);
  EXPECT_EQ(call([&] { return ZRSX_DigestInit(session_, ctx, &kDigest); }), ZRSX_ERR_BAD_CONTEXT);
  // Destroying one context leaves its neighbour in the same session working.
  EXPECT_EQ(hex(digest(other, {"abc"})), "a9993e364706816aba3e25717850c26c9cd0d89d");
}

TEST_F(ZrsxTest, DefaultLibraryContextStaysClean) {
  const Bytes key = workingKey("k1", "k2");
  // Runs the cipher in both directions first, so that the legacy provider is certainly loaded in
  // the library's own context. The fixture's session keeps it loaded during the checks below.
  EXPECT_EQ(cipher(false, key, cipher(true, key, bytes("x"))), bytes("x"));
  // A null context means the process's default one, where the legacy provider must not be active.
  EXPECT_EQ(OSSL_PROVIDER_available(nullptr, "legacy"), 0);
  EVP_CIPHER* rc4 = EVP_CIPHER_fetch(nullptr, "RC4-40", nullptr);
  EXPECT_EQ(rc4, nullptr) << "RC4 reached the default context";
  // Freeing null does nothing; this matters only if the fetch unexpectedly succeeded.
  EVP_CIPHER_free(rc4);
}

// Calls from several threads on one session, each taking the lock first.
TEST_F(ZrsxTest, ThreadsShareOneSession) {
  const Bytes key = workingKey("k1", "k2");
  const Bytes plain = bytes("shared session");
  const Bytes sealed = cipher(true, key, plain);
  constexpr int kThreads = 4;
  constexpr int kRounds = 25;
  std::vector<std::thread> threads;
  // One slot for each thread, sized before any starts, so the threads count without sharing an
  // element or needing a lock.
  std::vector<int> failures(kThreads, 0);
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value, because the loop goes on changing it while the threads run.
    threads.emplace_back([&, t] {
      // A lock the library kept would stop every other thread here.
      auto locked = [&](const std::function<int()>& f) {
        // Nothing here unlocks: the library's own release at the end of each call is what lets the
        // next thread in.
        pthread_mutex_lock(&lock_);
        return f();
      };
      for (int i = 0; i < kRounds; ++i) {
        ZRSX_CONTEXT ctx = 0;
        if (locked([&] { return ZRSX_CreateContext(session_, 0, &ctx); }) != ZRSX_OK) ++failures[t];
        unsigned char out[64];
        unsigned long length = sizeof out;
        // The comparison runs only after a successful call, when length holds the real size.
        // Either failure counts once, so a thread can reach at most 3 * 25 = 75.
        if (locked([&] {
              return ZRSX_pbeDecrypt(session_, ctx, &kPbe, key.data(), sealed.data(), sealed.size(), out, &length);
            }) != ZRSX_OK ||
            Bytes(out, out + length) != plain)
          ++failures[t];
        if (locked([&] { return ZRSX_DestroyContext(session_, ctx); }) != ZRSX_OK) ++failures[t];
      }
    });
  }
  // All threads must have ended before the counts are read, and before the fixture closes the
  // session they use.
  for (auto& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[t], 0) << t;
}

}  // namespace
