/*
 * Converts 8-bit text to 16-bit units and 16-bit text to UTF-8. fromLocal tries the server's
 * converter first and widens byte by byte when that fails, while fromAscii just widens. toUtf8
 * joins surrogate pairs and writes whole characters into the caller's buffer.
 */
#include "common/text.h"

#include <cstring>
#include <vector>

#include "dirapi/text.h"

namespace ktdim {

ustring fromLocal(const char* text) {
  if (text == nullptr || text[0] == 0) return ustring();
  const size_t n = std::strlen(text);
  // A local character takes at least one byte: n bytes give at most n units.
  std::vector<unicode> buffer(n + 1, 0);
  const size_t bytes = (n + 1) * sizeof(unicode);
  // The converter takes its room as an int, so a text that needs more than 0x7FFFFFFF bytes goes
  // straight to the widening below.
  if (bytes <= 0x7FFFFFFF &&
      UniFromLocal(0, 0, 0, 0, text, static_cast<int>(bytes), buffer.data()) == 0)
    return ustring(buffer.data(), DSuninlen(buffer.data(), n + 1));
  ustring widened;
  widened.reserve(n);
  // Without the cast, a signed char would turn byte 0xE9 into unit 0xFFE9 instead of 0x00E9.
  for (size_t i = 0; i < n; ++i) widened += static_cast<unsigned char>(text[i]);
  return widened;
}

ustring fromAscii(const char* text) {
  ustring out;
  if (text == nullptr) return out;
  for (; *text != 0; ++text) out += static_cast<unsigned char>(*text);
  return out;
}

Utf8Result toUtf8(const unicode* text, char* out, size_t room) {
  if (room > 0) out[0] = 0;
  if (text == nullptr) return Utf8Result::kBadText;
  if (room == 0) return Utf8Result::kTooLong;
  size_t used = 0;
  for (size_t i = 0; text[i] != 0; ++i) {
    unsigned long c = text[i];
    // Since text[i] is not the terminator, text[i + 1] can still be read; if it is the terminator,
    // the range test fails and the unit counts as a lone surrogate.
    if (c >= 0xD800 && c <= 0xDBFF && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600, written below as F0 9F 98 80.
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00UL);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      out[0] = 0;
      return Utf8Result::kBadText;
    }
    unsigned char bytes[4];
    size_t n = 0;
    if (c < 0x80) {
      bytes[n++] = static_cast<unsigned char>(c);
    } else if (c < 0x800) {
      bytes[n++] = static_cast<unsigned char>(0xC0 | (c >> 6));
      bytes[n++] = static_cast<unsigned char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      bytes[n++] = static_cast<unsigned char>(0xE0 | (c >> 12));
      bytes[n++] = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
      bytes[n++] = static_cast<unsigned char>(0x80 | (c & 0x3F));
    } else {
      bytes[n++] = static_cast<unsigned char>(0xF0 | (c >> 18));
      bytes[n++] = static_cast<unsigned char>(0x80 | ((c >> 12) & 0x3F));
      bytes[n++] = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
      bytes[n++] = static_cast<unsigned char>(0x80 | (c & 0x3F));
    }
    // The extra 1 keeps a place for the terminator: with room 4, a three-byte character fits and a
    // four-byte one does not.
    if (used + n + 1 > room) {
      out[0] = 0;
      return Utf8Result::kTooLong;
    }
    std::memcpy(out + used, bytes, n);
    used += n;
  }
  out[used] = 0;
  return Utf8Result::kOk;
}

}  // namespace ktdim
