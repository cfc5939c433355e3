// The fixed parameters of the library's password-based encryption. Nothing
// of them travels with the data, so every value ever stored depends on them:
// never change them (README.md lists them too).
#ifndef ZRSX_PBE_PARAMS_H
#define ZRSX_PBE_PARAMS_H

#include <cstddef>
#include <cstdint>

namespace zrsx {

// Salt of the key derivation: the bytes of "zrs2-pbe".
constexpr unsigned char kSalt[8] = {0x7a, 0x72, 0x73, 0x32, 0x2d, 0x70, 0x62, 0x65};
// Iterations of the key derivation.
constexpr uint64_t kIterations = 1000;
// Key length of RC4-40, in bytes.
constexpr size_t kKeyLength = 5;

}  // namespace zrsx

#endif  // ZRSX_PBE_PARAMS_H
