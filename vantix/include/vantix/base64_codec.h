// Base64 (RFC 2045 alphabet, "=" padding, no line breaks) between byte
// buffers and NUL-terminated 16-bit text.
//
// Results are new arrays owned by the caller and released only through the
// matching free function. Functions are pure and safe from any thread.
#ifndef VANTIX_BASE64_CODEC_H
#define VANTIX_BASE64_CODEC_H

#include "platform/plat_ucsfunc.h"

#pragma GCC visibility push(default)  // supported surface; the rest of libvantix is hidden

extern "C" {

// The bytes data[off] up to (not including) data[len] as Base64 text. Null
// when off < 0, len < off, data is null while bytes are asked for, or memory
// runs out. off == len gives the empty text.
unicode* Base64Codec_encode(const unsigned char* data, int off, int len);

// Releases a text from Base64Codec_encode; null is ignored.
void Base64Codec_encodeFree(unicode* encodedData);

// The bytes of a Base64 text and their number in *decodedLength. The text
// must decode to exactly the count its length and padding announce: text with
// line breaks, spaces, other characters, or without padding where a group is
// short, gives null with *decodedLength = 0 (as do a null text and exhausted
// memory). decodedLength may be null.
unsigned char* Base64Codec_decode(const unicode* encodedData, int* decodedLength);

// Releases bytes from Base64Codec_decode; null is ignored.
void Base64Codec_decodeFree(unsigned char* decodedData);

}  // extern "C"

#pragma GCC visibility pop

#endif
