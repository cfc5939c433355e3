// UTF-8 <-> UTF-16 for tests.
#include "testsupport/u16.h"

namespace testsupport {

namespace {

// Converts between UTF-8 and UTF-16, putting U+FFFD in place of malformed input. u16 decodes and
// checks one code point at a time and hands it to put16; utf8 joins surrogate pairs and hands the
// result to put8. The two helpers check nothing and rely on their callers for valid code points.
constexpr char32_t kReplacement = 0xFFFD;

void put16(u16string& out, char32_t c) {
  if (c >= 0x10000) {
    // U+1F600 leaves 0xF600: the upper bits 0x3D give 0xD83D, the lower ten, 0x200, give 0xDE00.
    c -= 0x10000;
    out.push_back(static_cast<unsigned short>(0xD800 + (c >> 10)));
    out.push_back(static_cast<unsigned short>(0xDC00 + (c & 0x3FF)));
  } else {
    out.push_back(static_cast<unsigned short>(c));
  }
}

void put8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    // U+20AC becomes E2 82 AC.
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

}  // namespace

u16string u16(std::string_view in) {
  u16string out;
  // Enough for any input: no sequence yields more units than it has bytes.
  out.reserve(in.size());
  size_t i = 0;
  while (i < in.size()) {
    const unsigned char b = static_cast<unsigned char>(in[i]);
    size_t len = 0;
    char32_t c = 0, min = 0;
    // A byte that fits no branch (a stray continuation byte, C0, C1, F5 and up) leaves len at 0
    // and is replaced.
    if (b < 0x80) {
      len = 1, c = b;
    } else if (b >= 0xC2 && b <= 0xDF) {
      len = 2, c = b & 0x1F, min = 0x80;
    } else if (b >= 0xE0 && b <= 0xEF) {
      len = 3, c = b & 0x0F, min = 0x800;
    } else if (b >= 0xF0 && b <= 0xF4) {
      len = 4, c = b & 0x07, min = 0x10000;
    }
    bool ok = len != 0 && i + len <= in.size();
    for (size_t k = 1; ok && k < len; ++k) {
      const unsigned char t = static_cast<unsigned char>(in[i + k]);
      ok = (t & 0xC0) == 0x80;
      c = (c << 6) | (t & 0x3F);
    }
    // Rejects overlong forms (E0 80 80 decodes to 0, below 0x800), surrogates (ED A0 80 is 0xD800)
    // and values past the end (F4 90 80 80 is 0x110000).
    ok = ok && c >= min && c <= 0x10FFFF && !(c >= 0xD800 && c <= 0xDFFF);
    if (ok) {
      put16(out, c);
      i += len;
    } else {
      // One replacement per bad lead byte; its continuation bytes follow as
      // bad leads of their own.
      put16(out, kReplacement);
      ++i;
    }
  }
  return out;
}

std::string utf8(const unsigned short* s, size_t n) {
  std::string out;
  out.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    char32_t c = s[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < n && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
      // D83D DE00: 0x10000 + 0xF400 + 0x200 = 0x1F600.
      c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = kReplacement;
    }
    put8(out, c);
  }
  return out;
}

std::string utf8(const unsigned short* s) {
  if (s == nullptr) return std::string();
  size_t n = 0;
  while (s[n] != 0) ++n;
  return utf8(s, n);
}

std::string utf8(const u16string& s) { return utf8(s.data(), s.size()); }

}  // namespace testsupport
