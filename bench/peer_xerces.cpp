// Xerces-C 3.2: XercesDOMParser to DOM, DOMLSSerializer to UTF-8 bytes in a
// memory target, SAX2 reader with the default (empty) handler. Validation,
// namespaces and schema processing are off, as the system's documents need
// none of them.
#include <xercesc/dom/DOM.hpp>
#include <xercesc/framework/MemBufFormatTarget.hpp>
#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/parsers/XercesDOMParser.hpp>
#include <xercesc/sax2/DefaultHandler.hpp>
#include <xercesc/sax2/SAX2XMLReader.hpp>
#include <xercesc/sax2/XMLReaderFactory.hpp>
#include <xercesc/util/PlatformUtils.hpp>
#include <xercesc/util/XMLString.hpp>

#include "peers.h"

using namespace xercesc;

namespace bench {
namespace {

// Xerces strings are zero-terminated XMLCh arrays. This one is the DOM feature name for Load and
// Save, with which serialize() looks up an implementation that can create serializers.
const XMLCh kLS[] = {u'L', u'S', 0};
const XMLCh kUtf8[] = {u'U', u'T', u'F', u'-', u'8', 0};
const char kBufId[] = "bench";

// Both parsers are created once and reused by each call, so their construction is not part of a
// parse. The serializer, by contrast, is created and released within each serialize().
class Xerces : public Library {
 public:
  Xerces() {
    // Must come before any parser is created, since Xerces sets up its memory manager and
    // transcoders here. The destructor makes the matching Terminate call.
    XMLPlatformUtils::Initialize();
    parser = new XercesDOMParser();
    parser->setValidationScheme(XercesDOMParser::Val_Never);
    parser->setDoNamespaces(false);
    parser->setDoSchema(false);
    // Entity references are expanded in place, so the tree has no separate nodes for them.
    parser->setCreateEntityReferenceNodes(false);
    reader = XMLReaderFactory::createXMLReader();
    reader->setFeature(XMLUni::fgSAX2CoreValidation, false);
    reader->setFeature(XMLUni::fgSAX2CoreNameSpaces, false);
    reader->setContentHandler(&handler);
    reader->setErrorHandler(&handler);
  }
  ~Xerces() override {
    // The document and both parsers must be gone before Terminate, because freeing them still uses
    // the Xerces runtime.
    releasePrepared();
    delete reader;
    delete parser;
    XMLPlatformUtils::Terminate();
  }
  const char* name() const override { return "Xerces-C"; }

  DOMDocument* parse(const std::string& bytes) {
    // The final false means the source does not adopt the buffer: the bytes stay owned by the
    // string, which outlives the parse.
    MemBufInputSource source(reinterpret_cast<const XMLByte*>(bytes.data()), bytes.size(),
                             kBufId, false);
    parser->parse(source);
    if (parser->getErrorCount() != 0) return nullptr;
    // Ownership passes to the caller, who must call release(). Without adoption the parser would
    // keep the document and free it itself, as it does when the error count above is not zero.
    return parser->adoptDocument();
  }

  bool parseDom(const std::string& bytes) override {
    DOMDocument* doc = parse(bytes);
    if (!doc) return false;
    doc->release();
    return true;
  }

  bool prepareSerialize(const std::string& bytes) override {
    releasePrepared();
    prepared = parse(bytes);
    return prepared != nullptr;
  }

  size_t serialize() override {
    // The implementation belongs to the registry and is not released here, unlike the serializer
    // and the output object created from it.
    DOMImplementation* impl = DOMImplementationRegistry::getDOMImplementation(kLS);
    DOMLSSerializer* serializer = impl->createLSSerializer();
    DOMLSOutput* output = impl->createLSOutput();
    // The output object only points to this target, so the target has to live until the write is
    // done. getLen() then gives the length in bytes, not in XMLCh units.
    MemBufFormatTarget target;
    output->setByteStream(&target);
    output->setEncoding(kUtf8);
    bool ok = serializer->write(prepared, output);
    size_t n = ok ? target.getLen() : 0;
    output->release();
    serializer->release();
    return n;
  }

  void releasePrepared() override {
    if (prepared) prepared->release();
    prepared = nullptr;
  }

  bool sax(const std::string& bytes) override {
    MemBufInputSource source(reinterpret_cast<const XMLByte*>(bytes.data()), bytes.size(),
                             kBufId, false);
    reader->parse(source);
    return reader->getErrorCount() == 0;
  }

 private:
  XercesDOMParser* parser = nullptr;
  SAX2XMLReader* reader = nullptr;
  // The reader holds a plain pointer to this member. The destructor body deletes the reader before
  // members are destroyed, so the handler outlives it.
  DefaultHandler handler;
  DOMDocument* prepared = nullptr;
};

}  // namespace

std::unique_ptr<Library> makeXerces() { return std::make_unique<Xerces>(); }

}  // namespace bench
