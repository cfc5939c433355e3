// XmlDocumentImpl: the document holder and its factory functions.
#include "vantix/xml_document.h"

#include <string.h>

#include <memory>
#include <new>

#include "vantix/char_encoder.h"
#include "vantix/dom_impl.h"
#include "xmldoc/dom_to_sax.h"
#include "vantix/dom_writer.h"
#include "vantix/sax_expat_parser.h"
#include "vantix/sax_impl.h"
#include "vantix/sax_to_dom.h"
#include "vantix/sax_writer.h"
#include "vantix/stream.h"

namespace {

const unsigned short kEmpty[1] = {0};
const unsigned short kUTF16[] = {'U', 'T', 'F', '-', '1', '6', 0};
const unsigned short kASCII[] = {'A', 'S', 'C', 'I', 'I', 0};
const unsigned short kUSASCII[] = {'U', 'S', '-', 'A', 'S', 'C', 'I', 'I', 0};

unsigned short* copyName(const unsigned short* name) {
  if (!name) return nullptr;
  size_t n = DSunilen(name);
  unsigned short* copy = new unsigned short[n + 1];
  memcpy(copy, name, (n + 1) * sizeof(unsigned short));
  return copy;
}

// Encoding names compare without regard to case; no name equals an empty one.
bool sameName(const unsigned short* a, const unsigned short* b) {
  return DSuniicmp(a ? a : kEmpty, b ? b : kEmpty) == 0;
}

bool isUTF16(const unsigned short* name) { return name && DSuniicmp(name, kUTF16) == 0; }

// The name expat knows an encoding by: the writers' "ASCII" is expat's
// "US-ASCII" (the name handed to expat overrides the document's declaration).
const unsigned short* parserEncoding(const unsigned short* name) {
  return DSuniicmp(name, kASCII) == 0 ? kUSASCII : name;
}

// Serialised documents may carry secrets, as their text nodes may.
void wipeAndFree(const unsigned char* bytes, int length) {
  unsigned char* b = const_cast<unsigned char*>(bytes);
  if (length > 0) explicit_bzero(b, static_cast<size_t>(length));
  delete[] b;
}

}  // namespace

// ---------------------------------------------------------------------------
// Construction and release.

XmlDocumentImpl::XmlDocumentImpl()
    : bytes(nullptr),
      bytesLength(0),
      encoding(nullptr),
      endian(CharEncoder::defaultEndian()),
      document(nullptr),
      parser(nullptr),
      inputSource(nullptr),
      weOwnBytes(false),
      weOwnDocument(false),
      weOwnParser(false),
      isExpatParser(true),
      xmlWriter(nullptr),
      isDOMWriter(true),
      placeholderSource(nullptr) {}

XmlDocumentImpl::XmlDocumentImpl(DOM::Document* document) : XmlDocumentImpl() {
  setDocument(document);
}

XmlDocumentImpl::XmlDocumentImpl(const unsigned char* bytes, int length,
                                 const unsigned short* encoding, int endian)
    : XmlDocumentImpl() {
  setDocumentBytes(bytes, length, encoding, endian);
}

XmlDocumentImpl::XmlDocumentImpl(SAX::Parser* parser, SAX::InputSource* inputSource)
    : XmlDocumentImpl() {
  setDocumentSAX(parser, inputSource);
}

XmlDocumentImpl::~XmlDocumentImpl() { releaseAll(); }

void* XmlDocumentImpl::getXmlDocumentImpl() { return this; }

// The writer goes first: releasing a SAX writer detaches it from the parser,
// which must still exist then.
void XmlDocumentImpl::releaseAll() {
  releaseWriter();
  releaseSAX();
  releaseDOM();
  releaseBytes();
}

void XmlDocumentImpl::releaseWriter() {
  XmlWriter* w = xmlWriter;
  if (!w) return;
  xmlWriter = nullptr;
  if (isDOMWriter) {
    delete static_cast<DOMWriter*>(w);
  } else {
    delete static_cast<SAXWriter*>(w);
    // The writer made itself the parser's document handler when it wrote.
    if (parser) parser->setDocumentHandler(nullptr);
  }
  isDOMWriter = true;
}

void XmlDocumentImpl::releaseSAX() {
  if (weOwnParser) {
    if (parser) {
      if (isExpatParser) {
        delete static_cast<SAXexpatParser*>(parser);
      } else {
        delete static_cast<DOMtoSAX*>(parser);
      }
    }
    delete static_cast<InputSourceImpl*>(inputSource);
  }
  parser = nullptr;
  inputSource = nullptr;
  weOwnParser = false;
  isExpatParser = true;
  delete placeholderSource;
  placeholderSource = nullptr;
}

void XmlDocumentImpl::releaseDOM() {
  if (weOwnDocument && document) document->destroy();
  document = nullptr;
  weOwnDocument = false;
}

void XmlDocumentImpl::releaseBytes() {
  if (weOwnBytes) wipeAndFree(bytes, bytesLength);
  bytes = nullptr;
  bytesLength = 0;
  delete[] encoding;
  encoding = nullptr;
  endian = CharEncoder::defaultEndian();
  weOwnBytes = false;
}

// ---------------------------------------------------------------------------
// Setters.

void XmlDocumentImpl::setDocumentBytes(const unsigned char* newBytes, int length,
                                       const unsigned short* newEncoding, int newEndian) {
  if (newBytes && newBytes == bytes && weOwnBytes) return;
  unsigned short* name = newBytes ? copyName(newEncoding) : nullptr;  // before it may go
  releaseAll();
  if (!newBytes) return;
  bytes = newBytes;
  bytesLength = length < 0 ? 0 : length;
  encoding = name;
  endian = newEndian;
}

void XmlDocumentImpl::setDocumentSAX(SAX::Parser* newParser, SAX::InputSource* newSource) {
  if (weOwnParser && ((newParser && newParser == parser) || (newSource && newSource == inputSource))) {
    return;
  }
  releaseAll();
  if (!newParser) return;
  parser = newParser;
  inputSource = newSource;
}

void XmlDocumentImpl::setDocument(DOM::Document* newDocument) {
  if (newDocument && newDocument == document && weOwnDocument) return;
  releaseAll();
  document = newDocument;
}

// ---------------------------------------------------------------------------
// Forms.

unsigned char* XmlDocumentImpl::getDocumentBytes(const unsigned short* wanted, int wantedEndian,
                                                 int* length) {
  if (length) *length = 0;
  // The byte order tells UTF-16 outputs apart; other encodings have none.
  if (bytes && sameName(wanted, encoding) &&
      (!isUTF16(wanted) || (wantedEndian != 0) == (endian != 0))) {
    if (length) *length = bytesLength;
    return const_cast<unsigned char*>(bytes);
  }
  if (!document && !parser) return nullptr;

  ByteArrayOutputStream out(1024, 256);
  if (!writeDocument(&out, wanted, wantedEndian)) {
    // Nothing changes: the forms held stay, the partial output goes.
    int n = 0;
    unsigned char* partial = out.getBytes(&n);
    if (partial && n > 0) explicit_bzero(partial, static_cast<size_t>(n));
    return nullptr;
  }
  std::unique_ptr<unsigned short[]> kept(copyName(wanted));
  int n = 0;
  unsigned char* written = out.releaseBytes(&n);  // may throw: the name goes
  if (!written) {
    written = new unsigned char[1];
    n = 0;
  }
  unsigned short* name = kept.release();
  releaseSAX();
  releaseDOM();
  releaseBytes();
  bytes = written;
  bytesLength = n;
  encoding = name;
  endian = wantedEndian;
  weOwnBytes = true;
  if (length) *length = n;
  return written;
}

DOM::Document* XmlDocumentImpl::getDocument() {
  if (document) return document;
  // Out of memory before the parse (the parser, its source, the new
  // document) is a failed parse as well: null, the held forms unchanged.
  SAX::Parser* p = nullptr;
  SAX::InputSource* source = nullptr;
  DOM::Document* built = nullptr;
  try {
    p = getDocumentSAX();
    if (!p) return nullptr;
    source = getDocumentInputSource();
    built = DocumentImpl::newDocument();
  } catch (std::bad_alloc&) {
    return nullptr;
  }
  bool ok = false;
  try {
    SAXtoDOM builder(built);
    p->setDocumentHandler(&builder);
    p->setDTDHandler(&builder);
    // Our own parser, our own builder and no error handler: nobody reads the
    // positions of this parse.
    SAXexpatParser* own =
        (isExpatParser && weOwnParser) ? static_cast<SAXexpatParser*>(p) : nullptr;
    if (own && own->errorHandler) own = nullptr;
    if (own) own->trackPositions = false;
    try {
      SAX::SAXException* error = p->parse(source);
      if (error) {
        error->destroy();
      } else {
        ok = true;
      }
    } catch (SAX::SAXException* error) {
      error->destroy();
    } catch (DOM::DOMException* error) {
      error->destroy();
    } catch (EncodingException* error) {
      delete error;
    } catch (...) {
      // Whatever else the parser threw: the parse failed.
    }
    if (own) own->trackPositions = true;
    // No parser may keep pointing at the builder once it is gone.
    p->setDocumentHandler(nullptr);
    p->setDTDHandler(nullptr);
  } catch (...) {
    p->setDocumentHandler(nullptr);
    p->setDTDHandler(nullptr);
    ok = false;
  }
  if (!ok) {
    built->destroy();
    return nullptr;
  }
  // A SAX writer handed out earlier reads the SAX form, which goes now.
  if (xmlWriter && !isDOMWriter) releaseWriter();
  releaseSAX();
  releaseBytes();
  document = built;
  weOwnDocument = true;
  return built;
}

SAX::Parser* XmlDocumentImpl::getDocumentSAX() {
  if (parser) return parser;
  if (document) {
    parser = new DOMtoSAX(document);
    isExpatParser = false;
  } else if (bytes) {
    parser = new SAXexpatParser();
    isExpatParser = true;
  } else {
    return nullptr;
  }
  weOwnParser = true;
  return parser;
}

SAX::InputSource* XmlDocumentImpl::getDocumentInputSource() {
  if (inputSource) return inputSource;
  if (parser && !weOwnParser) return nullptr;  // the caller's parser came without one
  if (!document && !bytes) return nullptr;
  std::unique_ptr<InputSourceImpl> source(new InputSourceImpl());
  if (!document) {
    source->setByteStream(bytes, bytesLength);
    if (encoding && encoding[0]) source->setEncoding(parserEncoding(encoding));
  }
  inputSource = source.release();
  weOwnParser = true;
  return inputSource;
}

// ---------------------------------------------------------------------------
// Writing.

XmlWriter* XmlDocumentImpl::getXmlWriter(OutputStream* stream) {
  releaseWriter();
  if (document) {
    xmlWriter = new DOMWriter(document, stream);
    isDOMWriter = true;
    return xmlWriter;
  }
  SAX::Parser* p = getDocumentSAX();
  SAX::InputSource* source = getDocumentInputSource();
  if (p && !source) {
    // The SAX writer runs its parser only with a source; a parser that reads
    // from elsewhere gets an empty one.
    if (!placeholderSource) placeholderSource = new InputSourceImpl();
    source = placeholderSource;
  }
  xmlWriter = new SAXWriter(p, source, stream);
  isDOMWriter = false;
  return xmlWriter;
}

void XmlDocumentImpl::releaseXmlWriter() { releaseWriter(); }

int XmlDocumentImpl::writeDocument(OutputStream* stream, const unsigned short* wanted,
                                   int wantedEndian) {
  if (!stream || (!document && !parser && !bytes)) return 0;
  XmlWriter* w = getXmlWriter(stream);
  int result = 0;
  try {
    w->setEncoding(wanted);
    w->setEndian(wantedEndian);
    result = w->write();
  } catch (EncodingException* e) {
    // A character the encoding cannot carry where no reference may stand.
    delete e;
    result = 0;
  } catch (...) {
    releaseWriter();
    throw;
  }
  releaseWriter();
  return result;
}

// ---------------------------------------------------------------------------
// Factory functions. Nothing is thrown across them: a holder that cannot be
// made is a null result.

extern "C" {

XmlDocument* XmlDocument_newFromBytes(const unsigned char* bytes, int length,
                                      const unsigned short* encoding, int endian) {
  try {
    return new XmlDocumentImpl(bytes, length, encoding, endian);
  } catch (...) {
    return nullptr;
  }
}

XmlDocument* XmlDocument_newFromDOM(DOM::Document* document) {
  try {
    return new XmlDocumentImpl(document);
  } catch (...) {
    return nullptr;
  }
}

XmlDocument* XmlDocument_newFromSAX(SAX::Parser* parser, SAX::InputSource* inputSource) {
  try {
    return new XmlDocumentImpl(parser, inputSource);
  } catch (...) {
    return nullptr;
  }
}

// A holder of another kind is not ours to delete and is left alone.
void XmlDocument_destroy(XmlDocument* xmlDocument) {
  delete dynamic_cast<XmlDocumentImpl*>(xmlDocument);
}

}  // extern "C"
