// libzrs2 over OpenSSL 3: sessions and contexts in tables of their own, the
// digest and the PKCS #12 password-based RC4-40 cipher from providers loaded
// into a private library context, so the process's default context never
// gains the legacy algorithms.
#include "zrsx/zrsx.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>
#include <openssl/provider.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>

#include "pbe_params.h"

namespace {

// The providers and the algorithms fetched from them, shared by all open
// sessions and freed with the last.
class Provider {
 public:
  // The shared instance, created when none is alive; null when OpenSSL
  // cannot give every algorithm.
  static std::shared_ptr<Provider> get();
  ~Provider();

  const EVP_MD* sha1() const { return sha1_; }
  EVP_CIPHER* rc4() const { return rc4_; }
  EVP_KDF* kdf() const { return kdf_; }

 private:
  Provider() = default;
  bool load();

  OSSL_LIB_CTX* lib_ = nullptr;
  OSSL_PROVIDER* default_ = nullptr;
  OSSL_PROVIDER* legacy_ = nullptr;
  EVP_MD* sha1_ = nullptr;
  EVP_CIPHER* rc4_ = nullptr;
  EVP_KDF* kdf_ = nullptr;
};

bool Provider::load() {
  lib_ = OSSL_LIB_CTX_new();
  if (lib_ == nullptr) return false;
  default_ = OSSL_PROVIDER_load(lib_, "default");
  legacy_ = OSSL_PROVIDER_load(lib_, "legacy");
  if (default_ == nullptr || legacy_ == nullptr) return false;
  sha1_ = EVP_MD_fetch(lib_, "SHA1", nullptr);
  rc4_ = EVP_CIPHER_fetch(lib_, "RC4-40", nullptr);
  kdf_ = EVP_KDF_fetch(lib_, "PKCS12KDF", nullptr);
  return sha1_ != nullptr && rc4_ != nullptr && kdf_ != nullptr;
}

Provider::~Provider() {
  EVP_KDF_free(kdf_);
  EVP_CIPHER_free(rc4_);
  EVP_MD_free(sha1_);
  if (legacy_ != nullptr) OSSL_PROVIDER_unload(legacy_);
  if (default_ != nullptr) OSSL_PROVIDER_unload(default_);
  OSSL_LIB_CTX_free(lib_);
}

struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }  // wipes the state
};
struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }  // wipes the key schedule
};
struct KdfCtxFree {
  void operator()(EVP_KDF_CTX* c) const { EVP_KDF_CTX_free(c); }  // wipes its copy of the password
};

struct Context {
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> digest;
  bool digesting = false;
};

struct Session {
  pthread_mutex_t* callerLock;  // released before every call returns
  std::shared_ptr<Provider> provider;
  std::mutex lock;  // guards contexts
  std::map<ZRSX_CONTEXT, Context> contexts;
};

std::mutex g_tableLock;  // guards everything below
std::map<ZRSX_SESSION, std::shared_ptr<Session>> g_sessions;
std::weak_ptr<Provider> g_provider;
uint32_t g_lastHandle = 0;

std::shared_ptr<Provider> Provider::get() {
  std::shared_ptr<Provider> p = g_provider.lock();
  if (p) return p;
  p.reset(new Provider);
  if (!p->load()) return nullptr;
  g_provider = p;
  return p;
}

// A handle no session or context holds; guarded by g_tableLock.
uint32_t newHandle(const Session* session) {
  while (true) {
    uint32_t h = ++g_lastHandle;
    if (h == 0) continue;
    if (g_sessions.count(h) != 0) continue;
    if (session != nullptr && session->contexts.count(h) != 0) continue;
    return h;
  }
}

// Undoes what OpenSSL put on the thread's error queue during one call, so
// the caller's own queue is left as it was.
class ErrorMark {
 public:
  ErrorMark() { ERR_set_mark(); }
  ~ErrorMark() { ERR_pop_to_mark(); }
  ErrorMark(const ErrorMark&) = delete;
  ErrorMark& operator=(const ErrorMark&) = delete;
};

// Runs `body` on the open session `id`, then releases the session's lock;
// ZRSX_ERR_NO_SESSION (lock untouched) when there is no such session.
template <typename Body>
int onSession(ZRSX_SESSION id, Body&& body) noexcept {
  std::shared_ptr<Session> session;
  {
    std::lock_guard<std::mutex> hold(g_tableLock);
    auto it = g_sessions.find(id);
    if (it != g_sessions.end()) session = it->second;
  }
  if (!session) return ZRSX_ERR_NO_SESSION;
  int rc;
  try {
    ErrorMark mark;
    std::lock_guard<std::mutex> hold(session->lock);
    rc = body(*session);
  } catch (const std::bad_alloc&) {
    rc = ZRSX_ERR_NO_MEMORY;
  } catch (...) {
    rc = ZRSX_ERR_CRYPTO;
  }
  // An error-checking lock that the caller did not hold answers EPERM,
  // which changes nothing.
  pthread_mutex_unlock(session->callerLock);
  return rc;
}

// The context `id` of the session, or null.
Context* findContext(Session& session, ZRSX_CONTEXT id) {
  auto it = session.contexts.find(id);
  return it == session.contexts.end() ? nullptr : &it->second;
}

// True when `given` is the DER object identifier `known`; reads no byte of
// `given` past its own length.
bool sameOid(const unsigned char* given, const unsigned char* known) {
  if (given[0] != known[0]) return false;
  if (given[1] != known[1]) return false;
  return std::memcmp(given + 2, known + 2, known[1]) == 0;
}

// ZRSX_OK when `algorithm` is `known` without parameters.
int checkAlgorithm(const ZRSX_ALGORITHM* algorithm, const unsigned char* known) {
  if (algorithm == nullptr || algorithm->oid == nullptr) return ZRSX_ERR_NULL_ARGUMENT;
  if (!sameOid(algorithm->oid, known)) return ZRSX_ERR_ALGORITHM;
  if (algorithm->parameters != nullptr || algorithm->parameterLength != 0) return ZRSX_ERR_ALGORITHM;
  return ZRSX_OK;
}

// Length of a password in bytes with its 16-bit terminator; 0 when there is
// none within ZRSX_MAX_PASSWORD bytes.
size_t passwordLength(const unsigned char* password) {
  for (size_t i = 0; i + 1 < ZRSX_MAX_PASSWORD; i += 2) {
    if (password[i] == 0 && password[i + 1] == 0) return i + 2;
  }
  return 0;
}

// The RC4-40 key for `password`: PKCS #12 key material (id 1) with SHA-1.
bool deriveKey(const Provider& provider, const unsigned char* password, size_t length,
               unsigned char key[zrsx::kKeyLength]) {
  std::unique_ptr<EVP_KDF_CTX, KdfCtxFree> kdf(EVP_KDF_CTX_new(provider.kdf()));
  if (!kdf) return false;
  char digest[] = "SHA1";
  int id = 1;
  uint64_t iterations = zrsx::kIterations;
  unsigned char salt[sizeof zrsx::kSalt];
  std::memcpy(salt, zrsx::kSalt, sizeof salt);
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_PASSWORD, const_cast<unsigned char*>(password), length),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, salt, sizeof salt),
      OSSL_PARAM_construct_uint64(OSSL_KDF_PARAM_ITER, &iterations),
      OSSL_PARAM_construct_int(OSSL_KDF_PARAM_PKCS12_ID, &id),
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
      OSSL_PARAM_construct_end(),
  };
  return EVP_KDF_derive(kdf.get(), key, zrsx::kKeyLength, params) == 1;
}

int pbe(ZRSX_SESSION id, ZRSX_CONTEXT ctx, const ZRSX_ALGORITHM* algorithm, const unsigned char* password,
        const unsigned char* in, unsigned long inLength, unsigned char* out, unsigned long* outLength,
        bool encrypt) {
  return onSession(id, [&](Session& session) {
    if (password == nullptr || outLength == nullptr || (inLength > 0 && (in == nullptr || out == nullptr)))
      return ZRSX_ERR_NULL_ARGUMENT;
    int rc = checkAlgorithm(algorithm, ZRSX_OID_PBE_SHA1_RC4_40);
    if (rc != ZRSX_OK) return rc;
    if (findContext(session, ctx) == nullptr) return ZRSX_ERR_BAD_CONTEXT;
    const size_t passLength = passwordLength(password);
    if (passLength == 0) return ZRSX_ERR_ARGUMENT;
    if (*outLength < inLength) {
      *outLength = inLength;
      return ZRSX_ERR_BUFFER_TOO_SMALL;
    }
    const auto inAt = reinterpret_cast<uintptr_t>(in);
    const auto outAt = reinterpret_cast<uintptr_t>(out);
    if (inLength > 0 && inAt != outAt && inAt < outAt + inLength && outAt < inAt + inLength)
      return ZRSX_ERR_ARGUMENT;  // overlapping, but not in place

    unsigned char key[zrsx::kKeyLength];
    bool derived = deriveKey(*session.provider, password, passLength, key);
    std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> cipher(derived ? EVP_CIPHER_CTX_new() : nullptr);
    bool ok = cipher && EVP_CipherInit_ex2(cipher.get(), session.provider->rc4(), key, nullptr,
                                           encrypt ? 1 : 0, nullptr) == 1;
    OPENSSL_cleanse(key, sizeof key);
    // RC4 turns each byte into one byte: output and input advance together.
    unsigned long done = 0;
    while (ok && done < inLength) {
      int chunk = static_cast<int>(inLength - done > INT_MAX ? INT_MAX : inLength - done);
      int written = 0;
      ok = EVP_CipherUpdate(cipher.get(), out + done, &written, in + done, chunk) == 1 && written == chunk;
      done += static_cast<unsigned long>(chunk);
    }
    if (!ok) {
      if (inLength > 0) OPENSSL_cleanse(out, inLength);  // no half-done output
      return ZRSX_ERR_CRYPTO;
    }
    *outLength = inLength;
    return ZRSX_OK;
  });
}

}  // namespace

extern "C" {

int ZRSX_OpenSession(pthread_mutex_t* lock, ZRSX_SESSION* session) {
  if (lock == nullptr || session == nullptr) return ZRSX_ERR_NULL_ARGUMENT;
  *session = 0;
  try {
    ErrorMark mark;
    std::lock_guard<std::mutex> hold(g_tableLock);
    auto s = std::make_shared<Session>();
    s->callerLock = lock;
    s->provider = Provider::get();
    if (!s->provider) return ZRSX_ERR_CRYPTO;
    ZRSX_SESSION id = newHandle(nullptr);
    g_sessions.emplace(id, std::move(s));
    *session = id;
    return ZRSX_OK;
  } catch (const std::bad_alloc&) {
    return ZRSX_ERR_NO_MEMORY;
  } catch (...) {
    return ZRSX_ERR_CRYPTO;
  }
}

int ZRSX_CloseSession(ZRSX_SESSION session) {
  std::shared_ptr<Session> gone;  // freed here, outside the table's lock
  {
    std::lock_guard<std::mutex> hold(g_tableLock);
    auto it = g_sessions.find(session);
    if (it == g_sessions.end()) return ZRSX_ERR_NO_SESSION;
    gone = std::move(it->second);
    g_sessions.erase(it);
  }
  ErrorMark mark;
  gone.reset();
  return ZRSX_OK;
}

int ZRSX_CreateContext(ZRSX_SESSION session, unsigned flags, ZRSX_CONTEXT* ctx) {
  return onSession(session, [&](Session& s) {
    if (ctx == nullptr) return ZRSX_ERR_NULL_ARGUMENT;
    *ctx = 0;
    if (flags != 0) return ZRSX_ERR_ARGUMENT;
    ZRSX_CONTEXT id;
    {
      std::lock_guard<std::mutex> hold(g_tableLock);
      id = newHandle(&s);
    }
    s.contexts.emplace(id, Context{});
    *ctx = id;
    return ZRSX_OK;
  });
}

int ZRSX_DestroyContext(ZRSX_SESSION session, ZRSX_CONTEXT ctx) {
  return onSession(session, [&](Session& s) {
    return s.contexts.erase(ctx) == 1 ? ZRSX_OK : ZRSX_ERR_BAD_CONTEXT;
  });
}

int ZRSX_DigestInit(ZRSX_SESSION session, ZRSX_CONTEXT ctx, const ZRSX_ALGORITHM* algorithm) {
  return onSession(session, [&](Session& s) {
    int rc = checkAlgorithm(algorithm, ZRSX_OID_DIGEST_SHA1);
    if (rc != ZRSX_OK) return rc;
    Context* c = findContext(s, ctx);
    if (c == nullptr) return ZRSX_ERR_BAD_CONTEXT;
    c->digesting = false;
    if (!c->digest) c->digest.reset(EVP_MD_CTX_new());
    if (!c->digest) return ZRSX_ERR_NO_MEMORY;
    if (EVP_DigestInit_ex2(c->digest.get(), s.provider->sha1(), nullptr) != 1) return ZRSX_ERR_CRYPTO;
    c->digesting = true;
    return ZRSX_OK;
  });
}

int ZRSX_DigestUpdate(ZRSX_SESSION session, ZRSX_CONTEXT ctx, const unsigned char* data, unsigned long length) {
  return onSession(session, [&](Session& s) {
    if (data == nullptr && length > 0) return ZRSX_ERR_NULL_ARGUMENT;
    Context* c = findContext(s, ctx);
    if (c == nullptr) return ZRSX_ERR_BAD_CONTEXT;
    if (!c->digesting) return ZRSX_ERR_STATE;
    if (length > 0 && EVP_DigestUpdate(c->digest.get(), data, length) != 1) {
      c->digesting = false;
      return ZRSX_ERR_CRYPTO;
    }
    return ZRSX_OK;
  });
}

int ZRSX_DigestFinal(ZRSX_SESSION session, ZRSX_CONTEXT ctx, unsigned char* out, unsigned long* length) {
  return onSession(session, [&](Session& s) {
    if (out == nullptr || length == nullptr) return ZRSX_ERR_NULL_ARGUMENT;
    Context* c = findContext(s, ctx);
    if (c == nullptr) return ZRSX_ERR_BAD_CONTEXT;
    if (!c->digesting) return ZRSX_ERR_STATE;
    if (*length < ZRSX_SHA1_LENGTH) {
      *length = ZRSX_SHA1_LENGTH;
      return ZRSX_ERR_BUFFER_TOO_SMALL;
    }
    unsigned char result[EVP_MAX_MD_SIZE];
    unsigned int resultLength = 0;
    c->digesting = false;
    bool ok = EVP_DigestFinal_ex(c->digest.get(), result, &resultLength) == 1 &&
              resultLength == ZRSX_SHA1_LENGTH;
    if (ok) {
      std::memcpy(out, result, ZRSX_SHA1_LENGTH);
      *length = ZRSX_SHA1_LENGTH;
    }
    OPENSSL_cleanse(result, sizeof result);
    return ok ? ZRSX_OK : ZRSX_ERR_CRYPTO;
  });
}

int ZRSX_pbeEncrypt(ZRSX_SESSION session, ZRSX_CONTEXT ctx, const ZRSX_ALGORITHM* algorithm,
                    const unsigned char* password, const unsigned char* in, unsigned long inLength,
                    unsigned char* out, unsigned long* outLength) {
  return pbe(session, ctx, algorithm, password, in, inLength, out, outLength, true);
}

int ZRSX_pbeDecrypt(ZRSX_SESSION session, ZRSX_CONTEXT ctx, const ZRSX_ALGORITHM* algorithm,
                    const unsigned char* password, const unsigned char* in, unsigned long inLength,
                    unsigned char* out, unsigned long* outLength) {
  return pbe(session, ctx, algorithm, password, in, inLength, out, outLength, false);
}

}  // extern "C"
