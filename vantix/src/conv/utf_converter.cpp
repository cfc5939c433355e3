// UTF-16 <-> UTF-8. Each direction runs one reader twice: once to count the
// output, once to write it, so the count always matches what is written.
#include "vantix/utf_converter.h"

#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

namespace {

const uint32_t kReplacement = 0xFFFD;

inline bool isHigh(uint32_t u) { return u >= 0xD800 && u <= 0xDBFF; }
inline bool isLow(uint32_t u) { return u >= 0xDC00 && u <= 0xDFFF; }
inline bool isContinuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// The next character of 16-bit text at p, advancing p: a surrogate pair gives
// its code point, every other unit (a lone surrogate too) its own value.
// Never called at the terminator.
uint32_t next16(const unicode*& p) {
  uint32_t u = *p++;
  if (isHigh(u) && isLow(*p)) {
    uint32_t low = *p++;
    return (((u & 0x3FF) << 10) | (low & 0x3FF)) + 0x10000;
  }
  return u;
}

size_t utf8Size(uint32_t c) { return c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4; }

char* put8(char* out, uint32_t c) {
  if (c < 0x80) {
    *out++ = static_cast<char>(c);
  } else if (c < 0x800) {
    *out++ = static_cast<char>(0xC0 | (c >> 6));
    *out++ = static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    *out++ = static_cast<char>(0xE0 | (c >> 12));
    *out++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (c & 0x3F));
  } else {
    *out++ = static_cast<char>(0xF0 | (c >> 18));
    *out++ = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    *out++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (c & 0x3F));
  }
  return out;
}

// Reads the next character of UTF-8 text at p into *c, advancing p. Returns
// false at the terminator, and at a sequence cut short by it (p then rests on
// the terminator). Continuation bytes are looked at only up to the first that
// is not one, so the terminator is never passed.
bool next8(const unsigned char*& p, uint32_t* c) {
  unsigned char lead = *p;
  if (lead == 0) return false;
  if (lead < 0x80) {
    ++p;
    *c = lead;
    return true;
  }
  int extra;
  uint32_t value;
  if (lead >= 0xC0 && lead < 0xE0) {
    extra = 1;
    value = lead & 0x1F;
  } else if (lead >= 0xE0 && lead < 0xF0) {
    extra = 2;
    value = lead & 0x0F;
  } else if (lead >= 0xF0 && lead < 0xF8) {
    extra = 3;
    value = lead & 0x07;
  } else {
    // A stray continuation byte, or the lead of a five- or six-byte form.
    ++p;
    *c = kReplacement;
    return true;
  }
  const unsigned char* q = p + 1;
  for (int i = 0; i < extra; ++i, ++q) {
    if (*q == 0) {
      p = q;
      return false;
    }
    if (!isContinuation(*q)) {
      p = q;  // the byte that broke the sequence starts the next one
      *c = kReplacement;
      return true;
    }
    value = (value << 6) | (*q & 0x3F);
  }
  p = q;
  if (extra == 3 && (value < 0x10000 || value > 0x10FFFF)) value = kReplacement;
  *c = value;
  return true;
}

}  // namespace

char* UTFConverter_16to8(const unicode* utf16) {
  if (utf16 == nullptr) return nullptr;
  size_t size = 1;
  for (const unicode* p = utf16; *p != 0;) size += utf8Size(next16(p));
  char* out = static_cast<char*>(malloc(size));
  if (out == nullptr) return nullptr;
  char* w = out;
  for (const unicode* p = utf16; *p != 0;) w = put8(w, next16(p));
  *w = 0;
  return out;
}

unicode* UTFConverter_8to16(const char* utf8) {
  if (utf8 == nullptr) return nullptr;
  const unsigned char* start = reinterpret_cast<const unsigned char*>(utf8);
  size_t units = 1;
  uint32_t c;
  for (const unsigned char* p = start; next8(p, &c);) units += c >= 0x10000 ? 2 : 1;
  unicode* out = static_cast<unicode*>(malloc(units * sizeof(unicode)));
  if (out == nullptr) return nullptr;
  unicode* w = out;
  for (const unsigned char* p = start; next8(p, &c);) {
    if (c >= 0x10000) {
      c -= 0x10000;
      *w++ = static_cast<unicode>(0xD800 | (c >> 10));
      *w++ = static_cast<unicode>(0xDC00 | (c & 0x3FF));
    } else {
      *w++ = static_cast<unicode>(c);
    }
  }
  *w = 0;
  return out;
}

void UTFConverter_free(void* encodedData) { free(encodedData); }
