// Protected values through libzrs2: one session per operation, guarded by
// an error-checking mutex that the library gives back after each call.
#include "dirserver/secrets.h"

#include <pthread.h>
#include <string.h>

#include "dirapi/key_parts.h"
#include "internal.h"
#include "zrsx/zrsx.h"

namespace dirserver {
namespace {

// Encrypts and decrypts small values with a key derived from two key parts. The exported functions
// load the parts, pass one pair and the data to encodeWithKeyParts, and wipe the parts afterwards.
// That function opens a Session for the one operation, digests the pair into a working key and
// runs the cipher with it. The cache and the shim passwords use different pairs, so a value sealed
// for one is not meant to be opened with the other.
constexpr size_t kWorkingKey = ZRSX_SHA1_LENGTH + 2;

// A session with its lock; every call takes the lock first, and the library
// gives it back before it returns (unless it did not know the session).
class Session {
 public:
  Session() {
    pthread_mutexattr_t a;
    pthread_mutexattr_init(&a);
    // With this type, a second lock by the same thread returns an error where a plain mutex could
    // hang.
    pthread_mutexattr_settype(&a, PTHREAD_MUTEX_ERRORCHECK);
    pthread_mutex_init(&lock_, &a);
    pthread_mutexattr_destroy(&a);
    // The library gets the mutex's address here, so the Session must stay at one place in memory;
    // that is why copying is deleted below.
    rc_ = ZRSX_OpenSession(&lock_, &session_);
    if (rc_ == 0) rc_ = call([&] { return ZRSX_CreateContext(session_, 0, &ctx_); });
  }
  ~Session() {
    // Handles still 0 were not opened, so a constructor that failed halfway is cleaned up
    // correctly. The mutex goes last because the session refers to it.
    if (ctx_ != 0) call([&] { return ZRSX_DestroyContext(session_, ctx_); });
    if (session_ != 0) ZRSX_CloseSession(session_);
    pthread_mutex_destroy(&lock_);
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  int status() const { return rc_; }
  template <class F>
  int call(F f) {
    pthread_mutex_lock(&lock_);
    int rc = f();
    // The normal path must not unlock here, as the library has done so already; an unknown session
    // is the one case where the lock is still ours.
    if (rc == ZRSX_ERR_NO_SESSION) pthread_mutex_unlock(&lock_);
    return rc;
  }
  ZRSX_SESSION session() const { return session_; }
  ZRSX_CONTEXT context() const { return ctx_; }

 private:
  pthread_mutex_t lock_;
  ZRSX_SESSION session_ = 0;
  ZRSX_CONTEXT ctx_ = 0;
  int rc_ = 0;
};

}  // namespace

int encodeWithKeyParts(const uint8_t* part1, size_t length1, const uint8_t* part2, size_t length2,
                       const uint8_t* in, size_t n, std::vector<uint8_t>* out, bool decrypt) {
  Session s;
  if (s.status() != 0) return s.status();
  const ZRSX_ALGORITHM digest{ZRSX_OID_DIGEST_SHA1, nullptr, 0};
  const ZRSX_ALGORITHM pbe{ZRSX_OID_PBE_SHA1_RC4_40, nullptr, 0};
  unsigned char key[kWorkingKey] = {};
  unsigned long keyLength = ZRSX_SHA1_LENGTH;
  int rc = s.call([&] { return ZRSX_DigestInit(s.session(), s.context(), &digest); });
  if (rc == 0) rc = s.call([&] { return ZRSX_DigestUpdate(s.session(), s.context(), part1, length1); });
  // The two updates digest the parts as one run of bytes, so their order matters but not where
  // they are split: "ab" and "c" give the same key as "a" and "bc".
  if (rc == 0) rc = s.call([&] { return ZRSX_DigestUpdate(s.session(), s.context(), part2, length2); });
  if (rc == 0) rc = s.call([&] { return ZRSX_DigestFinal(s.session(), s.context(), key, &keyLength); });
  if (rc == 0 && keyLength != ZRSX_SHA1_LENGTH) rc = DDS_ERR_INSUFFICIENT_BUFFER;
  // At least one byte, so that data() is a usable pointer for empty input too.
  std::vector<uint8_t> result(n == 0 ? 1 : n);
  unsigned long resultLength = result.size();
  if (rc == 0)
    rc = s.call([&] {
      return decrypt ? ZRSX_pbeDecrypt(s.session(), s.context(), &pbe, key, in, n, result.data(), &resultLength)
                     : ZRSX_pbeEncrypt(s.session(), s.context(), &pbe, key, in, n, result.data(), &resultLength);
    });
  // Reached on success and failure alike, because errors are carried in rc instead of returning
  // early; explicit_bzero is not optimised away.
  explicit_bzero(key, sizeof key);
  if (rc == 0) {
    result.resize(resultLength);
    // *out changes on success alone. After the swap result holds the caller's former contents, and
    // after a failure the partial output; the wipe below clears either.
    out->swap(result);
  }
  if (!result.empty()) explicit_bzero(result.data(), result.size());
  return rc;
}

ValueCipher cacheCipher() {
  return [](const uint8_t* in, size_t n, std::vector<uint8_t>* out) {
    // The parts are loaded for one value and wiped again, so the returned function keeps no key
    // between calls.
    KTKeyParts parts;
    std::string why;
    if (KTLoadKeyParts(&parts, &why) != 0) {
      detail::traceLine(DDS_TRACE_ENGINE, "%12C%s", why.c_str());
      return -1;
    }
    int rc = encodeWithKeyParts(parts.cache1, sizeof parts.cache1, parts.cache2, sizeof parts.cache2,
                                in, n, out, false);
    KTWipeKeyParts(&parts);
    return rc;
  };
}

int encryptShimPassword(const std::string& password, std::vector<uint8_t>* out, std::string* why) {
  KTKeyParts parts;
  if (KTLoadKeyParts(&parts, why) != 0) return -1;
  // why is filled by the key loader alone; a cipher error comes back just as the return code.
  int rc = encodeWithKeyParts(parts.shim1, sizeof parts.shim1, parts.shim2, sizeof parts.shim2,
                              reinterpret_cast<const uint8_t*>(password.data()), password.size(), out,
                              false);
  KTWipeKeyParts(&parts);
  return rc;
}

int decryptShimPassword(const std::vector<uint8_t>& sealed, std::string* password, std::string* why) {
  KTKeyParts parts;
  if (KTLoadKeyParts(&parts, why) != 0) return -1;
  std::vector<uint8_t> plain;
  int rc = encodeWithKeyParts(parts.shim1, sizeof parts.shim1, parts.shim2, sizeof parts.shim2,
                              sealed.data(), sealed.size(), &plain, true);
  KTWipeKeyParts(&parts);
  // The password is left untouched on failure, and the local plain copy is wiped in both cases.
  if (rc == 0) password->assign(plain.begin(), plain.end());
  if (!plain.empty()) explicit_bzero(plain.data(), plain.size());
  return rc;
}

}  // namespace dirserver
