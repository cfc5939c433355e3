// Helpers for the writer tests and the round-trip fuzzer: 16-bit text, an
// event recorder that turns a parse into a comparable list, and output
// capture.
#ifndef VANTIX_TESTS_WRITER_WRITER_TEST_UTIL_H
#define VANTIX_TESTS_WRITER_WRITER_TEST_UTIL_H

#include <cstdio>
#include <string>
#include <vector>

#include "testsupport/u16.h"
#include "vantix/sax.h"
#include "vantix/sax_expat_parser.h"
#include "vantix/sax_impl.h"
#include "vantix/stream.h"

namespace wtest {

using ustring = testsupport::u16string;

// 16-bit text from a u"" literal.
inline ustring W(const char16_t* s) { return testsupport::u16(s); }

// 16-bit text from UTF-8 bytes.
inline ustring fromUtf8(const std::string& utf8) { return testsupport::u16(utf8); }

// 16-bit text for messages: printable ASCII as is, anything else escaped.
inline std::string show(const ustring& s) { return testsupport::escaped(s); }

// Records the events of a parse, one entry each; adjacent character events
// are merged, since where a parser splits text is not part of the document.
class EventRecorder : public SAX::DocumentHandler {
 public:
  std::vector<ustring> events;

  void* getDocumentHandlerImpl() override { return this; }
  void setDocumentLocator(SAX::Locator*) override {}
  SAX::SAXException* startDocument() override { return add('D', nullptr); }
  SAX::SAXException* endDocument() override { return add('d', nullptr); }
  SAX::SAXException* startElement(const unsigned short* name, SAX::AttributeList* atts) override {
    ustring e(1, 'S');
    e += name;
    for (int i = 0; atts != nullptr && i < atts->getLength(); ++i) {
      e.push_back(0);
      e += atts->getName(i);
      e.push_back('=');
      e += atts->getValue(i);
    }
    events.push_back(e);
    return nullptr;
  }
  SAX::SAXException* endElement(const unsigned short* name) override { return add('E', name); }
  SAX::SAXException* characters(const unsigned short* text, int start, int length) override {
    if (events.empty() || events.back()[0] != 'C') events.push_back(ustring(1, 'C'));
    events.back().append(text + start, static_cast<size_t>(length));
    return nullptr;
  }
  SAX::SAXException* ignorableWhitespace(const unsigned short* text, int start,
                                         int length) override {
    return characters(text, start, length);
  }
  SAX::SAXException* processingInstruction(const unsigned short* target,
                                           const unsigned short* data) override {
    ustring e(1, 'P');
    e += target;
    e.push_back(0);
    if (data != nullptr) e += data;
    events.push_back(e);
    return nullptr;
  }
  SAX::SAXException* comment(const unsigned short* text) override { return add('M', text); }
  int enableExceptions(int flag) override { return flag; }

  std::string dump() const {
    std::string out;
    for (const ustring& e : events) out += show(e) + "\n";
    return out;
  }

 private:
  SAX::SAXException* add(char kind, const unsigned short* text) {
    ustring e(1, static_cast<unsigned short>(kind));
    if (text != nullptr) e += text;
    events.push_back(e);
    return nullptr;
  }
};

// Parses bytes; true when the document was well-formed.
inline bool parseBytes(const unsigned char* bytes, int length, EventRecorder& recorder) {
  SAXexpatParser parser;
  InputSourceImpl source;
  source.setByteStream(bytes, length);
  parser.setDocumentHandler(&recorder);
  SAX::SAXException* error = parser.parse(&source);
  if (error == nullptr) return true;
  error->destroy();
  return false;
}

inline bool parseBytes(const std::string& bytes, EventRecorder& recorder) {
  return parseBytes(reinterpret_cast<const unsigned char*>(bytes.data()),
                    static_cast<int>(bytes.size()), recorder);
}

inline std::string bytesOf(ByteArrayOutputStream& out) {
  int n = 0;
  unsigned char* b = out.getBytes(&n);
  return std::string(reinterpret_cast<const char*>(b), static_cast<size_t>(n));
}

// A stream that takes only the first `room` bytes it is given, as a file on
// a full disk does.
class ShortStream : public OutputStream {
 public:
  explicit ShortStream(int room) : room(room) {}
  std::string bytes;
  void* getOutputStreamImpl() override { return this; }
  void close() override {}
  void flush() override {}
  int write(const unsigned char* b, int length) override {
    int n = length < room ? length : room;
    bytes.append(reinterpret_cast<const char*>(b), static_cast<size_t>(n));
    room -= n;
    return n;
  }
  int write(unsigned char b) override { return write(&b, 1); }

 private:
  int room;
};

}  // namespace wtest

#endif
