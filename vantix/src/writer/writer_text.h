// Pieces shared by the DOM and SAX writers: fixed texts, character
// references, the XML declaration and the DOCTYPE, name and attribute
// writing, and the settings both keep alike.
#ifndef VANTIX_SRC_WRITER_WRITER_TEXT_H
#define VANTIX_SRC_WRITER_WRITER_TEXT_H

#include <cstddef>

#include "vantix/encoding_stream_writer.h"
#include "vantix/xml_util.h"

namespace vantix_writer {

// A terminated 16-bit constant made from a u"" literal.
template <std::size_t N>
struct Lit {
  unsigned short s[N];
  constexpr Lit(const char16_t (&lit)[N]) : s{} {
    for (std::size_t i = 0; i < N; ++i) s[i] = static_cast<unsigned short>(lit[i]);
  }
  constexpr int length() const { return static_cast<int>(N) - 1; }
};

inline bool isHighSurrogate(unsigned int u) { return u >= 0xD800 && u <= 0xDBFF; }
inline bool isLowSurrogate(unsigned int u) { return u >= 0xDC00 && u <= 0xDFFF; }
inline unsigned int combine(unsigned int high, unsigned int low) {
  return ((high - 0xD800) << 10) + (low - 0xDC00) + 0x10000;
}

// Writes a constant.
template <std::size_t N>
inline void put(Writer* w, const Lit<N>& lit) {
  w->write(lit.s, lit.length());
}

// "&#x" hex ";".
void writeReference(Writer* w, unsigned int value);

// A line feed and `level` tabs (none for a level below 1).
void writeNewLine(Writer* w, int level);

// The XML declaration; false (nothing written) when the encoding name cannot
// stand in it.
bool writeDeclarationText(Writer* w, const unsigned short* encoding, bool standalone);

// "<!DOCTYPE " name, PUBLIC or SYSTEM identifiers, " >"; false (nothing
// written) when the name or an identifier cannot stand there.
bool writeDoctypeText(Writer* w, const unsigned short* name, const unsigned short* publicId,
                      const unsigned short* systemId);

// Empty for null.
inline bool isEmpty(const unsigned short* s) { return s == nullptr || s[0] == 0; }

// The length in units of an XML Name, or -1 when name is not one (null and
// empty are not), so that a writer checks and measures a name in one pass.
int nameLength(const unsigned short* name);

// Writes a quoted attribute value of n units already known to be legal XML
// text (XMLUtil::isXmlText): XMLUtil::encodeAttribute without its check.
void writeCheckedAttribute(Writer* w, const unsigned short* value, int n);
// The same; `wide`: the writer represents every character (UTF-8 or UTF-16),
// so runs of non-ASCII characters are written in one call.
void writeCheckedAttribute(Writer* w, const unsigned short* value, int n, bool wide);
// XMLUtil::encodeText(writer, text, n, state) with the `wide` of
// writeCheckedAttribute.
bool encodeTextPiece(Writer* w, const unsigned short* text, int n, XMLUtil::TextState& state,
                     bool wide);

// A text writer over stream in encoding ("UTF-8" when empty). An unknown
// encoding passes out as UnsupportedEncodingException*.
Writer* makeStreamWriter(OutputStream* stream, const unsigned short* encoding, int endian);

}  // namespace vantix_writer

#endif
