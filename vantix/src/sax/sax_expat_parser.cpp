// SAXexpatParser: expat callbacks turned into SAX events.
//
// expat runs with its defaults: no external entity handler is installed, so
// no external DTD or entity is ever read; parameter entities are not parsed;
// the entity amplification protection stays on.
#include "vantix/sax_expat_parser.h"

#include <expat.h>

#include <climits>
#include <cstring>
#include <new>
#include <vector>

namespace {

const unsigned short kUTF16[] = {'U', 'T', 'F', '-', '1', '6', 0};
const char kLocaleNotSupported[] = "SAXexpatParser::setLocale() not supported";
const char kReadError[] = "SAXexpatParser: an error occurred";
const int kMaxMessageUnits = 512;
// In-memory input up to kWholeBytes goes to expat in one final call: expat
// then never updates its line and column count (it does so at the end of
// every call but the final one, one more pass over the input that costs a
// fifth of a text-heavy parse). The price is expat's copy of the document in
// its own buffer (see headOf for documents a little longer than a power of
// two, when positions are not followed). Larger input goes in slices of
// kSliceBytes, which keep that buffer small (a slice plus the unfinished
// token).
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

// expat copies a document given in one call into a buffer of the next power
// of two (times 1 KB) at or above its length: twice the length for a
// document a little longer than a power of two. Such a document is given
// in two calls instead, into a buffer of the power of two below it: a head
// of the bytes beyond that buffer and the context expat keeps across calls
// (1 KB) with room to spare for the token cut at the head's end (8 KB),
// then the rest. The price is expat's pass over the head to count its lines
// (at the end of every call but the final one), so it is taken only for a
// head of at most an eighth of the document, for documents from 128 KB.
const long long kHeadSpare = 1024 + 8192;

long long headBuffer(long long length) {
  long long size = 1024;
  while (2 * size < length) size *= 2;
  return size;
}

long long headOf(long long length) {
  if (length < 128 * 1024) return 0;
  const long long head = length - headBuffer(length) + kHeadSpare;
  return head <= length / 8 ? head : 0;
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

// The parser's own locator. It stands for the position of the last event
// with a position (element start and end, character data, processing
// instruction, comment), as expat reports it for that event.
//
// Finding a position costs a pass over the input up to it, so a parse of an
// in-memory document within one expat call does no position work at all
// unless the locator is read: read inside an event, it asks expat for that
// event's position; read at any other time (between the last event and the
// end of the parse, by the error handler, for the locator copied into a
// parse error, or after the parse), it counts the events of the same input
// again in a second expat parser up to the last one and takes the position
// there. The input for that is expat's own copy of the document (it copies
// every call's input into its buffer), which stays until the next parse.
// Input that reaches expat in several calls (chunks from a stream, very
// large documents) leaves only its last part in that buffer: there the
// position is taken at every event instead, as it always was.
class ExpatLocator final : public LocatorImpl {
 public:
  enum Mode {
    kOff,    // positions are not followed (the fields keep what they hold)
    kEager,  // the fields are set at every event
    kLazy,   // the fields are set when read
  };

  int getLineNumber() override {
    settle();
    return lineNumber;
  }
  int getColumnNumber() override {
    settle();
    return columnNumber;
  }

  // A new parse: no event yet, position 0, 0, positions not followed.
  void begin(XML_Parser parser) {
    expat = parser;
    mode = kOff;
    events = settledAt = 0;
    live = false;
    inputLength = 0;
    encodingName.clear();
    lineNumber = 0;
    columnNumber = 0;
  }
  // How this parse follows positions. For kLazy, the input reaches expat in
  // one call of inputBytes bytes, in the given encoding (null or empty:
  // expat's own choice).
  void follow(Mode how, const unsigned short* encoding, long long inputBytes) {
    mode = how;
    inputLength = inputBytes;
    if (encoding != nullptr) {
      for (; *encoding != 0; ++encoding) encodingName.push_back(*encoding);
    }
    if (!encodingName.empty()) encodingName.push_back(0);
  }
  // An event with a position starts (its handler is about to run).
  void enter() {
    ++events;
    if (mode == kEager) take();
    live = true;
  }
  void leave() { live = false; }
  // Brings the fields to the position of the last event.
  void settle() {
    if (mode != kLazy || settledAt == events) return;
    if (live) {
      take();
    } else {
      replay();
    }
  }

  // Whether expat keeps a copy of every call's input (so that a document
  // given in one call can be read again from its buffer).
  static bool expatKeepsInput() {
    static const bool keeps = [] {
      for (const XML_Feature* f = XML_GetFeatureList(); f != nullptr && f->feature != XML_FEATURE_END;
           ++f) {
        if (f->feature == XML_FEATURE_CONTEXT_BYTES) return f->value > 0;
      }
      return false;
    }();
    return keeps;
  }

 private:
  // The position expat reports for the event it is in.
  void take() {
    lineNumber = clampToInt(XML_GetCurrentLineNumber(expat));
    columnNumber = clampToInt(XML_GetCurrentColumnNumber(expat));
    settledAt = events;
  }

  // Counts the events of the input again up to the last one and takes its
  // position. Only what that needs is registered; the handlers that could
  // change how expat splits the input into events are the same set as the
  // parse's own.
  struct Recount {
    XML_Parser parser;
    unsigned long target;
    unsigned long seen;
    int line;
    int column;
    bool found;
  };
  static void hit(void* data) {
    Recount* r = static_cast<Recount*>(data);
    if (r->found || ++r->seen != r->target) return;
    r->line = clampToInt(XML_GetCurrentLineNumber(r->parser));
    r->column = clampToInt(XML_GetCurrentColumnNumber(r->parser));
    r->found = true;
    XML_StopParser(r->parser, XML_FALSE);
  }
  static void XMLCALL onStart(void* d, const XML_Char*, const XML_Char**) { hit(d); }
  static void XMLCALL onEnd(void* d, const XML_Char*) { hit(d); }
  static void XMLCALL onChars(void* d, const XML_Char*, int) { hit(d); }
  static void XMLCALL onPI(void* d, const XML_Char*, const XML_Char*) { hit(d); }
  static void XMLCALL onComment(void* d, const XML_Char*) { hit(d); }
  static void XMLCALL onEntity(void*, const XML_Char*, const XML_Char*, const XML_Char*,
                               const XML_Char*, const XML_Char*) {}
  static void XMLCALL onNotation(void*, const XML_Char*, const XML_Char*, const XML_Char*,
                                 const XML_Char*) {}

  void replay() {
    int offset = 0;
    int size = 0;
    const char* input = expat != nullptr ? XML_GetInputContext(expat, &offset, &size) : nullptr;
    // Only expat's copy of the whole input will do.
    if (input == nullptr || size != inputLength) return;
    XML_Parser again = XML_ParserCreate(nullptr);
    if (again == nullptr) return;  // out of memory: the fields stay as they are
    Recount r{again, events, 0, 0, 0, false};
    XML_SetUserData(again, &r);
    XML_SetElementHandler(again, onStart, onEnd);
    XML_SetCharacterDataHandler(again, onChars);
    XML_SetProcessingInstructionHandler(again, onPI);
    XML_SetCommentHandler(again, onComment);
    XML_SetUnparsedEntityDeclHandler(again, onEntity);
    XML_SetNotationDeclHandler(again, onNotation);
    if (!encodingName.empty()) XML_SetEncoding(again, encodingName.data());
    XML_Parse(again, input, size, XML_TRUE);
    XML_ParserFree(again);
    if (!r.found) return;
    lineNumber = r.line;
    columnNumber = r.column;
    settledAt = events;
  }

  XML_Parser expat = nullptr;     // the parse's expat parser (not owned)
  Mode mode = kOff;
  unsigned long events = 0;       // events with a position so far in this parse
  unsigned long settledAt = 0;    // the event the fields stand for
  bool live = false;              // inside the handler of the last event
  long long inputLength = 0;      // kLazy: bytes of the one call
  std::vector<unsigned short> encodingName;  // kLazy: the encoding given to expat, terminated
};

ExpatLocator* positionsOf(LocatorImpl* locator) { return static_cast<ExpatLocator*>(locator); }

// Marks the handler of an event with a position as running.
class InEvent {
 public:
  explicit InEvent(LocatorImpl* locator) : l(positionsOf(locator)) { l->enter(); }
  ~InEvent() { l->leave(); }
  InEvent(const InEvent&) = delete;
  InEvent& operator=(const InEvent&) = delete;

 private:
  ExpatLocator* l;
};

}  // namespace

SAXexpatParser::SAXexpatParser()
    : documentHandler(nullptr), errorHandler(nullptr), dtdHandler(nullptr), throwExceptions(0),
      stop(0), handlerException(nullptr), locator(new ExpatLocator()), expat(nullptr),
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
  InEvent positioned(p->locator);
  try {
    p->deliver([&] { return p->documentHandler->startElement(name, p->attList); });
  } catch (...) {
    p->abortParse();
  }
}

void SAXexpatParser::onEndElement(void* self, const XML_Char* name) {
  SAXexpatParser* p = static_cast<SAXexpatParser*>(self);
  if (p->muted()) return stopExpat(p->expat);
  InEvent positioned(p->locator);
  try {
    p->deliver([&] { return p->documentHandler->endElement(name); });
  } catch (...) {
    p->abortParse();
  }
}

void SAXexpatParser::onCharacters(void* self, const XML_Char* text, int length) {
  SAXexpatParser* p = static_cast<SAXexpatParser*>(self);
  if (p->muted()) return stopExpat(p->expat);
  InEvent positioned(p->locator);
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
  InEvent positioned(p->locator);
  try {
    p->deliver([&] { return p->documentHandler->processingInstruction(target, data); });
  } catch (...) {
    p->abortParse();
  }
}

void SAXexpatParser::onComment(void* self, const XML_Char* text) {
  SAXexpatParser* p = static_cast<SAXexpatParser*>(self);
  if (p->muted()) return stopExpat(p->expat);
  InEvent positioned(p->locator);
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
    const long long head = trackPositions ? 0 : headOf(length);
    if (head == 0) return XML_Parse(expat, data, static_cast<int>(length), XML_TRUE) == XML_STATUS_OK;
    // Into a buffer of the power of two below the length: the head first,
    // then the rest, which fits after the context expat keeps.
    const long long rest = length - head;
    char* buffer = static_cast<char*>(XML_GetBuffer(expat, static_cast<int>(headBuffer(length))));
    if (buffer == nullptr) return false;
    memcpy(buffer, data, static_cast<size_t>(head));
    if (XML_ParseBuffer(expat, static_cast<int>(head), XML_FALSE) != XML_STATUS_OK) return false;
    if (muted()) return false;
    buffer = static_cast<char*>(XML_GetBuffer(expat, static_cast<int>(rest)));
    if (buffer == nullptr) return false;
    memcpy(buffer, data + head, static_cast<size_t>(rest));
    return XML_ParseBuffer(expat, static_cast<int>(rest), XML_TRUE) == XML_STATUS_OK;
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
    positionsOf(locator)->settle();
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
  ExpatLocator* positions = positionsOf(locator);
  positions->begin(nullptr);

  if (attList == nullptr) attList = new AttributeListExpat();
  if (!prepareExpat()) return finish(newParseError(XML_ErrorString(XML_ERROR_NO_MEMORY)));
  positions->begin(expat);

  documentHandler->setDocumentLocator(locator);
  deliver([&] { return documentHandler->startDocument(); });

  bool ok = true;
  int length = 0;
  const unsigned short* chars = source != nullptr ? source->getCharacterStream(&length) : nullptr;
  const unsigned char* bytes =
      (source != nullptr && chars == nullptr) ? source->getByteStream(&length) : nullptr;
  // An in-memory document that goes to expat in one call: positions when
  // they are read. Anything else: at every event.
  auto follow = [&](const unsigned short* encoding, long long inputBytes) {
    if (!trackPositions) return;
    if (inputBytes <= kWholeBytes && ExpatLocator::expatKeepsInput()) {
      positions->follow(ExpatLocator::kLazy, encoding, inputBytes);
    } else {
      positions->follow(ExpatLocator::kEager, nullptr, 0);
    }
  };
  if (chars != nullptr) {
    XML_SetEncoding(expat, kUTF16);
    const long long inputBytes = 2LL * (length < 0 ? 0 : length);
    follow(kUTF16, inputBytes);
    ok = feed(reinterpret_cast<const char*>(chars), inputBytes);
  } else if (bytes != nullptr) {
    const unsigned short* encoding = source->getEncoding();
    if (encoding != nullptr && encoding[0] != 0) XML_SetEncoding(expat, encoding);
    follow(encoding, length < 0 ? 0 : length);
    ok = feed(reinterpret_cast<const char*>(bytes), length);
  } else if (source == nullptr) {
    ok = feed(nullptr, 0);
  } else {
    if (trackPositions) positions->follow(ExpatLocator::kEager, nullptr, 0);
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
