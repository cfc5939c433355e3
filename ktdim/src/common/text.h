// 16-bit text helpers shared by the module's areas: constant texts built at
// compile time, owned 16-bit strings, and conversions from the local code
// page and to UTF-8. Pure functions; any thread.
#ifndef KTDIM_COMMON_TEXT_H
#define KTDIM_COMMON_TEXT_H

#include <stddef.h>

#include <string>

#include "platform/plat_ucsfunc.h"

namespace ktdim {

// An owned 16-bit text.
using ustring = std::basic_string<unicode>;

// A constant 16-bit text made at compile time from a char16_t literal:
//   constexpr Text16 kName{u"Vantix-LogLimit"};  ... kName.s
template <size_t N>
struct Text16 {
  unicode s[N];
  constexpr Text16(const char16_t (&lit)[N]) : s{} {
    for (size_t i = 0; i < N; ++i) s[i] = static_cast<unicode>(lit[i]);
  }
  static constexpr size_t units() { return N - 1; }
};

// 8-bit text of the local code page as 16-bit text, through the server's
// UniFromLocal; bytes it cannot convert are taken one unit per byte, so
// nothing is lost. Null gives "".
ustring fromLocal(const char* text);

// ASCII text as 16-bit text (for the module's own fixed words).
ustring fromAscii(const char* text);

// What toUtf8 found.
enum class Utf8Result { kOk, kBadText, kTooLong };
// UTF-8 of a terminated 16-bit text into `out` (`room` bytes with the
// terminator). kBadText for null or a lone surrogate, kTooLong when it does
// not fit; out is then empty (when room > 0).
Utf8Result toUtf8(const unicode* text, char* out, size_t room);

}  // namespace ktdim

#endif
