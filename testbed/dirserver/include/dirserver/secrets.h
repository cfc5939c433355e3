// The server's side of the protected values: the working key made of two
// key parts, encryption and decryption through the cryptographic library
// (libzrs2, pbeWithSHAAnd40BitRC4), and the key parts in force
// (dirapi/key_parts.h: built in, or the file KTDIM_KEY_FILE names).
// Secrets and working keys are wiped before their buffers are freed. Any
// thread.
#ifndef DIRSERVER_SECRETS_H
#define DIRSERVER_SECRETS_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "dirserver/dirserver.h"

namespace dirserver {

// Encrypts (decrypt false) or decrypts `n` bytes under the working key of
// the two key parts: the SHA-1 digest of part1 followed by part2, then two
// zero bytes. 0 or the library's code.
int encodeWithKeyParts(const uint8_t* part1, size_t length1, const uint8_t* part2, size_t length2,
                       const uint8_t* in, size_t n, std::vector<uint8_t>* out, bool decrypt);

// The cipher of "Private Key" cache values: the cache key parts in force.
// A refused key file fails every value (traced with the reason).
ValueCipher cacheCipher();

// A shim password (local code page) encrypted with the shim key parts in
// force, as "Vantix-ShimAuthPassword" holds it; and back. 0, -1 for a
// refused key file (reason in *why), or the library's code.
int encryptShimPassword(const std::string& password, std::vector<uint8_t>* out,
                        std::string* why = nullptr);
int decryptShimPassword(const std::vector<uint8_t>& sealed, std::string* password,
                        std::string* why = nullptr);

}  // namespace dirserver

#endif
