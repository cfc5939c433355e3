// XMLUtil: escaping, the well-formedness checks and the text helpers, and the
// markup pieces the two writers share.
#include "vantix/xml_util.h"

#include <stdint.h>

#include <cstring>

#include "platform/plat_ucsfunc.h"
#include "writer/writer_text.h"

using namespace vantix_writer;

namespace {

constexpr Lit kAmp(u"&amp;");
constexpr Lit kLt(u"&lt;");
constexpr Lit kGt(u"&gt;");
constexpr Lit kCDataOpen(u"<![CDATA[");
constexpr Lit kCDataClose(u"]]>");
constexpr Lit kBrackets(u"]]");
constexpr Lit kCDataSplit(u"]]><![CDATA[");
constexpr Lit kQuote(u"\"");
constexpr Lit kApos(u"'");
constexpr Lit kAttrSpecialsDouble(u"\"\t\n");
constexpr Lit kAttrSpecials(u"\t\n");

int length(const unsigned short* s) { return s == nullptr ? 0 : static_cast<int>(DSunilen(s)); }

bool contains(const unsigned short* s, unsigned short c) {
  if (s == nullptr) return false;
  for (; *s != 0; ++s)
    if (*s == c) return true;
  return false;
}

// The character at s[i] (i < n) and its length in units: a high surrogate
// followed by a low one is one character; any other unit stands for itself
// (a lone surrogate then fails every check).
unsigned int charAt(const unsigned short* s, int i, int n, int* units) {
  unsigned int c = s[i];
  if (isHighSurrogate(c) && i + 1 < n && isLowSurrogate(s[i + 1])) {
    *units = 2;
    return combine(c, s[i + 1]);
  }
  *units = 1;
  return c;
}

bool isNameStartChar(unsigned int c) {
  return c == ':' || (c >= 'A' && c <= 'Z') || c == '_' || (c >= 'a' && c <= 'z') ||
         (c >= 0xC0 && c <= 0xD6) || (c >= 0xD8 && c <= 0xF6) || (c >= 0xF8 && c <= 0x2FF) ||
         (c >= 0x370 && c <= 0x37D) || (c >= 0x37F && c <= 0x1FFF) ||
         (c >= 0x200C && c <= 0x200D) || (c >= 0x2070 && c <= 0x218F) ||
         (c >= 0x2C00 && c <= 0x2FEF) || (c >= 0x3001 && c <= 0xD7FF) ||
         (c >= 0xF900 && c <= 0xFDCF) || (c >= 0xFDF0 && c <= 0xFFFD) ||
         (c >= 0x10000 && c <= 0xEFFFF);
}

bool isNameChar(unsigned int c) {
  return isNameStartChar(c) || c == '-' || c == '.' || (c >= '0' && c <= '9') || c == 0xB7 ||
         (c >= 0x300 && c <= 0x36F) || (c >= 0x203F && c <= 0x2040);
}

// Writes one character (one unit, or a surrogate pair) as it is; when the
// encoding cannot represent it, its character reference instead. False when
// the reference was written.
bool writeChar(Writer* w, const unsigned short* s, int units, unsigned int value) {
  try {
    w->write(s, units);
    return true;
  } catch (CharEncodingException* e) {
    delete e;
  }
  writeReference(w, value);
  return false;
}

// The checks of a piece of text before anything of it is written; a high
// surrogate at the end is accepted when `hold` is set.
bool checkPiece(const unsigned short* t, int n, const XMLUtil::TextState& st, bool hold) {
  int i = 0;
  if (st.heldHigh != 0) {
    if (!isLowSurrogate(t[0])) return false;
    i = 1;
  }
  while (i < n) {
    unsigned int c = t[i];
    if (c >= 0x20 && c < 0xD800) {  // the common characters, all legal
      ++i;
      continue;
    }
    if (isHighSurrogate(c)) {
      if (i + 1 < n) {
        if (!isLowSurrogate(t[i + 1])) return false;
        i += 2;
        continue;
      }
      return hold;
    }
    if (!XMLUtil::isXmlChar(c)) return false;
    ++i;
  }
  return true;
}

// The ASCII units that are not written as they are in text and attribute
// values: controls other than tab and line feed, the markup characters, DEL,
// and the caller's specials (all ASCII). Bit c of the pair is unit c.
struct AsciiMask {
  uint64_t low;   // units 0..63
  uint64_t high;  // units 64..127
  explicit AsciiMask(const unsigned short* specials)
      : low((~uint64_t(0) >> 32) & ~(uint64_t(1) << '\t') & ~(uint64_t(1) << '\n')),
        high(uint64_t(1) << (0x7F - 64)) {
    low |= uint64_t(1) << '&';
    low |= uint64_t(1) << '<';
    low |= uint64_t(1) << '>';
    high |= uint64_t(1) << (']' - 64);
    for (const unsigned short* p = specials; p != nullptr && *p != 0; ++p) {
      if (*p < 64) {
        low |= uint64_t(1) << *p;
      } else if (*p < 128) {
        high |= uint64_t(1) << (*p - 64);
      }
    }
  }
  // A unit written as it is: printable ASCII, tab and line feed, other than
  // the markup characters and the specials.
  bool plain(unsigned short c) const {
    if (c >= 128) return false;
    return ((c < 64 ? low >> c : high >> (c - 64)) & 1) == 0;
  }
};

// Escapes one piece of text (see encodeText). `checked`: the caller has
// already found the piece legal, so it is not scanned again. `wide`: the
// writer represents every character (UTF-8, UTF-16), so runs of non-ASCII
// characters go out in one call too.
bool encodePiece(Writer* w, const unsigned short* t, int n, const unsigned short* specials,
                 XMLUtil::TextState& st, bool hold, bool checked = false, bool wide = false) {
  if (n <= 0) return true;
  if (!checked && !checkPiece(t, n, st, hold)) return false;
  const AsciiMask mask(specials);
  int i = 0;
  if (st.heldHigh != 0) {
    writeReference(w, combine(st.heldHigh, t[0]));
    st.heldHigh = 0;
    st.brackets = 0;
    i = 1;
  }
  while (i < n) {
    unsigned short c = t[i];
    if (wide && c >= 0x80 && !isHighSurrogate(c)) {
      // Legal characters of one unit (the piece was checked): the writer
      // takes them all, and none is escaped or ends a "]]>" watch.
      int j = i + 1;
      while (j < n && (mask.plain(t[j]) || (t[j] >= 0x80 && !isHighSurrogate(t[j])))) ++j;
      w->write(&t[i], j - i);
      st.brackets = 0;
      i = j;
      continue;
    }
    if (mask.plain(c)) {
      // A run of plain ASCII goes to the writer in one call: every encoding
      // represents it, and nothing in it is escaped or ends a "]]>" watch.
      int j = i + 1;
      if (wide) {
        while (j < n && (mask.plain(t[j]) || (t[j] >= 0x80 && !isHighSurrogate(t[j])))) ++j;
      } else {
        while (j < n && mask.plain(t[j])) ++j;
      }
      bool whole = true;
      try {
        w->write(&t[i], j - i);
      } catch (CharEncodingException* e) {
        // An encoding without ASCII: unit by unit, with references.
        delete e;
        whole = false;
      }
      if (whole) {
        st.brackets = 0;
        i = j;
        continue;
      }
      for (; i < j; ++i) writeChar(w, &t[i], 1, t[i]);
      st.brackets = 0;
      continue;
    }
    if (c == '&') {
      put(w, kAmp);
      st.brackets = 0;
    } else if (c == '<') {
      put(w, kLt);
      st.brackets = 0;
    } else if (c == '\r' || contains(specials, c)) {
      writeReference(w, c);
      st.brackets = 0;
    } else if (isHighSurrogate(c)) {
      if (i + 1 == n) {  // its low half comes with the next piece
        st.heldHigh = c;
        return true;
      }
      writeReference(w, combine(c, t[i + 1]));
      st.brackets = 0;
      i += 2;
      continue;
    } else if (c == '>' && st.brackets >= 2) {
      put(w, kGt);
      st.brackets = 0;
    } else if (writeChar(w, &t[i], 1, c) && c == ']') {
      if (st.brackets < 2) ++st.brackets;
    } else {
      st.brackets = 0;
    }
    ++i;
  }
  return true;
}

}  // namespace

namespace vantix_writer {

void writeReference(Writer* w, unsigned int value) {
  unsigned short buf[16] = {'&', '#', 'x'};
  XMLUtil::toHex(buf + 3, value);
  int n = 3 + length(buf + 3);
  buf[n++] = ';';
  w->write(buf, n);
}

void writeNewLine(Writer* w, int level) {
  static constexpr Lit kTabs(u"\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t");
  w->write(static_cast<unsigned short>('\n'));
  while (level > 0) {
    int n = level < kTabs.length() ? level : kTabs.length();
    w->write(kTabs.s, n);
    level -= n;
  }
}

int nameLength(const unsigned short* name) {
  int n = length(name);
  if (n == 0) return -1;
  for (int i = 0; i < n;) {
    int units;
    unsigned int c = charAt(name, i, n, &units);
    if (!(i == 0 ? isNameStartChar(c) : isNameChar(c))) return -1;
    i += units;
  }
  return n;
}

void writeCheckedAttribute(Writer* w, const unsigned short* value, int n) {
  writeCheckedAttribute(w, value, n, false);
}

void writeCheckedAttribute(Writer* w, const unsigned short* value, int n, bool wide) {
  bool lineFeed = false;
  bool quote = false;
  bool apos = false;
  for (int i = 0; i < n; ++i) {
    unsigned short c = value[i];
    lineFeed |= c == '\n';
    quote |= c == '"';
    apos |= c == '\'';
  }
  XMLUtil::TextState st;
  if (lineFeed || (quote && apos)) {
    put(w, kQuote);
    encodePiece(w, value, n, kAttrSpecialsDouble.s, st, false, true, wide);
    put(w, kQuote);
  } else if (quote) {
    put(w, kApos);
    encodePiece(w, value, n, kAttrSpecials.s, st, false, true, wide);
    put(w, kApos);
  } else {
    put(w, kQuote);
    encodePiece(w, value, n, kAttrSpecials.s, st, false, true, wide);
    put(w, kQuote);
  }
}

bool encodeTextPiece(Writer* w, const unsigned short* text, int n, XMLUtil::TextState& state,
                     bool wide) {
  if (n < 0 || (text == nullptr && n > 0)) return false;
  return encodePiece(w, text, n, nullptr, state, true, false, wide);
}

bool writeDeclarationText(Writer* w, const unsigned short* encoding, bool standalone) {
  static constexpr Lit kStart(u"<?xml version=\"1.0\"");
  static constexpr Lit kEncoding(u" encoding=\"");
  static constexpr Lit kStandalone(u" standalone=\"yes\"");
  static constexpr Lit kEnd(u"?>");
  bool withEncoding = !isEmpty(encoding);
  if (withEncoding && !XMLUtil::isEncodingName(encoding)) return false;
  put(w, kStart);
  if (withEncoding) {
    put(w, kEncoding);
    w->write(encoding);
    put(w, kQuote);
  }
  if (standalone) put(w, kStandalone);
  put(w, kEnd);
  return true;
}

bool writeDoctypeText(Writer* w, const unsigned short* name, const unsigned short* publicId,
                      const unsigned short* systemId) {
  static constexpr Lit kStart(u"<!DOCTYPE ");
  static constexpr Lit kPublic(u" PUBLIC ");
  static constexpr Lit kSystem(u" SYSTEM ");
  static constexpr Lit kSpace(u" ");
  static constexpr Lit kEnd(u" >");
  bool withPublic = !isEmpty(publicId);
  if (!XMLUtil::isName(name) || !XMLUtil::isSystemId(systemId)) return false;
  if (withPublic && !XMLUtil::isPublicId(publicId)) return false;
  // An identifier goes in double quotes, or in apostrophes when it holds a
  // double quote (the checks above exclude holding both).
  auto quoted = [w](const unsigned short* id) {
    bool apos = contains(id, '"');
    put(w, apos ? kApos : kQuote);
    if (id != nullptr) w->write(id);
    put(w, apos ? kApos : kQuote);
  };
  put(w, kStart);
  w->write(name);
  if (withPublic) {
    put(w, kPublic);
    quoted(publicId);
    put(w, kSpace);
  } else {
    put(w, kSystem);
  }
  quoted(systemId);
  put(w, kEnd);
  return true;
}

}  // namespace vantix_writer

bool XMLUtil::encodeText(Writer* writer, const unsigned short* text) {
  return encodeText(writer, text, nullptr);
}

bool XMLUtil::encodeText(Writer* writer, const unsigned short* text,
                         const unsigned short* specials) {
  TextState st;
  return encodePiece(writer, text, length(text), specials, st, false);
}

bool XMLUtil::encodeText(Writer* writer, const unsigned short* text, int length,
                         TextState& state) {
  if (length < 0 || (text == nullptr && length > 0)) return false;
  return encodePiece(writer, text, length, nullptr, state, true);
}

bool XMLUtil::endText(TextState& state) {
  bool whole = state.heldHigh == 0;
  state = TextState();
  return whole;
}

bool XMLUtil::encodeAttribute(Writer* writer, const unsigned short* value) {
  int n = length(value);
  if (!isXmlText(value, n)) return false;
  writeCheckedAttribute(writer, value, n);
  return true;
}

bool XMLUtil::encodeAsCData(Writer* writer, const unsigned short* value) {
  int n = length(value);
  if (!isXmlText(value, n)) return false;
  put(writer, kCDataOpen);
  int i = 0;
  while (i < n) {
    if (value[i] == ']' && i + 2 < n && value[i + 1] == ']' && value[i + 2] == '>') {
      put(writer, kBrackets);
      put(writer, kCDataSplit);
      writer->write(static_cast<unsigned short>('>'));
      i += 3;
      continue;
    }
    int units;
    unsigned int c = charAt(value, i, n, &units);
    bool plain;
    try {
      writer->write(&value[i], units);
      plain = true;
    } catch (CharEncodingException* e) {
      delete e;
      plain = false;
    }
    i += units;
    if (!plain) {
      put(writer, kCDataClose);
      writeReference(writer, c);
      if (i == n) return true;  // ends outside a section
      put(writer, kCDataOpen);
    }
  }
  put(writer, kCDataClose);
  return true;
}

unsigned short* XMLUtil::toHex(unsigned short* buffer, unsigned int value) {
  static const char kDigits[] = "0123456789ABCDEF";
  unsigned short tmp[8];
  int n = 0;
  do {
    tmp[n++] = static_cast<unsigned short>(kDigits[value & 0xF]);
    value >>= 4;
  } while (value != 0);
  for (int i = 0; i < n; ++i) buffer[i] = tmp[n - 1 - i];
  buffer[n] = 0;
  return buffer;
}

unsigned short* XMLUtil::dupString(unsigned short*& ptr, const unsigned short* string) {
  unsigned short* copy = nullptr;
  if (string != nullptr) {
    size_t n = DSunilen(string);
    copy = new unsigned short[n + 1];
    std::memcpy(copy, string, (n + 1) * sizeof(unsigned short));
  }
  delete[] ptr;
  ptr = copy;
  return ptr;
}

bool XMLUtil::isXmlChar(unsigned int c) {
  return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
         (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}

bool XMLUtil::isName(const unsigned short* name) { return nameLength(name) >= 0; }

bool XMLUtil::isXmlText(const unsigned short* text) { return isXmlText(text, length(text)); }

bool XMLUtil::isXmlText(const unsigned short* text, int n) {
  if (n < 0 || (text == nullptr && n > 0)) return false;
  for (int i = 0; i < n;) {
    if (text[i] >= 0x20 && text[i] < 0xD800) {  // the common characters, all legal
      ++i;
      continue;
    }
    int units;
    if (!isXmlChar(charAt(text, i, n, &units))) return false;
    i += units;
  }
  return true;
}

bool XMLUtil::isCommentText(const unsigned short* text) {
  int n = length(text);
  if (!isXmlText(text, n)) return false;
  if (n > 0 && text[n - 1] == '-') return false;
  for (int i = 0; i + 1 < n; ++i)
    if (text[i] == '-' && text[i + 1] == '-') return false;
  return true;
}

bool XMLUtil::isPITarget(const unsigned short* target) {
  int n = nameLength(target);
  if (n < 0) return false;
  if (n != 3) return true;
  return !((target[0] | 0x20) == 'x' && (target[1] | 0x20) == 'm' && (target[2] | 0x20) == 'l');
}

bool XMLUtil::isPIData(const unsigned short* data) {
  int n = length(data);
  if (!isXmlText(data, n)) return false;
  for (int i = 0; i + 1 < n; ++i)
    if (data[i] == '?' && data[i + 1] == '>') return false;
  return true;
}

bool XMLUtil::isEncodingName(const unsigned short* name) {
  int n = length(name);
  if (n == 0) return false;
  for (int i = 0; i < n; ++i) {
    unsigned short c = name[i];
    bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    if (i == 0 ? !letter
               : !(letter || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-'))
      return false;
  }
  return true;
}

bool XMLUtil::isPublicId(const unsigned short* id) {
  static const char kMarks[] = "-'()+,./:=?;!*#@$_%";
  for (const unsigned short* p = id; p != nullptr && *p != 0; ++p) {
    unsigned short c = *p;
    bool ok = c == 0x20 || c == 0xD || c == 0xA || (c >= 'a' && c <= 'z') ||
              (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              (c < 0x80 && std::strchr(kMarks, static_cast<char>(c)) != nullptr);
    if (!ok) return false;
  }
  return true;
}

bool XMLUtil::isSystemId(const unsigned short* id) {
  return isXmlText(id) && !(contains(id, '"') && contains(id, '\''));
}
