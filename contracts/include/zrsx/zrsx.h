// The directory installation's cryptographic library (libzrs2) as the engine
// module calls it: a session, contexts inside it, a 20-byte digest and
// password-based encryption and decryption.
//
// Sessions and the caller's lock: a session is opened with a mutex of the
// caller's (best an error-checking one, PTHREAD_MUTEX_ERRORCHECK). The caller
// takes that mutex before every other call on the session; the library
// releases it before the call returns, on every path on which the session
// was found. When a call answers ZRSX_ERR_NO_SESSION the library did not
// know the session, and so did not touch the mutex: the caller releases it
// itself. ZRSX_OpenSession and ZRSX_CloseSession are called without it and
// leave it alone. The mutex must outlive the session.
//
// Ownership: the caller owns every buffer it passes; the library keeps none
// of them past the call. Contexts are the session's and go with it.
//
// Thread safety: any thread may call; calls on one session are serialised by
// its lock, and the library guards its own state as well.
//
// Every function returns ZRSX_OK (0) or a negative code below.
#ifndef ZRSX_ZRSX_H
#define ZRSX_ZRSX_H

#include <pthread.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define ZRSX_OK                     0
#define ZRSX_ERR_NO_MEMORY       (-150)   // an allocation failed
#define ZRSX_ERR_BUFFER_TOO_SMALL (-649)  // the output room is too small; the needed length is stored
#define ZRSX_ERR_BAD_CONTEXT    (-1420)   // no such context in this session
#define ZRSX_ERR_ALGORITHM      (-1421)   // unknown algorithm, or parameters it does not take
#define ZRSX_ERR_NULL_ARGUMENT  (-1422)   // a required pointer is null
#define ZRSX_ERR_ARGUMENT       (-1423)   // a flag, length or password the library cannot take
#define ZRSX_ERR_STATE          (-1424)   // a digest step without ZRSX_DigestInit before it
#define ZRSX_ERR_CRYPTO         (-1425)   // the cryptographic operation itself failed
#define ZRSX_ERR_NO_SESSION     (-1496)   // no open session with that handle

// Handles; 0 is never a valid one.
typedef uint32_t ZRSX_SESSION;
typedef uint32_t ZRSX_CONTEXT;

// An algorithm: a DER-encoded object identifier (tag 0x06, one length byte,
// the value) and its parameters. No algorithm of this library takes
// parameters: both fields stay zero.
typedef struct ZRSX_ALGORITHM {
  const unsigned char* oid;      // DER object identifier, read up to its length
  const void* parameters;        // null
  unsigned long parameterLength; // 0
} ZRSX_ALGORITHM;

// The library's own 20-byte digest, SHA-1 (1.3.6.1.4.1.32473.1.1).
#define ZRSX_OID_DIGEST_SHA1 ((const unsigned char*)"\x06\x0a\x2b\x06\x01\x04\x01\x81\xfd\x59\x01\x01")
// pbeWithSHAAnd40BitRC4 of PKCS #12 (1.2.840.113549.1.12.1.2).
#define ZRSX_OID_PBE_SHA1_RC4_40 ((const unsigned char*)"\x06\x0a\x2a\x86\x48\x86\xf7\x0d\x01\x0c\x01\x02")

// Length of the digest's result.
#define ZRSX_SHA1_LENGTH 20
// Longest password, in bytes with its terminator (see ZRSX_pbeEncrypt).
#define ZRSX_MAX_PASSWORD 512

// Opens a session that `lock` guards and stores its handle in *session.
// ZRSX_ERR_NULL_ARGUMENT for a null argument.
int ZRSX_OpenSession(pthread_mutex_t* lock, ZRSX_SESSION* session);

// Ends a session and frees its contexts. Called when no call on it is in
// progress; a later call with the handle gives ZRSX_ERR_NO_SESSION.
int ZRSX_CloseSession(ZRSX_SESSION session);

// Creates a context and stores its handle in *ctx. `flags` must be 0.
int ZRSX_CreateContext(ZRSX_SESSION session, unsigned flags, ZRSX_CONTEXT* ctx);

// Frees a context and what it holds (wiped first).
int ZRSX_DestroyContext(ZRSX_SESSION session, ZRSX_CONTEXT ctx);

// Starts a digest on the context with `algorithm` (ZRSX_OID_DIGEST_SHA1),
// dropping any digest in progress on it.
int ZRSX_DigestInit(ZRSX_SESSION session, ZRSX_CONTEXT ctx, const ZRSX_ALGORITHM* algorithm);

// Adds `length` bytes to the context's digest (`data` may be null when
// `length` is 0). ZRSX_ERR_STATE without a digest in progress.
int ZRSX_DigestUpdate(ZRSX_SESSION session, ZRSX_CONTEXT ctx, const unsigned char* data,
                      unsigned long length);

// Ends the context's digest: the result goes to `out`, whose room is
// *length on entry; *length is the result's length on return.
// ZRSX_ERR_BUFFER_TOO_SMALL (with *length set to the length needed) leaves
// the digest in progress; ZRSX_ERR_STATE without one in progress.
int ZRSX_DigestFinal(ZRSX_SESSION session, ZRSX_CONTEXT ctx, unsigned char* out, unsigned long* length);

// Encrypts `inLength` bytes with `algorithm` (ZRSX_OID_PBE_SHA1_RC4_40)
// under `password` into `out`, whose room is *outLength on entry; on return
// *outLength is the output's length (equal to `inLength`: RC4 is a stream
// cipher). `out` may be `in` itself, not overlap it otherwise. The password
// is 16-bit text as bytes: it ends with the first two zero bytes at an even
// offset, and those count as part of it (as in PKCS #12). The key comes from
// the PKCS #12 key derivation with SHA-1, the library's fixed salt and
// iteration count (no parameters travel with the data), 5 bytes for RC4-40.
// ZRSX_ERR_ARGUMENT for a password without a terminator within
// ZRSX_MAX_PASSWORD bytes; ZRSX_ERR_BUFFER_TOO_SMALL with the length needed.
int ZRSX_pbeEncrypt(ZRSX_SESSION session, ZRSX_CONTEXT ctx, const ZRSX_ALGORITHM* algorithm,
                    const unsigned char* password, const unsigned char* in, unsigned long inLength,
                    unsigned char* out, unsigned long* outLength);

// The reverse of ZRSX_pbeEncrypt, with the same arguments. A wrong password
// cannot be told: it yields other bytes.
int ZRSX_pbeDecrypt(ZRSX_SESSION session, ZRSX_CONTEXT ctx, const ZRSX_ALGORITHM* algorithm,
                    const unsigned char* password, const unsigned char* in, unsigned long inLength,
                    unsigned char* out, unsigned long* outLength);

#ifdef __cplusplus
}
#endif

#endif  // ZRSX_ZRSX_H
