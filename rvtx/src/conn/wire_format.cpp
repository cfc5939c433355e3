// The message format of the engine connection: the command table, the count
// and unit forms, the message decoder and the message encoder.
#include "rvtx/wire_format.h"

#include <limits.h>
#include <string.h>

#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/plat_ucsfunc.h"
#include "rvtx/stream_errors.h"
#include "rvtx/stream_interface.h"
#include "vantix/error_code.h"
#include "vantix/sax_impl.h"
#include "vantix/stream.h"

// ---------------------------------------------------------------------------
// Commands
// ---------------------------------------------------------------------------

const CommandDesc commandTable[] = {
    {CONNECTION_HANDSHAKE, "handshake"},
    {CONNECTION_DRIVER_START, "driver start"},
    {CONNECTION_DRIVER_STOP, "driver stop"},
    {CONNECTION_DRIVER_GET_SCHEMA, "driver get schema"},
    {CONNECTION_SUBSCRIBER_EXECUTE, "subscriber execute"},
    {CONNECTION_SUBSCRIBER_QUERY, "subscriber query back"},
    {CONNECTION_SUBSCRIBER_REPLY, "subscriber reply"},
    {CONNECTION_PUBLISHER_EXECUTE, "publisher execute"},
    {CONNECTION_PUBLISHER_QUERY, "publisher query back"},
    {CONNECTION_PUBLISHER_REPLY, "publisher reply"},
    {CONNECTION_LOCAL_STOP, "local stop"},
    {0, nullptr},
};

const char* findCommandDesc(int command) {
  for (const CommandDesc* row = commandTable; row->desc; ++row) {
    if (row->command == command) return row->desc;
  }
  return "unknown or invalid";
}

// ---------------------------------------------------------------------------
// Primitive forms
// ---------------------------------------------------------------------------

int WireFormat::encodeCount(uint32_t v, unsigned char out[kMaxCountBytes]) {
  if (v <= 0x7F) {
    out[0] = static_cast<unsigned char>(v);
    return 1;
  }
  if (v <= 0x7FF) {
    out[0] = static_cast<unsigned char>(0xC0 | (v >> 6));
    out[1] = static_cast<unsigned char>(0x80 | (v & 0x3F));
    return 2;
  }
  if (v <= 0xFFFF) {
    out[0] = static_cast<unsigned char>(0xE0 | (v >> 12));
    out[1] = static_cast<unsigned char>(0x80 | ((v >> 6) & 0x3F));
    out[2] = static_cast<unsigned char>(0x80 | (v & 0x3F));
    return 3;
  }
  if (v <= 0x1FFFF) {
    out[0] = 0xF0;
    out[1] = static_cast<unsigned char>(0x80 | ((v >> 12) & 0x3F));
    out[2] = static_cast<unsigned char>(0x80 | ((v >> 6) & 0x3F));
    out[3] = static_cast<unsigned char>(0x80 | (v & 0x3F));
    return 4;
  }
  if (v <= 0x3FFFF) {
    out[0] = 0xF8;
    out[1] = static_cast<unsigned char>(0x80 | ((v >> 18) & 0x3F));
    out[2] = static_cast<unsigned char>(0x80 | ((v >> 12) & 0x3F));
    out[3] = static_cast<unsigned char>(0x80 | ((v >> 6) & 0x3F));
    out[4] = static_cast<unsigned char>(0x80 | (v & 0x3F));
    return 5;
  }
  out[0] = static_cast<unsigned char>(0xFC | ((v >> 30) & 1));
  out[1] = static_cast<unsigned char>(0x80 | ((v >> 24) & 0x3F));
  out[2] = static_cast<unsigned char>(0x80 | ((v >> 18) & 0x3F));
  out[3] = static_cast<unsigned char>(0x80 | ((v >> 12) & 0x3F));
  out[4] = static_cast<unsigned char>(0x80 | ((v >> 6) & 0x3F));
  out[5] = static_cast<unsigned char>(0x80 | (v & 0x3F));
  return 6;
}

int WireFormat::encodeUnit(unsigned short u, unsigned char out[kMaxUnitBytes]) {
  if (u <= 0x7F) {
    out[0] = static_cast<unsigned char>(u);
    return 1;
  }
  if (u <= 0x7FF) {
    out[0] = static_cast<unsigned char>(0xC0 | (u >> 6));
    out[1] = static_cast<unsigned char>(0x80 | (u & 0x3F));
    return 2;
  }
  out[0] = static_cast<unsigned char>(0xE0 | (u >> 12));
  out[1] = static_cast<unsigned char>(0x80 | ((u >> 6) & 0x3F));
  out[2] = static_cast<unsigned char>(0x80 | (u & 0x3F));
  return 3;
}

int WireFormat::countFormLength(unsigned char lead) {
  if (lead < 0x80) return 1;
  if ((lead & 0xE0) == 0xC0) return 2;
  if ((lead & 0xF0) == 0xE0) return 3;
  if ((lead & 0xF8) == 0xF0) return 4;
  if ((lead & 0xFC) == 0xF8) return 5;
  return 6;
}

int WireFormat::unitFormLength(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead < 0xF0) return (lead & 0xE0) == 0xE0 ? 3 : 2;
  if ((lead & 0xFC) == 0xFC) return 6;
  if ((lead & 0xF8) == 0xF8) return 5;
  return 4;
}

namespace {

// The low six bits of each continuation byte, appended to value.
uint32_t continuations(uint32_t value, const unsigned char* bytes, int count) {
  for (int i = 0; i < count; ++i) value = (value << 6) | (bytes[i] & 0x3Fu);
  return value;
}

// Value bits of a lead byte of a form of the given length.
uint32_t leadBits(unsigned char lead, int length) {
  switch (length) {
    case 1: return lead;
    case 2: return lead & 0x1Fu;
    case 3: return lead & 0x0Fu;
    case 4: return lead & 0x07u;
    case 5: return lead & 0x03u;
    default: return lead & 0x01u;
  }
}

}  // namespace

uint32_t WireFormat::decodeCount(const unsigned char* bytes, int length) {
  return continuations(leadBits(bytes[0], length), bytes + 1, length - 1);
}

int WireFormat::decodeUnit(const unsigned char* bytes, int length, unsigned short out[2]) {
  uint32_t v = continuations(leadBits(bytes[0], length), bytes + 1, length - 1);
  if (length <= 3) {
    out[0] = static_cast<unsigned short>(v);
    return 1;
  }
  // Four- to six-byte forms always stand for a character beyond the 16-bit
  // range and become a surrogate pair (the arithmetic wraps for smaller
  // values, as unsigned arithmetic does).
  uint32_t w = v - 0x10000u;
  out[0] = static_cast<unsigned short>(0xD800u | ((w >> 10) & 0x3FFu));
  out[1] = static_cast<unsigned short>(0xDC00u | (w & 0x3FFu));
  return 2;
}

// ---------------------------------------------------------------------------
// WireUnits
// ---------------------------------------------------------------------------

WireUnits::~WireUnits() {
  wipe();
  delete[] units;
}

void WireUnits::wipe() {
  if (written > 0) memset(units, 0, written * sizeof(unsigned short));
  written = 0;
  used = 0;
}

void WireUnits::grow(size_t n) {
  size_t wanted = used + n;
  if (wanted < n) throw std::bad_alloc();
  size_t next = capacity < 64 ? 64 : capacity;
  while (next < wanted) {
    if (next > SIZE_MAX / 4) throw std::bad_alloc();
    next *= 2;
  }
  if (next > SIZE_MAX / sizeof(unsigned short)) throw std::bad_alloc();
  unsigned short* fresh = new unsigned short[next];
  if (used > 0) memcpy(fresh, units, used * sizeof(unsigned short));
  if (written > 0) memset(units, 0, written * sizeof(unsigned short));
  delete[] units;
  units = fresh;
  capacity = next;
  if (written > used) written = used;
}

// ---------------------------------------------------------------------------
// ReceiveDocumentHandler
// ---------------------------------------------------------------------------

namespace {

[[noreturn]] void malformed(const char* text) { throw runtime_error_code(text); }

const char kEndedEarly[] = "Message ended before its end of document";

}  // namespace

namespace {

// The attributes of one start element: names and values decoded one after
// another into one buffer, each terminated, and looked up through their
// offsets once all are read (the buffer may move while it grows). Every
// attribute has the type "CDATA". What it held is wiped when it is cleared.
class WireAttributes : public SAX::AttributeList {
 public:
  WireAttributes() = default;
  virtual ~WireAttributes() { clear(); }
  WireAttributes(const WireAttributes&) = delete;
  WireAttributes& operator=(const WireAttributes&) = delete;

  WireUnits& buffer() { return text; }
  // Marks where the next name or value starts.
  void mark() { offsets.push_back(text.size()); }
  // Makes the pointers once every name and value is in the buffer.
  void seal() {
    rows.clear();
    for (size_t offset : offsets) rows.push_back(text.data() + offset);
  }
  void clear() {
    text.wipe();
    offsets.clear();
    rows.clear();
  }

  void* getAttributeListImpl() override { return this; }
  int getLength() override { return static_cast<int>(rows.size() / 2); }
  const unsigned short* getName(int i) override { return field(i, 0); }
  const unsigned short* getType(int i) override { return field(i, 0) ? kCDATA : nullptr; }
  const unsigned short* getValue(int i) override { return field(i, 1); }
  const unsigned short* getType(const unsigned short* name) override {
    return getType(find(name));
  }
  const unsigned short* getValue(const unsigned short* name) override {
    return getValue(find(name));
  }

 private:
  static const unsigned short kCDATA[6];

  const unsigned short* field(int i, int which) const {
    if (i < 0 || static_cast<size_t>(i) >= rows.size() / 2) return nullptr;
    return rows[2 * static_cast<size_t>(i) + static_cast<size_t>(which)];
  }
  int find(const unsigned short* name) const {
    if (!name) return -1;
    for (size_t i = 0; i < rows.size() / 2; ++i) {
      const unsigned short* a = rows[2 * i];
      const unsigned short* b = name;
      while (*a && *a == *b) ++a, ++b;
      if (*a == *b) return static_cast<int>(i);
    }
    return -1;
  }

  WireUnits text;
  std::vector<size_t> offsets;
  std::vector<const unsigned short*> rows;
};

const unsigned short WireAttributes::kCDATA[6] = {'C', 'D', 'A', 'T', 'A', 0};

}  // namespace

ReceiveDocumentHandler::ReceiveDocumentHandler(StreamInterface* stream)
    : stream(stream),
      command(0),
      handler(nullptr),
      buffer(nullptr),
      current(nullptr),
      end(nullptr),
      dataSize(0),
      bufferSize(0),
      streamEnded(false) {}

ReceiveDocumentHandler::~ReceiveDocumentHandler() {
  // A decode that failed half-way did not get to wipe what it read.
  wipeBuffers();
  delete[] buffer;
}

// Texts may hold passwords: the reused buffers are wiped before they go.
void ReceiveDocumentHandler::wipeBuffers() {
  text1.wipe();
  text2.wipe();
  if (buffer) memset(buffer, 0, kBufferSize + kReadPad);
}

void* ReceiveDocumentHandler::getParserImpl() { return this; }
SAX::SAXException* ReceiveDocumentHandler::setLocale(const unsigned short*) { return nullptr; }
void ReceiveDocumentHandler::setEntityResolver(SAX::EntityResolver*) {}
void ReceiveDocumentHandler::setDTDHandler(SAX::DTDHandler*) {}
void ReceiveDocumentHandler::setErrorHandler(SAX::ErrorHandler*) {}
void ReceiveDocumentHandler::setDocumentHandler(SAX::DocumentHandler* h) { handler = h; }
int ReceiveDocumentHandler::enableExceptions(int) { return 1; }
void ReceiveDocumentHandler::setDataSize(uint32_t size) { dataSize = size; }

// Refills the buffer with the next min(bufferSize, dataSize) bytes of the
// message; a stream that ends first leaves what arrived.
void ReceiveDocumentHandler::fill() {
  uint32_t want = dataSize < bufferSize ? dataSize : bufferSize;
  uint32_t got = 0;
  while (got < want) {
    int count = 0;
    int rc = stream->read(buffer + got, static_cast<int>(want - got), count);
    StreamInterface_checkError(rc, stream);
    if (count <= 0) break;
    if (static_cast<uint32_t>(count) > want - got) count = static_cast<int>(want - got);
    got += static_cast<uint32_t>(count);
  }
  dataSize -= got;
  current = buffer;
  end = buffer + got;
  if (got < want) {
    // The peer closed inside the message: the rest will never come.
    dataSize = 0;
    streamEnded = true;
  }
}

unsigned char ReceiveDocumentHandler::nextByte() {
  if (current == end) {
    if (dataSize == 0) malformed(kEndedEarly);
    fill();
    if (current == end) malformed(kEndedEarly);
  }
  return *current++;
}

uint32_t ReceiveDocumentHandler::readLongCount() {
  unsigned char form[6];
  form[0] = nextByte();
  int length = WireFormat::countFormLength(form[0]);
  for (int i = 1; i < length; ++i) form[i] = nextByte();
  return WireFormat::decodeCount(form, length);
}

void ReceiveDocumentHandler::readString(WireUnits& out, bool terminate) {
  out.clear();
  appendString(out, terminate);
}

namespace {

// Widens the leading plain ASCII bytes of src[0, run) into dst and returns
// how many there were. Reads and writes whole blocks of sixteen: src must be
// readable and dst writable sixteen past run (what lies past the plain
// bytes is written but not kept).
inline size_t widenPlain(const unsigned char* src, size_t run, unsigned short* dst) {
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  size_t k = 0;
  while (k < run) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + k));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + k), _mm_unpacklo_epi8(bytes, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + k + 8), _mm_unpackhi_epi8(bytes, zero));
    const unsigned high = static_cast<unsigned>(_mm_movemask_epi8(bytes));
    if (high) {
      k += static_cast<size_t>(__builtin_ctz(high));
      break;
    }
    k += 16;
  }
  return k < run ? k : run;
#else
  size_t k = 0;
  while (k < run && src[k] < 0x80) {
    dst[k] = src[k];
    ++k;
  }
  return k;
#endif
}

}  // namespace

void ReceiveDocumentHandler::appendString(WireUnits& out, bool terminate) {
  uint32_t count = readCount();
  // Every unit form takes at least one byte: a count that cannot fit in what
  // is left of the message is refused before anything is read or reserved.
  if (count > remaining()) refuse("String length exceeds the message");
  const size_t start = out.size();
  uint32_t i = 0;
  if (count <= static_cast<size_t>(end - current)) {
    // The whole string is in the buffer (the usual case): when it is plain
    // ASCII it is widened in one go, terminator included; otherwise its
    // plain head is kept and the rest goes the general way.
    unsigned short* dst = out.room(count + kReadPad + 1);
    const size_t plain = widenPlain(current, count, dst);
    current += plain;
    if (plain == count) {
      dst[count] = 0;
      out.commit(terminate ? count + 1 : count);
      return;
    }
    out.commit(plain);
    i = static_cast<uint32_t>(plain);
  }
  while (i < count) {
    // Plain ASCII forms already in the buffer are one byte per unit: widened
    // as a run. The room asked for is bounded by the buffer, so a count the
    // bytes never back reserves nothing ahead.
    size_t run = static_cast<size_t>(end - current);
    if (run > count - i) run = count - i;
    if (run > 0) {
      unsigned short* dst = out.room(run + kReadPad + 1);
      const size_t plain = widenPlain(current, run, dst);
      if (plain > 0) {
        if (out.size() - start + plain >= static_cast<size_t>(INT_MAX)) malformed("String too long");
        out.commit(plain);
        current += plain;
        i += static_cast<uint32_t>(plain);
        continue;
      }
    }
    appendForm(out, start);
    ++i;
  }
  if (terminate) out.push_back(0);
}

// One form of any length, possibly across a refill.
void ReceiveDocumentHandler::appendForm(WireUnits& out, size_t start) {
  unsigned char form[6];
  form[0] = nextByte();
  int length = WireFormat::unitFormLength(form[0]);
  if (end - current >= length - 1) {
    memcpy(form + 1, current, static_cast<size_t>(length - 1));
    current += length - 1;
  } else {
    for (int k = 1; k < length; ++k) form[k] = nextByte();
  }
  unsigned short units[2];
  int n = WireFormat::decodeUnit(form, length, units);
  if (out.size() - start + static_cast<size_t>(n) >= static_cast<size_t>(INT_MAX)) {
    malformed("String too long");
  }
  out.push_back(units[0]);
  if (n == 2) out.push_back(units[1]);
}

// Reads and discards what is left of the message after its END_DOCUMENT.
void ReceiveDocumentHandler::drain() {
  current = end;
  while (dataSize > 0) fill();
  current = end;
}

// A count that cannot fit: when the stream ended early, that is the cause.
void ReceiveDocumentHandler::refuse(const char* text) {
  malformed(streamEnded ? kEndedEarly : text);
}

void ReceiveDocumentHandler::check(SAX::SAXException* result) {
  if (!result) return;
  tustring message(result->getMessage());
  result->destroy();
  if (message.empty()) throw runtime_error_code("Document could not be built from the message");
  throw runtime_error_code(message.c_str());
}

SAX::SAXException* ReceiveDocumentHandler::parse(SAX::InputSource*) {
  if (dataSize == 0) throw runtime_error_code("ReceiveDocumentHandler::parse() - dataSize not set");
  if (!stream) throw runtime_error_code("ReceiveDocumentHandler::parse() - no stream");
  bufferSize = dataSize < kBufferSize ? dataSize : kBufferSize;
  streamEnded = false;
  // The pad past the buffer is zero and read only by the block widening.
  if (!buffer) buffer = new unsigned char[kBufferSize + kReadPad]();
  current = end = buffer;
  fill();

  command = nextByte();
  int depth = 0;
  WireAttributes attributes;
  try {
    for (bool done = false; !done;) {
      unsigned char indicator = nextByte();
      switch (indicator) {
        case START_DOCUMENT:
          if (handler) check(handler->startDocument());
          break;
        case END_DOCUMENT:
          if (handler) check(handler->endDocument());
          done = true;
          break;
        case START_ELEMENT: {
          if (++depth > kMaxDepth) malformed("Document nested too deeply");
          readString(text1, true);
          uint32_t count = readCount();
          // An attribute takes at least two bytes (two empty strings).
          if (count > remaining() / 2) refuse("Attribute count exceeds the message");
          if (count >= static_cast<uint32_t>(INT_MAX)) malformed("Too many attributes");
          attributes.clear();
          for (uint32_t i = 0; i < count; ++i) {
            attributes.mark();
            appendString(attributes.buffer(), true);
            attributes.mark();
            appendString(attributes.buffer(), true);
          }
          attributes.seal();
          if (handler) check(handler->startElement(text1.data(), &attributes));
          attributes.clear();
          break;
        }
        case END_ELEMENT:
          if (depth > 0) --depth;
          readString(text1, true);
          if (handler) check(handler->endElement(text1.data()));
          break;
        case CHARACTERS: {
          readString(text1, false);
          int length = static_cast<int>(text1.size());
          if (handler) check(handler->characters(text1.data(), 0, length));
          break;
        }
        case PROCESSING_INSTRUCTION:
          readString(text1, true);
          readString(text2, true);
          if (handler) check(handler->processingInstruction(text1.data(), text2.data()));
          break;
        case COMMENT:
          break;
        default:
          malformed("Invalid indicator byte received");
      }
    }
  } catch (SAX::SAXException* e) {
    // A handler that throws its error objects instead of returning them.
    check(e);
  }
  drain();
  wipeBuffers();
  return nullptr;
}

// ---------------------------------------------------------------------------
// SendDocumentHandler
// ---------------------------------------------------------------------------

namespace {
// Bytes of a message that the length field and ByteArrayOutputStream can
// hold: the buffer stops at the largest int.
const char kTooLarge[] = "Document too large to send";
}  // namespace

SendDocumentHandler::SendDocumentHandler(int command, StreamInterface* stream)
    : command(command), stream(stream), os(nullptr), gotEndDocument(false), failure(nullptr) {}

SendDocumentHandler::~SendDocumentHandler() {
  if (os) {
    int length = 0;
    unsigned char* bytes = os->getBytes(&length);
    // The message may carry passwords.
    if (bytes && length > 0) memset(bytes, 0, static_cast<size_t>(length));
    delete os;
  }
}

void* SendDocumentHandler::getDocumentHandlerImpl() { return this; }
void SendDocumentHandler::setDocumentLocator(SAX::Locator*) {}
int SendDocumentHandler::enableExceptions(int) { return 1; }
SAX::SAXException* SendDocumentHandler::comment(const unsigned short*) { return nullptr; }

SAX::SAXException* SendDocumentHandler::fail(const char* text) {
  if (!failure) failure = text;
  return new SAXExceptionImpl(tustring(text).c_str());
}

bool SendDocumentHandler::put(const unsigned char* bytes, int length) {
  if (length <= 0) return true;
  return os->write(bytes, length) == length;
}

bool SendDocumentHandler::putByte(unsigned char byte) { return put(&byte, 1); }

bool SendDocumentHandler::putCount(uint32_t v) {
  unsigned char form[WireFormat::kMaxCountBytes];
  return put(form, WireFormat::encodeCount(v, form));
}

// Writes length units, each in its own form, a chunk at a time.
bool SendDocumentHandler::putUnits(const unsigned short* text, size_t length) {
  unsigned char chunk[1024 * WireFormat::kMaxUnitBytes];
  int used = 0;
  for (size_t i = 0; i < length; ++i) {
    used += WireFormat::encodeUnit(text[i], chunk + used);
    if (used > static_cast<int>(sizeof(chunk)) - WireFormat::kMaxUnitBytes) {
      if (!put(chunk, used)) return false;
      used = 0;
    }
  }
  return put(chunk, used);
}

bool SendDocumentHandler::putString(const unsigned short* text) {
  size_t length = text ? DSunilen(text) : 0;
  if (length > 0x7FFFFFFFu) return false;
  return putCount(static_cast<uint32_t>(length)) && putUnits(text, length);
}

// Starts the message: four placeholder bytes for the length, the command
// byte and START_DOCUMENT.
bool SendDocumentHandler::begin() {
  if (os) {
    int length = 0;
    unsigned char* bytes = os->getBytes(&length);
    if (bytes && length > 0) memset(bytes, 0, static_cast<size_t>(length));
    os->close();
  } else {
    os = new ByteArrayOutputStream();
  }
  gotEndDocument = false;
  failure = nullptr;
  const unsigned char head[6] = {0, 0, 0, 0, static_cast<unsigned char>(command & 0xFF),
                                 START_DOCUMENT};
  return put(head, sizeof(head));
}

SAX::SAXException* SendDocumentHandler::startDocument() {
  if (!begin()) return fail(kTooLarge);
  return nullptr;
}

SAX::SAXException* SendDocumentHandler::endDocument() {
  if (failure) return fail(failure);
  if (!os && !begin()) return fail(kTooLarge);
  gotEndDocument = true;
  if (!putByte(END_DOCUMENT)) return fail(kTooLarge);
  int total = 0;
  unsigned char* bytes = os->getBytes(&total);
  uint32_t n = static_cast<uint32_t>(total - 4);
  bytes[0] = static_cast<unsigned char>(n >> 24);
  bytes[1] = static_cast<unsigned char>(n >> 16);
  bytes[2] = static_cast<unsigned char>(n >> 8);
  bytes[3] = static_cast<unsigned char>(n);
  return nullptr;
}

SAX::SAXException* SendDocumentHandler::startElement(const unsigned short* name,
                                                     SAX::AttributeList* atts) {
  if (failure) return fail(failure);
  if (!os && !begin()) return fail(kTooLarge);
  int count = atts ? atts->getLength() : 0;
  if (count < 0) count = 0;
  if (!putByte(START_ELEMENT) || !putString(name) ||
      !putCount(static_cast<uint32_t>(count))) {
    return fail(kTooLarge);
  }
  for (int i = 0; i < count; ++i) {
    if (!putString(atts->getName(i)) || !putString(atts->getValue(i))) return fail(kTooLarge);
  }
  return nullptr;
}

SAX::SAXException* SendDocumentHandler::endElement(const unsigned short* name) {
  if (failure) return fail(failure);
  if (!os && !begin()) return fail(kTooLarge);
  if (!putByte(END_ELEMENT) || !putString(name)) return fail(kTooLarge);
  return nullptr;
}

SAX::SAXException* SendDocumentHandler::characters(const unsigned short* text, int start,
                                                   int length) {
  if (failure) return fail(failure);
  if (!os && !begin()) return fail(kTooLarge);
  if (start < 0 || length < 0) return fail("Invalid text range in document");
  if (length > 0 && !text) return fail("Invalid text range in document");
  if (!putByte(CHARACTERS) || !putCount(static_cast<uint32_t>(length)) ||
      !putUnits(length ? text + start : nullptr, static_cast<size_t>(length))) {
    return fail(kTooLarge);
  }
  return nullptr;
}

SAX::SAXException* SendDocumentHandler::ignorableWhitespace(const unsigned short* text,
                                                            int start, int length) {
  return characters(text, start, length);
}

SAX::SAXException* SendDocumentHandler::processingInstruction(const unsigned short* target,
                                                              const unsigned short* data) {
  if (failure) return fail(failure);
  if (!os && !begin()) return fail(kTooLarge);
  if (!putByte(PROCESSING_INSTRUCTION) || !putString(target) || !putString(data)) {
    return fail(kTooLarge);
  }
  return nullptr;
}

void SendDocumentHandler::finish() {
  if (!gotEndDocument && !failure) {
    SAX::SAXException* e = endDocument();
    if (e) e->destroy();
  }
  if (failure) throw runtime_error_code(failure);
}

const unsigned char* SendDocumentHandler::getMessage(int& length) const {
  length = 0;
  if (!os || !gotEndDocument || failure) return nullptr;
  return os->getBytes(&length);
}

void SendDocumentHandler::writeMessage() {
  int length = 0;
  const unsigned char* bytes = getMessage(length);
  if (!bytes) throw runtime_error_code("SendDocumentHandler::writeMessage() - no message");
  if (!stream) throw connection_error_code(0, "SendDocumentHandler::writeMessage() - no stream");
  int count = 0;
  int rc = stream->write(bytes, length, count);
  StreamInterface_checkError(rc, stream);
  if (count != length) throw connection_error_code(0, "Message was not written completely");
}
