// User logins: the salted password hash of an entry, kept as a store
// setting keyed by the entry's id, and DDCLogin / DDCLogout over it. The
// setting also records when the entry was made, so a later entry that is
// given the id of a removed one does not inherit its password.
#include "dirserver/login.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstring>
#include <functional>
#include <sstream>

#include "context.h"

namespace dirserver {
namespace detail {
namespace {

// Passwords are kept as salted PBKDF2 hashes in store settings, one per entry id. storePassword
// derives a hash and writes it together with the entry's creation time; checkUserPassword reads it
// back, derives again with the stored salt and count, and compares. The setters differ in how they
// find the entry and share storePassword for the rest. DDCLogin checks the password against the
// context's current entry and keeps the outcome as the context's user, which DDCLogout clears.
constexpr const char* kScheme = "pbkdf2-sha256";
// Used for new hashes only. Each setting carries its own count, so hashes stored under another
// value can still be checked after a change here.
constexpr int kIterations = 100000;
constexpr int kMaxIterations = 10000000;  // a stored count above it is refused
// Both sizes are part of the stored format: parseStored insists on 32 hex digits of salt and 64 of
// hash, so changing either makes existing settings unreadable.
constexpr size_t kSaltBytes = 16;
constexpr size_t kHashBytes = 32;

std::string passwordKey(uint32_t entry) { return "user-password:" + std::to_string(entry); }

// A stored hash: "<scheme> <iterations> <entry created> <salt hex> <hash hex>".
struct StoredHash {
  int iterations = 0;
  uint32_t created = 0;
  uint8_t salt[kSaltBytes] = {};
  uint8_t hash[kHashBytes] = {};
};

bool parseStored(const std::string& text, StoredHash* out) {
  std::istringstream in(text);
  std::string scheme, salt, hash, rest;
  // Read wider than the fields they end up in, so that an out-of-range number is refused by the
  // checks below instead of being cut to a valid-looking one.
  long long iterations = 0, created = -1;
  // Exactly five words are accepted; a sixth makes the text invalid, as does a missing one.
  if (!(in >> scheme >> iterations >> created >> salt >> hash) || (in >> rest)) return false;
  if (scheme != kScheme || iterations < 1 || iterations > kMaxIterations || created < 0 ||
      created > UINT32_MAX)
    return false;
  out->iterations = static_cast<int>(iterations);
  out->created = static_cast<uint32_t>(created);
  std::vector<uint8_t> saltBytes, hashBytes;
  // The lengths must be checked before the copies below, which write into fixed arrays.
  if (!bytesOfHex(salt, &saltBytes) || saltBytes.size() != kSaltBytes || !bytesOfHex(hash, &hashBytes) ||
      hashBytes.size() != kHashBytes)
    return false;
  std::memcpy(out->salt, saltBytes.data(), kSaltBytes);
  std::memcpy(out->hash, hashBytes.data(), kHashBytes);
  OPENSSL_cleanse(hashBytes.data(), hashBytes.size());
  return true;
}

// The same password, salt and count give the same bytes, which is what makes a later check
// possible. The password must not be null, and it ends at its first zero byte.
bool derive(const char* password, const uint8_t* salt, int iterations, uint8_t* out) {
  return PKCS5_PBKDF2_HMAC(password, static_cast<int>(std::strlen(password)), salt,
                           static_cast<int>(kSaltBytes), iterations, EVP_sha256(),
                           static_cast<int>(kHashBytes), out) == 1;
}

// The id of an absolute name.
int resolveAbsolute(dirstore::Session& s, const std::string& name, uint32_t* id) {
  U16 text = fromUtf8(name);
  ParsedName parsed;
  int rc = parseAbsolute(uc(text.c_str()), &parsed);
  return rc != 0 ? rc : resolve(s, parsed, 0, id);
}

}  // namespace

std::string hexOf(const uint8_t* p, size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    out += digits[p[i] >> 4];
    out += digits[p[i] & 15];
  }
  return out;
}

// Two digits make one byte, high half first: "a7" gives 10 * 16 + 7 = 167. Empty text succeeds
// with no bytes, so callers check the size they need. After a failure *out may hold the bytes
// decoded so far.
bool bytesOfHex(const std::string& text, std::vector<uint8_t>* out) {
  if (text.size() % 2 != 0) return false;
  out->clear();
  for (size_t i = 0; i < text.size(); i += 2) {
    int v = 0;
    for (size_t k = 0; k < 2; ++k) {
      char c = text[i + k];
      int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
      if (d < 0) return false;
      v = v * 16 + d;
    }
    out->push_back(static_cast<uint8_t>(v));
  }
  return true;
}

int storePassword(const std::function<int(dirstore::Session&, uint32_t*)>& find, const char* password) {
  Server* srv = server();
  if (srv == nullptr) return DDS_ERR_SYSTEM_FAILURE;
  StoredHash h;
  h.iterations = kIterations;
  // The slow derivation is done before the store write begins, so the write does not last for its
  // duration.
  if (RAND_bytes(h.salt, static_cast<int>(kSaltBytes)) != 1 || !derive(password, h.salt, h.iterations, h.hash))
    return DDS_ERR_SYSTEM_FAILURE;
  int rc = srv->store->write(TMTime(), [&](dirstore::Session& s) {
    uint32_t id = 0;
    dirstore::Entry e;
    // The name is resolved and the creation time read in the same write that stores the setting,
    // so all three concern the same entry.
    int r = find(s, &id);
    if (r == 0) r = s.entry(id, &e);
    if (r != 0) return r;
    std::string text = std::string(kScheme) + " " + std::to_string(h.iterations) + " " + std::to_string(e.created) +
                       " " + hexOf(h.salt, sizeof h.salt) + " " + hexOf(h.hash, sizeof h.hash);
    return s.setSetting(passwordKey(id), text);
  });
  OPENSSL_cleanse(h.hash, sizeof h.hash);
  return rc;
}

int checkUserPassword(uint32_t entry, const char* password) {
  Server* srv = server();
  if (srv == nullptr) return DDS_ERR_SYSTEM_FAILURE;
  std::string stored;
  uint32_t created = 0;
  int rc = srv->store->read([&](dirstore::Session& s) {
    dirstore::Entry e;
    int r = s.entry(entry, &e);
    if (r != 0) return r;
    created = e.created;
    r = s.setting(passwordKey(entry), &stored);
    // The text then stays empty and parseStored refuses it, so the caller gets a failed
    // authentication, while a missing entry has already returned its own code above.
    return r == DDS_ERR_NO_SUCH_ENTRY ? 0 : r;  // no password set: refused below
  });
  if (rc != 0) return rc;
  StoredHash h;
  uint8_t got[kHashBytes];
  // The order matters: a null password stops before derive measures it, and derive needs the salt
  // and count that parseStored fills in. The creation time rejects a hash left by an earlier entry
  // with the same id. CRYPTO_memcmp takes the same time wherever the first difference lies.
  const bool ok = password != nullptr && parseStored(stored, &h) && h.created == created &&
                  derive(password, h.salt, h.iterations, got) && CRYPTO_memcmp(got, h.hash, kHashBytes) == 0;
  OPENSSL_cleanse(got, sizeof got);
  OPENSSL_cleanse(h.hash, sizeof h.hash);
  return ok ? 0 : DDS_ERR_FAILED_AUTHENTICATION;
}

int setPasswordOf(uint32_t entry, const char* password) {
  return storePassword(
      [&](dirstore::Session&, uint32_t* id) {
        *id = entry;
        return 0;
      },
      password);
}

}  // namespace detail

namespace admin {

int setUserPassword(const std::string& name, const std::string& password) {
  return detail::storePassword(
      [&](dirstore::Session& s, uint32_t* id) { return detail::resolveAbsolute(s, name, id); }, password.c_str());
}

// The replacement text is a single word where parseStored needs five, so later checks end in a
// failed authentication, just as for an entry without a password.
int clearUserPassword(const std::string& name) {
  detail::Server* srv = detail::server();
  if (srv == nullptr) return DDS_ERR_SYSTEM_FAILURE;
  return srv->store->write(TMTime(), [&](dirstore::Session& s) {
    uint32_t id = 0;
    int r = detail::resolveAbsolute(s, name, &id);
    // A hash that can never match: the setting itself cannot be removed.
    return r != 0 ? r : s.setSetting(detail::passwordKey(id), "none");
  });
}

}  // namespace admin
}  // namespace dirserver

using namespace dirserver::detail;

extern "C" int DDCLogin(DDCContext context, const char* password) {
  record("DDCLogin", std::to_string(context));  // never the password
  Server* srv = server();
  if (srv == nullptr) return DDS_ERR_SYSTEM_FAILURE;
  // A requested failure returns before the context is touched, so the previous user stays logged
  // in, unlike after a wrong password.
  if (int fault = takeCallFault("DDCLogin")) return fault;
  std::shared_ptr<Context> c = srv->contexts->get(context);
  if (c == nullptr) return DDS_ERR_BAD_CONTEXT;
  // Held until the return, including the slow password check, so other calls that take this
  // context's lock wait for the login to finish.
  std::lock_guard<std::mutex> hold(c->lock);
  c->user = DDS_NO_ID;  // a new login replaces the old identity, also when it fails
  if (c->current == DDS_NO_ID) return DDS_ERR_NO_SUCH_ENTRY;
  int rc = checkUserPassword(c->current, password);
  if (rc != 0) return rc;
  c->user = c->current;
  return 0;
}

extern "C" int DDCLogout(DDCContext context) {
  record("DDCLogout", std::to_string(context));
  Server* srv = server();
  if (srv == nullptr) return DDS_ERR_SYSTEM_FAILURE;
  if (int fault = takeCallFault("DDCLogout")) return fault;
  std::shared_ptr<Context> c = srv->contexts->get(context);
  if (c == nullptr) return DDS_ERR_BAD_CONTEXT;
  std::lock_guard<std::mutex> hold(c->lock);
  // Clears the identity only; the current entry stays, and logging out without a user also returns
  // 0.
  c->user = DDS_NO_ID;
  return 0;
}
