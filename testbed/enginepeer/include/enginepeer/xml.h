// XML text <-> document events for the engine peer.
//
// parseXml turns UTF-8 XML text into the events the engine would send, using
// the ordinary UTF-8 expat (no external entities, no parameter entities,
// expat's entity-expansion protection on). toXml turns events back into XML
// text in one canonical form so tests can compare documents as strings.
// Stateless; safe from any thread.
#ifndef ENGINEPEER_XML_H
#define ENGINEPEER_XML_H

#include <string>
#include <vector>

#include "enginepeer/status.h"
#include "enginepeer/wire.h"

namespace enginepeer {

struct ParseOptions {
  bool keepComments = false;         // emit COMMENT events (the loader must ignore them)
  bool dropWhitespaceText = false;   // leave out text made only of blanks, tabs and line ends
};

// Parses a whole document. Adjacent character data (including CDATA
// sections and entity references) becomes one CHARACTERS event.
Status parseXml(const std::string& xml, std::vector<Event>& events, const ParseOptions& options = {});

struct WriteOptions {
  bool sortAttributes = false;  // order attributes by name instead of wire order
};

// Canonical text of a document's events:
// - no XML declaration; an element with no content is written "<a x=\"1\"/>";
// - attribute values in double quotes; & < " escaped, and tab, line feed and
//   carriage return in values as &#9; &#10; &#13;; in text & < > and &#13;;
// - a unit XML cannot carry literally (controls other than tab, line feed
//   and carriage return, U+FFFE, U+FFFF, an unpaired surrogate) as &#xHHHH;
//   so nothing is lost from view even though the result is then not XML;
// - empty CHARACTERS events and comments write nothing.
std::string toXml(const std::vector<Event>& events, const WriteOptions& options = {});

// Strict UTF-8 to UTF-16; false on a malformed sequence (out is then partial).
bool utf8ToUtf16(const std::string& in, std::u16string& out);
// UTF-16 to UTF-8; unpaired surrogates become U+FFFD.
std::string utf16ToUtf8(const std::u16string& in);
// Conveniences for tests and the tool; u16 replaces malformed input with U+FFFD.
std::u16string u16(const std::string& utf8);
inline std::string u8(const std::u16string& s) { return utf16ToUtf8(s); }

// --- documents of the connection handshake and status reports ---------------

// <handshake version="1.0"><password>...</password></handshake>
std::string handshakeXml(const std::string& password);
// <qel qelversion="8.5" dtdversion="1.0"><input><status level="...">text</status></input></qel>
std::string statusXml(const std::string& level, const std::string& text);

// Index of the first START_ELEMENT named name, or -1.
long findElement(const std::vector<Event>& events, const std::u16string& name);
// Value of an attribute of a START_ELEMENT event; found tells whether it exists.
std::u16string attributeValue(const Event& element, const std::u16string& name, bool* found = nullptr);
// All character text inside the element that starts at index start.
std::u16string elementText(const std::vector<Event>& events, size_t start);

}  // namespace enginepeer

#endif
