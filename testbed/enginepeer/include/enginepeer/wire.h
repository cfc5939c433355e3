// Message format of the engine connection, from the engine's side.
//
// A message is a big-endian 32-bit length N followed by N bytes; N = 0 is a
// keep-alive. The body is one command byte, START_DOCUMENT, the document's
// events (indicator byte + payload) and END_DOCUMENT. Strings are a count of
// 16-bit units followed by each unit in a UTF-8-like form of at most three
// bytes; counts use a UTF-8-like form of up to six bytes.
//
// Everything here is pure computation on caller-owned buffers: no state, safe
// from any thread. Decoding checks every count against the bytes that remain
// and never reads past the buffer it is given, so the memory a decoded
// message takes is bounded by a small multiple of its size.
#ifndef ENGINEPEER_WIRE_H
#define ENGINEPEER_WIRE_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "enginepeer/status.h"

namespace enginepeer {

using Bytes = std::vector<uint8_t>;

// Command values (one byte on the wire). Bit 0x80 selects the publisher channel.
constexpr uint8_t CONNECTION_SUBSCRIBER_CHANNEL = 0x00;
constexpr uint8_t CONNECTION_PUBLISHER_CHANNEL = 0x80;
constexpr uint8_t CONNECTION_HANDSHAKE = 0x40;
constexpr uint8_t CONNECTION_DRIVER_START = 0x01;
constexpr uint8_t CONNECTION_DRIVER_STOP = 0x02;
constexpr uint8_t CONNECTION_DRIVER_GET_SCHEMA = 0x03;
constexpr uint8_t CONNECTION_SUBSCRIBER_EXECUTE = 0x04;
constexpr uint8_t CONNECTION_SUBSCRIBER_QUERY = 0x05;
constexpr uint8_t CONNECTION_SUBSCRIBER_REPLY = 0x0A;
constexpr uint8_t CONNECTION_PUBLISHER_EXECUTE = 0x84;
constexpr uint8_t CONNECTION_PUBLISHER_QUERY = 0x85;
constexpr uint8_t CONNECTION_PUBLISHER_REPLY = 0x8A;

// The reply command on the channel of request command c: (c & 0x80) | 0x0A.
constexpr uint8_t replyCommandFor(uint8_t c) { return static_cast<uint8_t>((c & 0x80) | 0x0A); }

// Trace text of a command ("driver start", ...), or "unknown or invalid".
const char* commandName(int command);

// Event indicator bytes.
enum Indicator : uint8_t {
  START_DOCUMENT = 1,
  END_DOCUMENT = 2,
  START_ELEMENT = 3,
  END_ELEMENT = 4,
  CHARACTERS = 5,
  PROCESSING_INSTRUCTION = 6,
  COMMENT = 7,
};

struct Attribute {
  std::u16string name;
  std::u16string value;
  bool operator==(const Attribute& o) const { return name == o.name && value == o.value; }
};

// One document event. Text is kept as 16-bit units exactly as on the wire,
// so unpaired surrogates and embedded zero units survive a round trip.
struct Event {
  Indicator type = CHARACTERS;
  std::u16string name;                 // element name, or target of a processing instruction
  std::u16string data;                 // character text, or data of a processing instruction
  std::vector<Attribute> attributes;   // START_ELEMENT only, in wire order

  static Event startElement(std::u16string name, std::vector<Attribute> attributes = {});
  static Event endElement(std::u16string name);
  static Event characters(std::u16string text);
  static Event processingInstruction(std::u16string target, std::u16string data);
  static Event comment();
  bool operator==(const Event& o) const;
  bool operator!=(const Event& o) const { return !(*this == o); }
};

// A decoded message: its command byte and the events between START_DOCUMENT
// and END_DOCUMENT (comment indicators are accepted and dropped).
struct Message {
  uint8_t command = 0;
  std::vector<Event> events;
};

// --- primitive forms ---------------------------------------------------------

// Appends the count form of v. Values of 0x80000000 and above lose bit 31,
// as the six-byte form carries 31 bits.
void appendCount(Bytes& out, uint32_t v);
// Appends the one- to three-byte form of one 16-bit unit.
void appendUnit(Bytes& out, char16_t u);
// Appends a string: count of units, then every unit by itself (surrogates are
// not combined).
void appendString(Bytes& out, const std::u16string& s);

// Readers over data[0, size); pos advances past what was read. On failure
// pos is left where the failing item started.
Status readCount(const uint8_t* data, size_t size, size_t& pos, uint32_t& value);
// Reads one unit form; a four- to six-byte form yields a surrogate pair.
Status readUnits(const uint8_t* data, size_t size, size_t& pos, std::u16string& out);
// Reads a count and that many unit forms.
Status readString(const uint8_t* data, size_t size, size_t& pos, std::u16string& out);

// --- messages ----------------------------------------------------------------

// Largest body the 32-bit length can describe.
constexpr uint64_t kMaxBodySize = 0xFFFFFFFFu;

// Encodes command, START_DOCUMENT, events, END_DOCUMENT. START_DOCUMENT and
// END_DOCUMENT must not appear in events; COMMENT events are written as the
// bare indicator (the loader never sends them, but must accept them).
Status encodeBody(uint8_t command, const std::vector<Event>& events, Bytes& body);
// encodeBody with the 4-byte big-endian length in front.
Status encodeMessage(uint8_t command, const std::vector<Event>& events, Bytes& frame);
// Frames arbitrary body bytes with their length (no checks on the body).
Bytes frameBody(const Bytes& body);
// The four zero bytes of a keep-alive.
Bytes keepAliveFrame();

// Decodes one message body. Structure is checked strictly: START_DOCUMENT
// right after the command, element ends matching their starts, END_DOCUMENT
// outside every element and as the last byte.
Status decodeBody(const uint8_t* body, size_t size, Message& out);
inline Status decodeBody(const Bytes& body, Message& out) { return decodeBody(body.data(), body.size(), out); }

// Decodes one framed message from the front of data. consumed receives the
// bytes taken (4 + N); keepAlive is set for N = 0 (out is then untouched).
Status decodeFrame(const uint8_t* data, size_t size, Message& out, size_t& consumed, bool& keepAlive);

// --- malformed frames for tests of the loader's reader -----------------------

enum class Malformed {
  kIndicatorZero,         // indicator byte 0 after START_DOCUMENT
  kIndicatorEight,        // indicator byte 8 after START_DOCUMENT
  kNoEndDocument,         // N bytes used up inside the document, no END_DOCUMENT
  kNameCountBeyondBody,   // element name count 0x7FFFFFFF, a few bytes left
  kAttributeCountBeyondBody,  // attribute count 0x7FFFFFFF
  kTextCountBeyondBody,   // character text count 0x1FFFF, one unit present
  kTruncatedUnit,         // body ends inside a three-byte unit form
  kTruncatedCount,        // body ends inside a six-byte count form
  kCommandOnly,           // N = 1: a command byte and nothing else
  kShortBody,             // length says 14, only 6 body bytes follow (caller then half-closes or stalls)
};

// The complete frame (length included) for a kind of malformed message.
Bytes malformedFrame(Malformed kind, uint8_t command = CONNECTION_SUBSCRIBER_EXECUTE);
// Name used by the tool ("indicator-0", "no-end-document", ...), and back.
const char* malformedName(Malformed kind);
bool malformedFromName(const std::string& name, Malformed& kind);
// Every kind, for table-driven tests.
std::vector<Malformed> allMalformedKinds();

}  // namespace enginepeer

#endif
