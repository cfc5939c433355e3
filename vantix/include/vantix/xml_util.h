// XMLUtil: the escaping rules shared by the DOM and SAX writers, the checks
// that keep what they write well-formed, and two small text helpers.
//
// Escaping writes through a Writer one character at a time, so that a
// character the writer's encoding cannot represent (CharEncodingException*)
// can be replaced by a character reference and the walk can go on.
//
// Refusal: text, attribute values and CDATA content that hold a character
// XML cannot carry (U+0000-U+0008, U+000B, U+000C, U+000E-U+001F, U+FFFE,
// U+FFFF, a surrogate that is not part of a high-low pair) are refused: the
// encode functions then return false and write nothing. A character
// reference would not help: &#x0; or &#xD800; is not legal XML either.
//
// Stateless and thread-safe; the Writer belongs to the caller.
#ifndef VANTIX_XML_UTIL_H
#define VANTIX_XML_UTIL_H

#include "vantix/encoding_stream_writer.h"

#pragma GCC visibility push(default)  // supported surface; the rest of libvantix is hidden

class XMLUtil {
 public:
  // What escaping must remember between consecutive pieces of text that end
  // up side by side in the output (SAX characters events, adjacent text
  // nodes): the "]]" that ended the previous piece, so that a ">" starting
  // the next one is still escaped, and a high surrogate that ended it,
  // waiting for its low half. Any markup written in between ends the text:
  // call endText() first.
  struct TextState {
    int brackets = 0;             // ']' units that ended the text so far (0 to 2)
    unsigned short heldHigh = 0;  // high surrogate waiting for its pair, or 0
  };

  // Escapes element content: "&" -> "&amp;", "<" -> "&lt;", a carriage
  // return -> "&#xD;" (a parser would read it back as a line feed), the ">"
  // of "]]>" -> "&gt;", a surrogate pair -> one character reference ("&#x"
  // hex ";"); a unit the encoding cannot represent -> its character
  // reference. Everything else (">" elsewhere, quotes) goes out as it is.
  // False when the text holds a character XML cannot carry (nothing is
  // written then). Null is empty text.
  static bool encodeText(Writer* writer, const unsigned short* text);
  // The same, and each unit found in specials is written as a character
  // reference of the unit.
  static bool encodeText(Writer* writer, const unsigned short* text,
                         const unsigned short* specials);
  // One piece of a longer text: length units from text (embedded zero units
  // are refused like other illegal characters). A high surrogate at the end
  // is held in state for the next piece; state.brackets carries the "]]".
  static bool encodeText(Writer* writer, const unsigned short* text, int length,
                         TextState& state);
  // Ends a run of pieces: clears the state; false when a high surrogate was
  // still waiting for its pair (nothing is written).
  static bool endText(TextState& state);

  // Writes a quoted attribute value. With a line feed, or with both kinds of
  // quote, the value goes in double quotes and double quotes become "&#x22;";
  // else a value holding a double quote goes in apostrophes, any other in
  // double quotes. Line feeds, tabs and carriage returns always become
  // character references ("&#xA;", "&#x9;", "&#xD;"), since a parser would
  // otherwise read them back as spaces. False (nothing written) for a value
  // XML cannot carry. Null is an empty value.
  static bool encodeAttribute(Writer* writer, const unsigned short* value);

  // Writes "<![CDATA[" value "]]>". A "]]>" inside is split across two
  // sections ("]]" ends one, ">" starts the next); a character the encoding
  // cannot represent (a surrogate pair counts as one) closes the section,
  // goes out as a character reference, and a new section starts unless the
  // value ends there. False (nothing written) for a value XML cannot carry.
  static bool encodeAsCData(Writer* writer, const unsigned short* value);

  // Upper-case hexadecimal digits of value without leading zeros ("0" for
  // zero), terminated, in buffer (room for 9 units). Returns buffer.
  static unsigned short* toHex(unsigned short* buffer, unsigned int value);

  // Frees ptr (delete[]) and sets it to a new copy of string (new[]), or to
  // null for a null string. Returns the new ptr.
  static unsigned short* dupString(unsigned short*& ptr, const unsigned short* string);

  // --- checks (null counts as empty) ---

  // A legal XML character (code point).
  static bool isXmlChar(unsigned int c);
  // An XML Name (":" allowed anywhere a letter is): not empty, a
  // NameStartChar then NameChars, surrogate pairs as one character.
  static bool isName(const unsigned short* name);
  // Only legal characters, every surrogate in a high-low pair.
  static bool isXmlText(const unsigned short* text);
  static bool isXmlText(const unsigned short* text, int length);
  // Comment text: legal characters, no "--", not ending in "-".
  static bool isCommentText(const unsigned short* text);
  // A processing instruction target: a Name other than "xml" in any case.
  static bool isPITarget(const unsigned short* target);
  // Processing instruction data: legal characters and no "?>".
  static bool isPIData(const unsigned short* data);
  // An encoding name as the XML declaration allows: a letter, then letters,
  // digits, ".", "_" and "-".
  static bool isEncodingName(const unsigned short* name);
  // A public identifier: only the characters a PUBLIC literal allows (no
  // double quote among them).
  static bool isPublicId(const unsigned short* id);
  // A system identifier: legal characters, not both kinds of quote.
  static bool isSystemId(const unsigned short* id);
};

#pragma GCC visibility pop

#endif
