// libvantix as the system uses it: the document holder parses bytes to DOM
// (SAXexpatParser feeding SAXtoDOM); DOMWriter writes the tree as UTF-8 into
// a ByteArrayOutputStream; SAX is SAXexpatParser with a handler that does
// nothing.
#include "vantix/dom.h"
#include "vantix/dom_writer.h"
#include "vantix/sax.h"
#include "vantix/sax_expat_parser.h"
#include "vantix/sax_impl.h"
#include "vantix/stream.h"
#include "vantix/xml_document.h"
#include "peers.h"

namespace bench {
namespace {

// The library takes encoding names as zero-terminated 16-bit strings, so this is an array of five
// characters plus the terminator, not a char literal.
const unsigned short kUtf8[] = {'U', 'T', 'F', '-', '8', 0};

// Each event callback returns null, which tells the parser that no exception occurred, so a parse
// runs to the end of the input and its cost is that of the parser plus empty virtual calls.
class NullHandler : public SAX::DocumentHandler {
 public:
  void* getDocumentHandlerImpl() override { return this; }
  void setDocumentLocator(SAX::Locator*) override {}
  SAX::SAXException* startDocument() override { return nullptr; }
  SAX::SAXException* endDocument() override { return nullptr; }
  SAX::SAXException* startElement(const unsigned short*, SAX::AttributeList*) override {
    return nullptr;
  }
  SAX::SAXException* endElement(const unsigned short*) override { return nullptr; }
  SAX::SAXException* characters(const unsigned short*, int, int) override { return nullptr; }
  SAX::SAXException* ignorableWhitespace(const unsigned short*, int, int) override {
    return nullptr;
  }
  SAX::SAXException* processingInstruction(const unsigned short*,
                                           const unsigned short*) override {
    return nullptr;
  }
  SAX::SAXException* comment(const unsigned short*) override { return nullptr; }
  int enableExceptions(int flag) override { return flag; }
};

// A SAX parse into a handler that does nothing; false on an error.
bool nullSax(InputSourceImpl* source) {
  SAXexpatParser parser;
  NullHandler handler;
  parser.setDocumentHandler(&handler);
  SAX::SAXException* e = parser.parse(source);
  // Locals are destroyed in reverse order, so the handler dies before the parser. Detaching it
  // here, ahead of both returns, keeps the parser from holding a dangling pointer during its own
  // destruction.
  parser.setDocumentHandler(nullptr);
  if (e) {
    // Errors come back as a returned object, not a C++ throw, and the receiver has to destroy it.
    e->destroy();
    return false;
  }
  return true;
}

class Vantix : public Library {
 public:
  ~Vantix() override { releasePrepared(); }
  const char* name() const override { return "libvantix"; }

  bool parseDom(const std::string& bytes) override {
    // The constructor does the parsing, so a null document afterwards is the sign of failure. The
    // holder is local, which puts the release of the tree inside this call as well.
    XmlDocumentImpl holder(reinterpret_cast<const unsigned char*>(bytes.data()),
                           static_cast<int>(bytes.size()), kUtf8, 0);
    return holder.getDocument() != nullptr;  // the holder destroys the tree
  }

  bool prepareSerialize(const std::string& bytes) override {
    // Drops the holder of an earlier call, which would otherwise leak when the pointer is
    // overwritten. After a failed parse the new holder stays in prepared, without a document,
    // until the next release.
    releasePrepared();
    prepared = new XmlDocumentImpl(reinterpret_cast<const unsigned char*>(bytes.data()),
                                   static_cast<int>(bytes.size()), kUtf8, 0);
    return prepared->getDocument() != nullptr;
  }

  size_t serialize() override {
    ByteArrayOutputStream out;
    // The tree still belongs to the prepared holder, so prepareSerialize must have succeeded and
    // releasePrepared must not have run since. The output lives only in the local stream: its size
    // is returned, and a failed write counts as 0.
    DOMWriter writer(prepared->getDocument(), &out);
    if (!writer.write()) return 0;
    return static_cast<size_t>(out.getDataSize());
  }

  void releasePrepared() override {
    delete prepared;
    prepared = nullptr;
  }

  bool sax(const std::string& bytes) override {
    InputSourceImpl source;
    source.setByteStream(reinterpret_cast<const unsigned char*>(bytes.data()),
                         static_cast<int>(bytes.size()));
    // The encoding is stated explicitly here, whereas vantixSaxFile sets none on its source.
    source.setEncoding(kUtf8);
    return nullSax(&source);
  }

 private:
  XmlDocumentImpl* prepared = nullptr;
};

}  // namespace

std::unique_ptr<Library> makeVantix() { return std::make_unique<Vantix>(); }

// Differs from Vantix::sax only in the input source: the path becomes the system id and no bytes
// are loaded here. Both go through nullSax, so handler and error treatment are the same.
bool vantixSaxFile(const std::string& path) {
  InputSourceImpl source;
  source.setSystemId(path.c_str());
  return nullSax(&source);
}

}  // namespace bench
