// Conversion between NUL-terminated UTF-16 and UTF-8 text.
//
// Results come from malloc and are released only through UTFConverter_free.
// Functions are pure and safe from any thread.
#ifndef VANTIX_UTF_CONVERTER_H
#define VANTIX_UTF_CONVERTER_H

#include "platform/plat_ucsfunc.h"

#pragma GCC visibility push(default)  // supported surface; the rest of libvantix is hidden

extern "C" {

// UTF-8 form of utf16. A surrogate pair becomes one four-byte sequence; a lone
// surrogate is written in the three-byte form of its own value (so that it
// comes back unchanged from UTFConverter_8to16). Null for a null text or when
// memory runs out.
char* UTFConverter_16to8(const unicode* utf16);

// UTF-16 form of utf8. One- to three-byte sequences are decoded as they stand
// (overlong forms such as C0 80 and encoded surrogates included), four-byte
// sequences up to U+10FFFF become surrogate pairs. Any byte that does not
// start a sequence, a sequence broken by a byte that is no continuation byte,
// and a four-byte value outside U+10000 to U+10FFFF each become one U+FFFD;
// five- and six-byte forms are not UTF-8 and come out as U+FFFD per byte. A
// sequence cut short by the terminator ends the text there: reading never
// passes the terminator. Null for a null text or when memory runs out.
unicode* UTFConverter_8to16(const char* utf8);

// Releases a result of either converter; null is ignored.
void UTFConverter_free(void* encodedData);

}  // extern "C"

#pragma GCC visibility pop

#endif
