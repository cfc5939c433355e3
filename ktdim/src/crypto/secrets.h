// Stored secrets and data encoding: a driver's shim password, kept encrypted
// in its octet-string attribute "Vantix-ShimAuthPassword", and the
// password-based encryption both it and the "Private Key" values of the
// event cache use. The password of that encryption is a working key made
// from two key parts: the 20-byte digest of part 1 followed by part 2, then
// two zero bytes. The key parts come from the key setting (key_setting.h).
//
// Every function returns 0 or a negative code and never throws; buffers it
// allocates are wiped and freed before it returns. Any thread, once the
// cryptographic library is started (ZRS_Init).
#ifndef KTDIM_CRYPTO_SECRETS_H
#define KTDIM_CRYPTO_SECRETS_H

#include <stdint.h>

#include "dirapi/types.h"
#include "zrsx/zrsx.h"

#ifdef __cplusplus
extern "C" {
#endif

// Bytes of a working key, and of its digest part.
#define KT_WORKING_KEY_BYTES 22
#define KT_DIGEST_BYTES 20
// Room of a shim password in 16-bit text, in bytes with the terminator.
#define KT_SHIM_PASSWORD_BYTES 514

// The shim password of the driver `entryID` as 16-bit text into
// `authPassword` (KT_SHIM_PASSWORD_BYTES bytes). The read error when the
// driver has no password; -150 out of memory; the library's code when it
// cannot be decrypted; the conversion's code when the plain bytes are no
// text of the local code page or do not fit.
int VTXSSOReadSecret(uint32_t entryID, unicode* authPassword);

// The working key of the two key parts into `outKey`, whose room is
// *outKeyLength (at least 22; -649 otherwise, before any library call);
// *outKeyLength is then 22. 1 when a digest step fails; -649 when the
// digest is not 20 bytes.
int deriveWorkingKey(ZRSX_CONTEXT ctx, const unsigned char* key1, unsigned long key1Length,
                     const unsigned char* key2, unsigned long key2Length, unsigned char* outKey,
                     unsigned long* outKeyLength);

// Encrypts `ptLength` bytes under the working key of the two key parts
// (pbeWithSHAAnd40BitRC4) into `encodedText`; *encodedLength is its room on
// entry and the output's length on return. 0 or the library's code.
int KTEncodeData(const unsigned char* key1, unsigned key1Length, const unsigned char* key2,
                 unsigned key2Length, const unsigned char* plainText, unsigned ptLength,
                 unsigned char* encodedText, unsigned* encodedLength);
// The reverse, with the same arguments: a wrong key gives other bytes.
int KTDecodeData(const unsigned char* key1, unsigned key1Length, const unsigned char* key2,
                 unsigned key2Length, const unsigned char* encodedText, unsigned encodedLength,
                 unsigned char* plainText, unsigned* ptLength);

#ifdef __cplusplus
}  // extern "C"
#endif

#endif
