// The shim password read and the encoding of data under a working key.
#include "crypto/secrets.h"

#include <string.h>

#include <cstdlib>
#include <cstring>

#include "common/names.h"
#include "crypto/key_setting.h"
#include "crypto/zrs.h"
#include "dirapi/errors.h"
#include "dirapi/text.h"
#include "misc/misc.h"

namespace {

const ZRSX_ALGORITHM kDigest = {ZRSX_OID_DIGEST_SHA1, nullptr, 0};
const ZRSX_ALGORITHM kPasswordCipher = {ZRSX_OID_PBE_SHA1_RC4_40, nullptr, 0};

// Room added to a stored length for the decrypted bytes.
constexpr unsigned kDecodeSlack = 50;
// Room of the octet-string read: its length word and the bytes.
constexpr size_t kSecretReadBytes = sizeof(uint32_t) + MISC_READ_BUFFER;

// Encrypts or decrypts under the working key of the two key parts.
int codec(bool encrypt, const unsigned char* key1, unsigned key1Length, const unsigned char* key2,
          unsigned key2Length, const unsigned char* in, unsigned inLength, unsigned char* out,
          unsigned* outLength) {
  if (outLength == nullptr) return KT_ERR_NULL_ARGUMENT;
  ZRSX_CONTEXT ctx = 0;
  int rc = ZRS_CreateContext(0, &ctx);
  if (rc != 0) return rc;
  unsigned char workingKey[KT_WORKING_KEY_BYTES];
  // Room on entry and length on return; deriveWorkingKey refuses less than 22.
  unsigned long keyLength = sizeof workingKey;
  rc = deriveWorkingKey(ctx, key1, key1Length, key2, key2Length, workingKey, &keyLength);
  if (rc == 0) {
    unsigned long length = *outLength;
    // The call passes no length for the password, so its end has to show in the bytes;
    // deriveWorkingKey adds two zero bytes there.
    rc = encrypt ? ZRS_pbeEncrypt(ctx, &kPasswordCipher, workingKey, in, inLength, out, &length)
                 : ZRS_pbeDecrypt(ctx, &kPasswordCipher, workingKey, in, inLength, out, &length);
    // The length goes back on success and also when the buffer was too small; after other errors
    // *outLength keeps the caller's value.
    if (rc == 0 || rc == ZRSX_ERR_BUFFER_TOO_SMALL) *outLength = static_cast<unsigned>(length);
  }
  // Reached whether or not the derivation and the cipher call worked; the earlier returns come
  // before a key or a context exists. Unlike a plain memset, explicit_bzero is not dropped by the
  // optimiser although the array is not read again.
  explicit_bzero(workingKey, sizeof workingKey);
  ZRS_DestroyContext(ctx);
  return rc;
}

// A heap buffer that is wiped before it is freed.
struct SecretBuffer {
  // The memory starts zeroed, which VTXSSOReadSecret relies on for the end of its plain text. A
  // failed allocation leaves bytes null, so users test it before use.
  explicit SecretBuffer(size_t n) : size(n), bytes(static_cast<unsigned char*>(std::calloc(n, 1))) {}
  ~SecretBuffer() {
    if (bytes != nullptr) explicit_bzero(bytes, size);
    std::free(bytes);
  }
  // A copy would wipe and free the same block a second time.
  SecretBuffer(const SecretBuffer&) = delete;
  SecretBuffer& operator=(const SecretBuffer&) = delete;
  size_t size;
  unsigned char* bytes;
};

}  // namespace

// Hashes key1 and then key2 as one run of bytes and appends two zero bytes: 20 + 2 = 22. The order
// of the parts matters, so encoding and decoding must pass them the same way round.
extern "C" int deriveWorkingKey(ZRSX_CONTEXT ctx, const unsigned char* key1, unsigned long key1Length,
                                const unsigned char* key2, unsigned long key2Length,
                                unsigned char* outKey, unsigned long* outKeyLength) {
  if (outKey == nullptr || outKeyLength == nullptr) return KT_ERR_NULL_ARGUMENT;
  if (*outKeyLength < KT_WORKING_KEY_BYTES) return DDS_ERR_INSUFFICIENT_BUFFER;
  // A failing step gives a plain 1; the library's own code is dropped here.
  if (ZRS_DigestInit(ctx, &kDigest) != 0 || ZRS_DigestUpdate(ctx, key1, key1Length) != 0 ||
      ZRS_DigestUpdate(ctx, key2, key2Length) != 0)
    return 1;
  unsigned long length = *outKeyLength;
  if (ZRS_DigestFinal(ctx, outKey, &length) != 0) return 1;
  // A digest of another length would put the two zero bytes in the wrong place, so the whole room
  // is cleared and no partial key is left for the caller.
  if (length != KT_DIGEST_BYTES) {
    explicit_bzero(outKey, *outKeyLength);
    return DDS_ERR_INSUFFICIENT_BUFFER;
  }
  // The password then ends like a terminated 16-bit text.
  outKey[KT_DIGEST_BYTES] = 0;
  outKey[KT_DIGEST_BYTES + 1] = 0;
  *outKeyLength = KT_WORKING_KEY_BYTES;
  return 0;
}

extern "C" int KTEncodeData(const unsigned char* key1, unsigned key1Length, const unsigned char* key2,
                            unsigned key2Length, const unsigned char* plainText, unsigned ptLength,
                            unsigned char* encodedText, unsigned* encodedLength) {
  return codec(true, key1, key1Length, key2, key2Length, plainText, ptLength, encodedText,
               encodedLength);
}

extern "C" int KTDecodeData(const unsigned char* key1, unsigned key1Length, const unsigned char* key2,
                            unsigned key2Length, const unsigned char* encodedText,
                            unsigned encodedLength, unsigned char* plainText, unsigned* ptLength) {
  // Takes the same path as KTEncodeData, so the same two parts derive the same working key; only
  // the direction of the cipher call differs.
  return codec(false, key1, key1Length, key2, key2Length, encodedText, encodedLength, plainText,
               ptLength);
}

// Reads the stored octet string, decrypts it with the two shim key parts and converts the result
// to 16-bit text. The encrypted and plain bytes both sit in SecretBuffer objects, so the early
// returns wipe them too.
extern "C" int VTXSSOReadSecret(uint32_t entryID, unicode* authPassword) {
  if (authPassword == nullptr) return KT_ERR_NULL_ARGUMENT;
  // Cleared before the first step that can fail, so an error from the read, the key load or the
  // decryption leaves an empty text.
  authPassword[0] = 0;
  SecretBuffer stored(kSecretReadBytes);
  if (stored.bytes == nullptr) return DDS_ERR_NO_MEMORY;
  int rc = MISCReadAttrFromObject(entryID, ktdim::kAttrShimAuthPassword.s, SYN_OCTET_STRING,
                                  stored.bytes, stored.size);
  if (rc != 0) return rc;
  uint32_t length = 0;
  // The first four bytes are the length word; the encrypted bytes follow it directly, which is why
  // the decode starts at stored.bytes + 4.
  std::memcpy(&length, stored.bytes, sizeof length);
  SecretBuffer plain(static_cast<size_t>(length) + kDecodeSlack);
  if (plain.bytes == nullptr) return DDS_ERR_NO_MEMORY;
  KTKeyParts keys;
  rc = ktdim::loadKeyParts(&keys);
  if (rc != 0) return rc;
  unsigned plainLength = length + kDecodeSlack;
  rc = KTDecodeData(keys.shim1, sizeof keys.shim1, keys.shim2, sizeof keys.shim2,
                    stored.bytes + sizeof length, length, plain.bytes, &plainLength);
  // Wiped before rc is tested, so a failed decryption does not leave the key parts on the stack.
  KTWipeKeyParts(&keys);
  if (rc != 0) return rc;
  // The bytes after the plain text are zero: it ends there at the latest.
  return UniFromLocal(0, 0, 0, 0, reinterpret_cast<const char*>(plain.bytes), KT_SHIM_PASSWORD_BYTES,
                      authPassword);
}
