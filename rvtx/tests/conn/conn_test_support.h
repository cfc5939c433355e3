// Helpers of the connection tests: the trace file of the process set-up, a
// stream over bytes in memory, a SAX handler that records events in the
// engine peer's form, and conversions between the loader's documents and the
// peer's events.
#ifndef RVTX_TESTS_CONN_TEST_SUPPORT_H
#define RVTX_TESTS_CONN_TEST_SUPPORT_H

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "engine_documents.h"
#include "enginepeer/wire.h"
#include "enginepeer/xml.h"
#include "rvtx/stream_interface.h"
#include "testsupport/ports.h"
#include "testsupport/u16.h"
#include "vantix/dom.h"
#include "vantix/sax.h"
#include "vantix/xml_document.h"

namespace enginepeer {
// Readable failure output for events.
inline void PrintTo(const Event& e, std::ostream* os) {
  std::vector<Event> one{e};
  *os << "event " << int(e.type) << " " << toXml(one);
}
}  // namespace enginepeer

namespace conntest {

namespace ep = enginepeer;

// The trace file of the test process (every warning of the status log lands
// in it).
std::string traceFile();
// What the trace file holds now, from byte offset on.
std::string traceSince(size_t offset);
size_t traceSize();

using rvtxtest::canonical;
using rvtxtest::domEvents;
using rvtxtest::fromXml;
using testsupport::freePort;
using testsupport::u16;

// A stream over bytes in memory: reads hand out at most `chunk` bytes each,
// 0/0 at the end; writes are collected.
class MemoryStream : public StreamInterface {
 public:
  explicit MemoryStream(std::vector<unsigned char> bytes, int chunk = 1 << 20)
      : data(std::move(bytes)), chunk(chunk) {}
  int init(const char*) override { return 0; }
  char* getDescription(char* buf) const override {
    std::strcpy(buf, "memory");
    return buf;
  }
  int connect() override { return 0; }
  int disconnect() override { return 0; }
  bool isConnected() const override { return true; }
  int read(void* buf, int size, int& count) override {
    size_t left = data.size() - pos;
    size_t n = static_cast<size_t>(size) < left ? static_cast<size_t>(size) : left;
    if (n > static_cast<size_t>(chunk)) n = static_cast<size_t>(chunk);
    std::memcpy(buf, data.data() + pos, n);
    pos += n;
    count = static_cast<int>(n);
    return 0;
  }
  int write(const void* buf, int size, int& count) override {
    const unsigned char* b = static_cast<const unsigned char*>(buf);
    written.insert(written.end(), b, b + size);
    count = size;
    return 0;
  }
  bool wasInterrupted(int code) override { return code == 4; }
  bool isConfigError(int) override { return false; }
  int getErrorText(int, char* buf, int size) override {
    if (!buf || size <= 0) return 0;
    std::strncpy(buf, "memory stream error", static_cast<size_t>(size) - 1);
    buf[size - 1] = 0;
    return static_cast<int>(std::strlen(buf));
  }
  void destroy() override { delete this; }

  size_t position() const { return pos; }

  std::vector<unsigned char> data;
  std::vector<unsigned char> written;
  size_t pos = 0;
  int chunk;
};

// Records SAX events as engine peer events (START_DOCUMENT and END_DOCUMENT
// are counted, not recorded).
class RecordingHandler : public SAX::DocumentHandler {
 public:
  void* getDocumentHandlerImpl() override { return this; }
  void setDocumentLocator(SAX::Locator*) override {}
  SAX::SAXException* startDocument() override {
    ++starts;
    return nullptr;
  }
  SAX::SAXException* endDocument() override {
    ++ends;
    return nullptr;
  }
  SAX::SAXException* startElement(const unsigned short* name, SAX::AttributeList* atts) override {
    std::vector<ep::Attribute> list;
    for (int i = 0; atts && i < atts->getLength(); ++i) {
      list.push_back({text(atts->getName(i)), text(atts->getValue(i))});
    }
    events.push_back(ep::Event::startElement(text(name), list));
    return nullptr;
  }
  SAX::SAXException* endElement(const unsigned short* name) override {
    events.push_back(ep::Event::endElement(text(name)));
    return nullptr;
  }
  SAX::SAXException* characters(const unsigned short* t, int start, int length) override {
    events.push_back(ep::Event::characters(
        std::u16string(reinterpret_cast<const char16_t*>(t ? t + start : nullptr),
                       static_cast<size_t>(length))));
    return nullptr;
  }
  SAX::SAXException* ignorableWhitespace(const unsigned short* t, int s, int l) override {
    return characters(t, s, l);
  }
  SAX::SAXException* processingInstruction(const unsigned short* target,
                                           const unsigned short* data) override {
    events.push_back(ep::Event::processingInstruction(text(target), text(data)));
    return nullptr;
  }
  SAX::SAXException* comment(const unsigned short*) override { return nullptr; }
  int enableExceptions(int) override { return 0; }

  static std::u16string text(const unsigned short* t) { return rvtxtest::peerText(t); }

  std::vector<ep::Event> events;
  int starts = 0;
  int ends = 0;
};

}  // namespace conntest

#endif
