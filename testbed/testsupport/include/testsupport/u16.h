// 16-bit text for tests: the unit type of the libraries (unsigned short,
// UTF-16) made from and turned back into UTF-8, and shown readably in
// failure messages. Header-only, so that fuzz targets can use it without
// linking the test-support library. Stateless, thread-safe.
#ifndef TESTSUPPORT_U16_H
#define TESTSUPPORT_U16_H

#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>

namespace testsupport {

using u16string = std::basic_string<unsigned short>;

namespace u16_detail {

constexpr char32_t kReplacement = 0xFFFD;

inline void put16(u16string& out, char32_t c) {
  if (c >= 0x10000) {
    c -= 0x10000;
    out.push_back(static_cast<unsigned short>(0xD800 + (c >> 10)));
    out.push_back(static_cast<unsigned short>(0xDC00 + (c & 0x3FF)));
  } else {
    out.push_back(static_cast<unsigned short>(c));
  }
}

inline void put8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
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

}  // namespace u16_detail

// UTF-16 of UTF-8 text; each byte that does not start a well-formed
// sequence becomes U+FFFD. c_str() gives the terminated form the libraries
// take.
inline u16string u16(std::string_view in) {
  u16string out;
  out.reserve(in.size());
  size_t i = 0;
  while (i < in.size()) {
    const unsigned char b = static_cast<unsigned char>(in[i]);
    size_t len = 0;
    char32_t c = 0, min = 0;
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
    ok = ok && c >= min && c <= 0x10FFFF && !(c >= 0xD800 && c <= 0xDFFF);
    u16_detail::put16(out, ok ? c : u16_detail::kReplacement);
    i += ok ? len : 1;
  }
  return out;
}

// The units of a u"" literal (or any UTF-16 text) as the libraries' type.
inline u16string u16(std::u16string_view in) { return u16string(in.begin(), in.end()); }

// UTF-8 of n units of UTF-16; unpaired surrogates become U+FFFD.
inline std::string utf8(const unsigned short* s, size_t n) {
  std::string out;
  out.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    char32_t c = s[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < n && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = u16_detail::kReplacement;
    }
    u16_detail::put8(out, c);
  }
  return out;
}

// UTF-8 of terminated UTF-16 text ("" for null).
inline std::string utf8(const unsigned short* s) {
  size_t n = 0;
  while (s != nullptr && s[n] != 0) ++n;
  return s == nullptr ? std::string() : utf8(s, n);
}

inline std::string utf8(const u16string& s) { return utf8(s.data(), s.size()); }

// A terminated 16-bit copy of UTF-8 text that passes where the libraries
// take const unsigned short*: doc->createElement(U16Text("name")).
class U16Text {
 public:
  explicit U16Text(std::string_view utf8) : s_(u16(utf8)) {}
  operator const unsigned short*() const { return s_.c_str(); }
  // Units, without the terminating zero.
  int size() const { return static_cast<int>(s_.size()); }
  const u16string& str() const { return s_; }

 private:
  u16string s_;
};

// 16-bit text for failure messages: printable ASCII as it is, a line feed
// as \n, any other unit as \uXXXX; "null" for null. n < 0: up to the
// terminating zero.
inline std::string escaped(const unsigned short* s, long n = -1) {
  if (s == nullptr) return "null";
  std::string out;
  for (long i = 0; n < 0 ? s[i] != 0 : i < n; ++i) {
    const unsigned short u = s[i];
    if (u == '\n') {
      out += "\\n";
    } else if (u >= 0x20 && u < 0x7F) {
      out += static_cast<char>(u);
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04X", u);
      out += buf;
    }
  }
  return out;
}

inline std::string escaped(const u16string& s) {
  return escaped(s.data(), static_cast<long>(s.size()));
}

}  // namespace testsupport

#endif
