// The message format of the engine connection: command values, event
// indicators, the count and unit forms, and the two SAX classes that decode
// one message into document events (ReceiveDocumentHandler) and encode
// document events into one message (SendDocumentHandler).
//
// A message is a big-endian 32-bit length N and N bytes; N = 0 is a
// keep-alive. The body is the command byte, START_DOCUMENT, the events
// (indicator byte and payload each) and END_DOCUMENT. A string is a count of
// 16-bit units followed by every unit in its own one- to three-byte form.
//
// The reader trusts nothing in a message: every count is checked against the
// bytes that remain of the message before anything is read for it, memory
// grows only with the bytes that actually arrive, the reader never asks the
// stream for more than the message's N bytes, and a message that ends before
// its END_DOCUMENT is an error.
//
// Both classes are used by one thread at a time; the stream stays the
// caller's.
#ifndef RVTX_WIRE_FORMAT_H
#define RVTX_WIRE_FORMAT_H

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "vantix/sax.h"

class ByteArrayOutputStream;
class StreamInterface;

// Command values: one byte on the wire, 32-bit integers in memory. Bit 0x80
// selects the publisher channel.
constexpr int CONNECTION_SUBSCRIBER_CHANNEL = 0x00;
constexpr int CONNECTION_PUBLISHER_CHANNEL = 0x80;
constexpr int CONNECTION_HANDSHAKE = 0x40;
constexpr int CONNECTION_DRIVER_START = 0x01;
constexpr int CONNECTION_DRIVER_STOP = 0x02;
constexpr int CONNECTION_DRIVER_GET_SCHEMA = 0x03;
constexpr int CONNECTION_SUBSCRIBER_EXECUTE = 0x04;
constexpr int CONNECTION_SUBSCRIBER_QUERY = 0x05;
constexpr int CONNECTION_SUBSCRIBER_REPLY = 0x0A;
constexpr int CONNECTION_PUBLISHER_EXECUTE = 0x84;
constexpr int CONNECTION_PUBLISHER_QUERY = 0x85;
constexpr int CONNECTION_PUBLISHER_REPLY = 0x8A;
// Never on the wire: queued on the subscriber channel to wake the driver.
constexpr int CONNECTION_LOCAL_STOP = 0x102;

// One row of the command table: a command value and its trace text.
struct CommandDesc {
  int command;
  const char* desc;
};
// The commands above with their trace texts, ended by a row {0, null}.
extern const CommandDesc commandTable[];
// Trace text of a command value, or "unknown or invalid" for any value not
// in the table (0 included). Never null.
const char* findCommandDesc(int command);
// The reply command on the channel of request command c: (c & 0x80) | 0x0A.
constexpr int replyCommandFor(int command) { return (command & 0x80) | 0x0A; }

// Event indicator bytes.
enum EVENT_INDICATORS {
  START_DOCUMENT = 1,
  END_DOCUMENT = 2,
  START_ELEMENT = 3,
  END_ELEMENT = 4,
  CHARACTERS = 5,
  PROCESSING_INSTRUCTION = 6,
  COMMENT = 7
};

// The primitive forms. Stateless; safe from any thread.
class WireFormat {
 public:
  // Longest count form and longest unit form the writer produces.
  static constexpr int kMaxCountBytes = 6;
  static constexpr int kMaxUnitBytes = 3;

  // Writes the count form of v into out; returns the bytes used (1 to 6).
  // The six-byte form carries 31 bits: bit 31 of v is lost.
  static int encodeCount(uint32_t v, unsigned char out[kMaxCountBytes]);
  // Writes the one- to three-byte form of one 16-bit unit; returns the bytes
  // used.
  static int encodeUnit(unsigned short u, unsigned char out[kMaxUnitBytes]);

  // Number of bytes (continuation bytes included) of the count form that
  // starts with lead: 1 for a lead below 0x80, 2 for 110xxxxx, 3 for
  // 1110xxxx, 4 for 11110xxx, 5 for 111110xx, and 6 for every other lead with
  // the top bit set (10xxxxxx and 1111110x/11111111).
  static int countFormLength(unsigned char lead);
  // Number of bytes of the unit form that starts with lead: 1 below 0x80,
  // 3 for 1110xxxx, 2 for the other leads 0x80..0xEF (10xxxxxx included),
  // 4 for 0xF0..0xF7, 5 for 0xF8..0xFB, 6 for 0xFC..0xFF.
  static int unitFormLength(unsigned char lead);
  // Value of a complete count form (bytes[0] is the lead, length bytes from
  // countFormLength). Continuation bytes contribute their low six bits.
  static uint32_t decodeCount(const unsigned char* bytes, int length);
  // Units of a complete unit form (length from unitFormLength): one unit, or
  // for a four- to six-byte form the surrogate pair of its value. Returns the
  // number of units stored (1 or 2).
  static int decodeUnit(const unsigned char* bytes, int length, unsigned short out[2]);
};

// Decodes the body of one message from a stream into a document handler.
// parse() reads the command byte and the events up to END_DOCUMENT, taking
// at most the data size set before from the stream, and drains what is left
// of the message after END_DOCUMENT so the stream stays at a message
// boundary.
//
// Failures are thrown, not returned: runtime_error_code for a malformed
// message (among them "Invalid indicator byte received" and a message that
// ends before END_DOCUMENT), the stream's connection_error_code for a stream
// failure, and a runtime_error_code with the handler's message when the
// handler reports an error (a handler's SAX::SAXException is destroyed).
// A growable run of 16-bit units for the decoder's reused strings. Room is
// handed out before the units are written (the decoder writes whole blocks
// and keeps as many as it decoded); every unit ever written is wiped by
// wipe() and before the storage goes, since texts may hold passwords.
class WireUnits {
 public:
  WireUnits() = default;
  ~WireUnits();
  WireUnits(const WireUnits&) = delete;
  WireUnits& operator=(const WireUnits&) = delete;

  unsigned short* data() { return units; }
  size_t size() const { return used; }
  bool empty() const { return used == 0; }
  void clear() { used = 0; }
  // Zeroes everything written since the last wipe and empties the run.
  void wipe();
  // Room for at least n more units after the last one; the pointer is to
  // the first of them. Grows geometrically; throws std::bad_alloc.
  unsigned short* room(size_t n) {
    if (capacity - used < n) grow(n);
    if (written < used + n) written = used + n;
    return units + used;
  }
  // Keeps n units written into the room.
  void commit(size_t n) { used += n; }
  void push_back(unsigned short u) {
    room(1)[0] = u;
    ++used;
  }

 private:
  void grow(size_t n);

  unsigned short* units = nullptr;
  size_t used = 0;
  size_t capacity = 0;
  size_t written = 0;  // units that may hold something not yet wiped
};

class ReceiveDocumentHandler : public SAX::Parser {
 public:
  // Size of the read buffer: the most of one message held at a time.
  static constexpr uint32_t kBufferSize = 4096;
  // Bytes after the buffer that strings are widened over in whole blocks.
  static constexpr uint32_t kReadPad = 16;
  // Deepest element nesting accepted (the document writers refuse deeper
  // trees, so such a document could neither be traced nor passed on).
  static constexpr int kMaxDepth = 1024;

  explicit ReceiveDocumentHandler(StreamInterface* stream);
  virtual ~ReceiveDocumentHandler();
  ReceiveDocumentHandler(const ReceiveDocumentHandler&) = delete;
  ReceiveDocumentHandler& operator=(const ReceiveDocumentHandler&) = delete;

  // The object.
  void* getParserImpl() override;
  // Null.
  SAX::SAXException* setLocale(const unsigned short* locale) override;
  // Ignored.
  void setEntityResolver(SAX::EntityResolver* resolver) override;
  void setDTDHandler(SAX::DTDHandler* handler) override;
  void setErrorHandler(SAX::ErrorHandler* handler) override;
  // Stores the handler (not owned).
  void setDocumentHandler(SAX::DocumentHandler* handler) override;
  // Ignores the source and decodes one message body; null when the whole
  // message was decoded. Throws as described above; a data size of 0 throws
  // "ReceiveDocumentHandler::parse() - dataSize not set".
  SAX::SAXException* parse(SAX::InputSource* source) override;
  // 1: failures are always thrown.
  int enableExceptions(int flag) override;

  // N, the length of the message body, before parse.
  void setDataSize(uint32_t size);
  // The command byte (0 to 255) after parse.
  int getCommand() const { return command; }

 protected:
  StreamInterface* stream;          // not owned
  int command;                      // the message's command byte
  SAX::DocumentHandler* handler;    // receives the events; not owned
  unsigned char* buffer;            // owned; kBufferSize + kReadPad bytes once parse runs
  unsigned char* current;           // next unread byte in buffer
  unsigned char* end;               // end of the valid bytes in buffer
  uint32_t dataSize;                // bytes of the message not yet read from the stream
  uint32_t bufferSize;              // capacity of buffer

 private:
  // Bytes of the message not yet decoded: buffered plus still in the stream.
  uint64_t remaining() const { return static_cast<uint64_t>(end - current) + dataSize; }
  void fill();
  void wipeBuffers();
  unsigned char nextByte();
  uint32_t readCount() {
    // Counts below 128 are one byte.
    if (current != end && *current < 0x80) return *current++;
    return readLongCount();
  }
  // A count of any form length, possibly across a refill.
  uint32_t readLongCount();
  // Reads a string (count, then unit forms) into out; with terminate a 0
  // unit is appended after the text (not counted in the length).
  void readString(WireUnits& out, bool terminate);
  // The same, appended to what out already holds.
  void appendString(WireUnits& out, bool terminate);
  // One unit form that is not plain ASCII, appended to out.
  void appendForm(WireUnits& out, size_t start);
  void drain();
  void check(SAX::SAXException* result);
  [[noreturn]] void refuse(const char* text);

  WireUnits text1, text2;           // reused string buffers
  bool streamEnded;                 // the stream ended inside the message
};

// Encodes the events of one document into one message held in memory. Every
// event returns null while encoding goes well; a document that cannot be
// carried (larger than a message can hold, a negative range) makes the event
// return a new SAX::SAXException, which stops the parse (the parser's caller
// releases it). Comments are dropped; ignorable whitespace is sent as
// characters.
class SendDocumentHandler : public SAX::DocumentHandler {
 public:
  SendDocumentHandler(int command, StreamInterface* stream);
  virtual ~SendDocumentHandler();
  SendDocumentHandler(const SendDocumentHandler&) = delete;
  SendDocumentHandler& operator=(const SendDocumentHandler&) = delete;

  void* getDocumentHandlerImpl() override;
  void setDocumentLocator(SAX::Locator* locator) override;
  SAX::SAXException* startDocument() override;
  // Completes the message: END_DOCUMENT and the length in front.
  SAX::SAXException* endDocument() override;
  SAX::SAXException* startElement(const unsigned short* name, SAX::AttributeList* atts) override;
  SAX::SAXException* endElement(const unsigned short* name) override;
  SAX::SAXException* characters(const unsigned short* text, int start, int length) override;
  SAX::SAXException* ignorableWhitespace(const unsigned short* text, int start,
                                         int length) override;
  SAX::SAXException* processingInstruction(const unsigned short* target,
                                           const unsigned short* data) override;
  SAX::SAXException* comment(const unsigned short* text) override;
  // 1.
  int enableExceptions(int flag) override;

  // Runs endDocument unless it has run (a document without events becomes a
  // message with an empty body of events). Throws runtime_error_code when
  // the document could not be encoded.
  void finish();
  // The complete message, length included, after finish; owned by the
  // handler. Null before.
  const unsigned char* getMessage(int& length) const;
  // Writes the complete message to the stream in one write and checks the
  // result (connection_error_code on failure). The caller serialises writes.
  void writeMessage();

 protected:
  int command;                  // the command to send
  StreamInterface* stream;      // not owned
  ByteArrayOutputStream* os;    // the message being built; owned
  bool gotEndDocument;          // endDocument has run

 private:
  SAX::SAXException* fail(const char* text);
  bool put(const unsigned char* bytes, int length);
  bool putByte(unsigned char byte);
  bool putCount(uint32_t v);
  bool putUnits(const unsigned short* text, size_t length);
  bool putString(const unsigned short* text);
  bool begin();

  const char* failure;          // why encoding stopped, or null
};

#endif
