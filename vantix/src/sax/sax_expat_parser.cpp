// SAXexpatParser: expat callbacks turned into SAX events.
//
// expat runs with its defaults: no external entity handler is installed, so
// no external DTD or entity is ever read; parameter entities are not parsed;
// the entity amplification protection stays on.
#include "vantix/sax_expat_parser.h"

#include <expat.h>

#include <climits>
#include <new>

namespace {

const unsigned short kUTF16[] = {'U', 'T', 'F', '-', '1', '6', 0};
const char kLocaleNotSupported[] = "SAXexpatParser::setLocale() not supported";
const char kReadError[] = "SAXexpatParser: an error occurred";
const int kMaxMessageUnits = 512;
// In-memory input up to kWholeBytes goes to expat in one final call: expat
// then never updates its line and column count (it does so at the end of
// every call but the final one, one more pass over the input that costs a
// fifth of a text-heavy parse). The price is expat's copy of the document in
// its own buffer. Larger input goes in slices of kSliceBytes, which keep that
// buffer small (a slice plus the unfinished token).
//
// expat scans a token that a call leaves unfinished again from its start at
// the next call, so one long token (an attribute value of many megabytes)
// fed in fixed slices would cost time quadratic in its length. While a call
// makes no progress (the position of expat's last event stays where it
// was), the next slice is twice as large; each rescan then costs at most
// what was added, and the whole token linear time. Progress brings the
// slice back to its first size.
const long long kWholeBytes = 64LL * 1024 * 1024;
const long long kSliceBytes = 64 * 1024;
// The largest slice; far above any token a document needs, below the int
// that expat's calls take.
const long long kMaxSliceBytes = 1LL << 30;

// The size of the next slice: doubled when the last call made no progress.
long long nextSlice(long long slice, long long first, bool progressed) {
  if (progressed) return first;
  return slice * 2 <= kMaxSliceBytes ? slice * 2 : kMaxSliceBytes;
}

int clampToInt(XML_Size v) { return v > static_cast<XML_Size>(INT_MAX) ? INT_MAX : static_cast<int>(v); }

// 8-bit message text widened unit by unit, cut at kMaxMessageUnits.
unsigned short* widen(const char* text, unsigned short* out) {
  int n = 0;
  if (text != nullptr) {
    for (; n < kMaxMessageUnits && text[n] != 0; ++n) out[n] = static_cast<unsigned char>(text[n]);
  }
  out[n] = 0;
  return out;
}

}  // namespace

SAXexpatParser::SAXexpatParser()
    : documentHandler(nullptr), errorHandler(nullptr), dtdHandler(nullptr), throwExceptions(0),
      stop(0), handlerException(nullptr), locator(new LocatorImpl()), expat(nullptr),
      attList(nullptr), aborted(false) {}

SAXexpatParser::~SAXexpatParser() {
  if (expat != nullptr) XML_ParserFree(expat);
  delete attList;
  locator->destroy();
}

void* SAXexpatParser::getParserImpl() { return this; }

SAX::SAXException* SAXexpatParser::setLocale(const unsigned short*) {
  unsigned short text[kMaxMessageUnits + 1];
  return new SAXExceptionImpl(widen(kLocaleNotSupported, text));
}

void SAXexpatParser::setEntityResolver(SAX::EntityResolver*) {}

void SAXexpatParser::setDTDHandler(SAX::DTDHandler* h) {
  dtdHandler = h;
  if (h != nullptr) h->enableExceptions(1);
}

void SAXexpatParser::setDocumentHandler(SAX::DocumentHandler* h) {
  documentHandler = h;
  if (h != nullptr) h->enableExceptions(1);
}

void SAXexpatParser::setErrorHandler(SAX::ErrorHandler* h) { errorHandler = h; }

int SAXexpatParser::enableExceptions(int flag) {
  throwExceptions = flag;
  return flag;
}

// ---------------------------------------------------------------------------
// Event delivery

void SAXexpatParser::updateLocator() {
  if (!trackPositions) return;
  locator->setLineNumber(clampToInt(XML_GetCurrentLineNumber(expat)));
  locator->setColumnNumber(clampToInt(XML_GetCurrentColumnNumber(expat)));
}

// Tells expat to stop, when it is inside a parse call.
static void stopExpat(XML_Parser expat) {
  XML_ParsingStatus status;
  XML_GetParsingStatus(expat, &status);
  if (status.parsing == XML_PARSING) XML_StopParser(expat, XML_FALSE);
}

void SAXexpatParser::handlerFailed(SAX::SAXException* e) {
  handlerException = e;
  stop = 1;
  stopExpat(expat);
}

// Called inside a catch-all in a callback: keeps what was thrown for the
// parse to deal with once expat has returned.
void SAXexpatParser::abortParse() {
  pending = std::current_exception();
  aborted = true;
  stopExpat(expat);
}

// Runs one handler event; an error object returned or thrown stops the
// parse. Anything else thrown passes on to the caller.
template <class Event>
void SAXexpatParser::deliver(Event event) {
  SAX::SAXException* e;
  try {
    e = event();
  } catch (SAXParseExceptionImpl* x) {
    e = static_cast<SAX::SAXParseException*>(x);
  } catch (SAX::SAXException* x) {
    e = x;
  }
  if (e != nullptr) handlerFailed(e);
}

// The callbacks. Each catches everything: nothing may unwind through expat.

void SAXexpatParser::onStartElement(void* self, const XML_Char* name, const XML_Char** atts) {
  SAXexpatParser* p = static_cast<SAXexpatParser*>(self);
  if (p->muted()) return stopExpat(p->expat);
  p->attList->setAtts(atts);
  p->updateLocator();
  try {
    p->deliver([&] { return p->documentHandler->startElement(name, p->attList); });
  } catch (...) {
    p->abortParse();
  }
}

void SAXexpatParser::onEndElement(void* self, const XML_Char* name) {
  SAXexpatParser* p = static_cast<SAXexpatParser*>(self);
  if (p->muted()) return stopExpat(p->expat);
  p->updateLocator();
  try {
    p->deliver([&] { return p->documentHandler->endElement(name); });
  } catch (...) {
    p->abortParse();
  }
}

void SAXexpatParser::onCharacters(void* self, const XML_Char* text, int length) {
  SAXexpatParser* p = static_cast<SAXexpatParser*>(self);
  if (p->muted()) return stopExpat(p->expat);
  p->updateLocator();
  try {
    p->deliver([&] { return p->documentHandler->characters(text, 0, length); });
  } catch (...) {
    p->abortParse();
  }
}

void SAXexpatParser::onProcessingInstruction(void* self, const XML_Char* target,
                                             const XML_Char* data) {
  SAXexpatParser* p = static_cast<SAXexpatParser*>(self);
  if (p->muted()) return stopExpat(p->expat);
  p->updateLocator();
  try {
    p->deliver([&] { return p->documentHandler->processingInstruction(target, data); });
  } catch (...) {
    p->abortParse();
  }
}

void SAXexpatParser::onComment(void* self, const XML_Char* text) {
  SAXexpatParser* p = static_cast<SAXexpatParser*>(self);
  if (p->muted()) return stopExpat(p->expat);
  p->updateLocator();
  try {
    p->deliver([&] { return p->documentHandler->comment(text); });
  } catch (...) {
    p->abortParse();
  }
}

void SAXexpatParser::onUnparsedEntityDecl(void* self, const XML_Char* name, const XML_Char*,
                                          const XML_Char* systemId, const XML_Char* publicId,
                                          const XML_Char* notationName) {
  SAXexpatParser* p = static_cast<SAXexpatParser*>(self);
  if (p->muted()) return stopExpat(p->expat);
  if (p->dtdHandler == nullptr) return;
  try {
    p->deliver([&] {
      return p->dtdHandler->unparsedEntityDecl(name, publicId, systemId, notationName);
    });
  } catch (...) {
    p->abortParse();
  }
}

void SAXexpatParser::onNotationDecl(void* self, const XML_Char* name, const XML_Char*,
                                    const XML_Char* systemId, const XML_Char* publicId) {
  SAXexpatParser* p = static_cast<SAXexpatParser*>(self);
  if (p->muted()) return stopExpat(p->expat);
  if (p->dtdHandler == nullptr) return;
  try {
    p->deliver([&] { return p->dtdHandler->notationDecl(name, publicId, systemId); });
  } catch (...) {
    p->abortParse();
  }
}

// ---------------------------------------------------------------------------
// Parsing

// A fresh expat parser for this parse (the previous one is reset and reused,
// which keeps its buffers), with our callbacks registered.
bool SAXexpatParser::prepareExpat() {
  if (expat != nullptr && !XML_ParserReset(expat, nullptr)) {
    XML_ParserFree(expat);
    expat = nullptr;
  }
  if (expat == nullptr) expat = XML_ParserCreate(nullptr);
  if (expat == nullptr) return false;
  XML_SetUserData(expat, this);
  XML_SetElementHandler(expat, onStartElement, onEndElement);
  XML_SetCharacterDataHandler(expat, onCharacters);
  XML_SetProcessingInstructionHandler(expat, onProcessingInstruction);
  XML_SetCommentHandler(expat, onComment);
  XML_SetUnparsedEntityDeclHandler(expat, onUnparsedEntityDecl);
  XML_SetNotationDeclHandler(expat, onNotationDecl);
  return true;
}

// Hands an in-memory document to expat as its final input.
bool SAXexpatParser::feed(const char* data, long long length) {
  if (length < 0) length = 0;
  if (length <= kWholeBytes) {
    return XML_Parse(expat, data, static_cast<int>(length), XML_TRUE) == XML_STATUS_OK;
  }
  long long slice = kSliceBytes;
  XML_Index mark = XML_GetCurrentByteIndex(expat);
  for (;;) {
    long long n = length > slice ? slice : length;
    bool last = n == length;
    if (XML_Parse(expat, data, static_cast<int>(n), last ? XML_TRUE : XML_FALSE) != XML_STATUS_OK)
      return false;
    if (last) return true;
    if (muted()) return false;
    data += n;
    length -= n;
    const XML_Index now = XML_GetCurrentByteIndex(expat);
    slice = nextSlice(slice, kSliceBytes, now != mark);
    mark = now;
  }
}

// Reads the source in chunks straight into expat's buffer, CHUNK_SIZE bytes
// a read, and hands expat a slice of one or more chunks at a time (more
// while a long token makes no progress, see nextSlice). The parse is always
// finished with a final call, also when the input ends on a chunk boundary
// or is empty, so a truncated or absent document is an error.
bool SAXexpatParser::feedChunks(SAX::InputSource* source) {
  bool finalSent = false;
  long long slice = CHUNK_SIZE;
  XML_Index mark = XML_GetCurrentByteIndex(expat);
  for (;;) {
    unsigned char* buffer =
        static_cast<unsigned char*>(XML_GetBuffer(expat, static_cast<int>(slice)));
    if (buffer == nullptr) return false;
    long long filled = 0;
    bool ended = false;
    while (filled < slice) {
      int n = source->readByteChunk(CHUNK_SIZE, buffer + filled);
      if (n < 0) n = 0;
      if (n > CHUNK_SIZE) n = CHUNK_SIZE;
      filled += n;
      if (n < CHUNK_SIZE) {
        ended = true;
        break;
      }
    }
    if (filled > 0) {
      if (XML_ParseBuffer(expat, static_cast<int>(filled), ended ? XML_TRUE : XML_FALSE) !=
          XML_STATUS_OK) {
        return false;
      }
      finalSent = ended;
    }
    if (ended || muted()) break;
    const XML_Index now = XML_GetCurrentByteIndex(expat);
    slice = nextSlice(slice, CHUNK_SIZE, now != mark);
    mark = now;
  }
  if (muted()) return false;
  if (!finalSent) return XML_ParseBuffer(expat, 0, XML_TRUE) == XML_STATUS_OK;
  return true;
}

SAX::SAXParseException* SAXexpatParser::newParseError(const char* message) {
  unsigned short text[kMaxMessageUnits + 1];
  return new SAXParseExceptionImpl(widen(message, text));
}

SAX::SAXParseException* SAXexpatParser::expatError() {
  const XML_LChar* message = XML_ErrorString(XML_GetErrorCode(expat));
  return newParseError(message != nullptr ? message : kReadError);
}

// Ends the parse with an error object: a parse error gets a copy of the
// locator and goes to the error handler first; a handler's own error is
// passed on as it is. Thrown while exceptions are on, else returned.
SAX::SAXException* SAXexpatParser::finish(SAX::SAXException* error) {
  if (error == handlerException) {
    handlerException = nullptr;
    if (throwExceptions) throw error;
    return error;
  }
  SAX::SAXParseException* pe = static_cast<SAX::SAXParseException*>(error);
  try {
    pe->setLocator(new LocatorImpl(*locator));
    if (errorHandler != nullptr) errorHandler->fatalError(pe);
  } catch (...) {
    pe->destroy();
    throw;
  }
  if (throwExceptions) throw pe;
  return pe;
}

SAX::SAXException* SAXexpatParser::parse(SAX::InputSource* source) {
  stop = 0;
  handlerException = nullptr;
  aborted = false;
  pending = nullptr;
  if (documentHandler == nullptr) return nullptr;
  // No position from an earlier document survives into this one.
  locator->setLineNumber(0);
  locator->setColumnNumber(0);

  if (attList == nullptr) attList = new AttributeListExpat();
  if (!prepareExpat()) return finish(newParseError(XML_ErrorString(XML_ERROR_NO_MEMORY)));

  documentHandler->setDocumentLocator(locator);
  deliver([&] { return documentHandler->startDocument(); });

  bool ok = true;
  int length = 0;
  const unsigned short* chars = source != nullptr ? source->getCharacterStream(&length) : nullptr;
  const unsigned char* bytes =
      (source != nullptr && chars == nullptr) ? source->getByteStream(&length) : nullptr;
  if (chars != nullptr) {
    XML_SetEncoding(expat, kUTF16);
    ok = feed(reinterpret_cast<const char*>(chars), 2LL * (length < 0 ? 0 : length));
  } else if (bytes != nullptr) {
    const unsigned short* encoding = source->getEncoding();
    if (encoding != nullptr && encoding[0] != 0) XML_SetEncoding(expat, encoding);
    ok = feed(reinterpret_cast<const char*>(bytes), length);
  } else if (source == nullptr) {
    ok = feed(nullptr, 0);
  } else {
    bool failed = false;
    try {
      ok = feedChunks(source);
    } catch (...) {
      failed = true;
    }
    // Whatever a callback threw counts as thrown while reading chunks.
    if (aborted) failed = true;
    if (failed) {
      pending = nullptr;
      if (!stop) deliver([&] { return documentHandler->endDocument(); });
      if (handlerException != nullptr) return finish(handlerException);
      return finish(newParseError(kReadError));
    }
  }

  if (aborted) {
    // Something other than an error object was thrown by a handler: it goes
    // on to the caller, now that expat's frames are gone.
    std::exception_ptr thrown = pending;
    pending = nullptr;
    std::rethrow_exception(thrown);
  }
  if (!stop) deliver([&] { return documentHandler->endDocument(); });
  if (handlerException != nullptr) return finish(handlerException);
  if (ok) return nullptr;
  return finish(expatError());
}
