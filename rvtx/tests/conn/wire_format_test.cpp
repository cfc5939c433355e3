// The message format: command table, count and unit forms (checked byte for
// byte and against the engine peer's independent reader), the encoder and
// the decoder, and the decoder's refusal of malformed messages.
#include "rvtx/wire_format.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "conn_test_support.h"
#include "vantix/dom_impl.h"
#include "vantix/error_code.h"
#include "vantix/sax_to_dom.h"
#include "vantix/xml_document.h"

namespace {

using namespace conntest;
using Bytes = std::vector<unsigned char>;

// The message (length included) that SendDocumentHandler makes of a holder.
Bytes encode(XmlDocument* doc, int command) {
  // A refused event makes finish() throw runtime_error_code, which leaves this function uncaught.
  // The null check at the end turns a missing message into an empty vector, so the caller's
  // comparison fails instead of reading through null.
  SendDocumentHandler encoder(command, nullptr);
  SAX::Parser* parser = doc->getDocumentSAX();
  parser->setDocumentHandler(&encoder);
  SAX::SAXException* e = parser->parse(doc->getDocumentInputSource());
  // The parser is obtained from the document and the encoder is a local, so the handler is
  // detached to leave no pointer to a dead object in the parser.
  parser->setDocumentHandler(nullptr);
  EXPECT_EQ(nullptr, e);
  if (e) e->destroy();
  encoder.finish();
  int length = 0;
  const unsigned char* bytes = encoder.getMessage(length);
  return bytes ? Bytes(bytes, bytes + length) : Bytes();
}

// Outcome of one decode. The events and the byte count are filled in after a refusal too, so tests
// can check how far the decoder got. The command keeps its -1 unless parsing succeeds.
struct Decoded {
  bool ok = false;
  std::string error;
  int command = -1;
  std::vector<ep::Event> events;
  size_t consumed = 0;  // bytes the decoder took from the stream
};

// Decodes a body of dataSize bytes from the given bytes (served `chunk` at
// a time) into recorded events.
Decoded decode(const Bytes& bytes, uint32_t dataSize, int chunk = 1 << 20) {
  Decoded d;
  MemoryStream* stream = new MemoryStream(bytes, chunk);
  // The recorder is declared before the parser that points to it, so it is destroyed after it.
  RecordingHandler rec;
  ReceiveDocumentHandler parser(stream);
  parser.setDataSize(dataSize);
  parser.setDocumentHandler(&rec);
  try {
    // The input source is null because the bytes come from the stream given to the constructor.
    // Malformed input shows up as a thrown runtime_error_code, while the returned SAX exception
    // must stay null.
    EXPECT_EQ(nullptr, parser.parse(nullptr));
    d.ok = true;
    d.command = parser.getCommand();
  } catch (runtime_error_code& e) {
    d.error = e.what();
  }
  d.events = rec.events;
  // The position has to be read before destroy() ends the stream's life.
  d.consumed = stream->position();
  stream->destroy();
  return d;
}

// The declared size equals the bytes supplied, so the stream ends exactly where the message does.
Decoded decodeBody(const Bytes& body, int chunk = 1 << 20) {
  return decode(body, static_cast<uint32_t>(body.size()), chunk);
}

// The first four bytes are the big-endian body length, 0x0E = 14, which does not count itself. The
// body is command 04, start of document 01, start element 03 with name "a" (01 61), one attribute
// "x" = "1" (01, 01 78, 01 31), end element 04 with its name (01 61) and end of document 02.
const Bytes kExampleMessage = {0x00, 0x00, 0x00, 0x0E, 0x04, 0x01, 0x03, 0x01, 0x61,
                               0x01, 0x01, 0x78, 0x01, 0x31, 0x04, 0x01, 0x61, 0x02};

TEST(CommandTable, TextsOfEveryCommandAndOfUnknownValues) {
  const struct {
    int command;
    const char* text;
  } rows[] = {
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
      {0, "unknown or invalid"},
      {0x06, "unknown or invalid"},
      {0x80, "unknown or invalid"},
      {-1, "unknown or invalid"},
  };
  for (const auto& r : rows) EXPECT_STREQ(r.text, findCommandDesc(r.command)) << r.command;
  // A reply stays on the channel of its request: the driver start is answered on the subscriber
  // side and the publisher query on the publisher side.
  EXPECT_EQ(CONNECTION_SUBSCRIBER_REPLY, replyCommandFor(CONNECTION_DRIVER_START));
  EXPECT_EQ(CONNECTION_PUBLISHER_REPLY, replyCommandFor(CONNECTION_PUBLISHER_QUERY));
  // The local stop must not carry the publisher channel bit, or a test of that bit would take it
  // for publisher traffic.
  EXPECT_EQ(0, CONNECTION_LOCAL_STOP & CONNECTION_PUBLISHER_CHANNEL);
}

// The rows stand on both sides of each length change. One to three bytes cover 7, 11 and 16 bits,
// but the four-byte form stops at 0x1FFFF and the five-byte form at 0x3FFFF, earlier than their
// payload bits would allow. For 0x20000, bit 17 is the top bit of the third byte's six payload
// bits, which gives F8 80 A0 80 80.
TEST(WireForms, CountFormsByteForByte) {
  const struct {
    uint32_t value;
    Bytes bytes;
    // Differs from the value only in the last two rows, where the top bit does not survive the
    // trip.
    uint32_t readBack;
  } rows[] = {
      {0x00, {0x00}, 0x00},
      {0x7F, {0x7F}, 0x7F},
      {0x80, {0xC2, 0x80}, 0x80},
      {0x7FF, {0xDF, 0xBF}, 0x7FF},
      {0x800, {0xE0, 0xA0, 0x80}, 0x800},
      {0xFFFF, {0xEF, 0xBF, 0xBF}, 0xFFFF},
      {0x10000, {0xF0, 0x90, 0x80, 0x80}, 0x10000},
      {0x1FFFF, {0xF0, 0x9F, 0xBF, 0xBF}, 0x1FFFF},
      {0x20000, {0xF8, 0x80, 0xA0, 0x80, 0x80}, 0x20000},
      {0x3FFFF, {0xF8, 0x80, 0xBF, 0xBF, 0xBF}, 0x3FFFF},
      {0x40000, {0xFC, 0x80, 0x81, 0x80, 0x80, 0x80}, 0x40000},
      {0x7FFFFFFF, {0xFD, 0xBF, 0xBF, 0xBF, 0xBF, 0xBF}, 0x7FFFFFFF},
      // The six-byte form carries 31 bits: bit 31 is lost.
      {0x80000000, {0xFC, 0x80, 0x80, 0x80, 0x80, 0x80}, 0},
      {0xFFFFFFFF, {0xFD, 0xBF, 0xBF, 0xBF, 0xBF, 0xBF}, 0x7FFFFFFF},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.value);
    unsigned char out[WireFormat::kMaxCountBytes];
    int n = WireFormat::encodeCount(r.value, out);
    EXPECT_EQ(r.bytes, Bytes(out, out + n));
    // The length must follow from the lead byte alone, since a reader has to know how many bytes
    // to fetch before it can decode the count.
    EXPECT_EQ(n, WireFormat::countFormLength(out[0]));
    EXPECT_EQ(r.readBack, WireFormat::decodeCount(out, n));
    ep::Bytes peer;
    // The peer's encoder must give the same bytes, so a mistake made alike in encodeCount and
    // decodeCount would still show.
    ep::appendCount(peer, r.value);
    EXPECT_EQ(r.bytes, Bytes(peer.begin(), peer.end()));
  }
}

// A unit is 16 bits and needs at most three bytes. Surrogates get no special treatment: 0xD83D
// splits into 1101, 100000 and 111101 and goes out as ED A0 BD, a form that strict UTF-8 forbids.
TEST(WireForms, UnitFormsByteForByte) {
  const struct {
    unsigned short unit;
    Bytes bytes;
  } rows[] = {
      {0x0000, {0x00}},       {0x0041, {0x41}},       {0x007F, {0x7F}},
      {0x0080, {0xC2, 0x80}}, {0x07FF, {0xDF, 0xBF}}, {0x0800, {0xE0, 0xA0, 0x80}},
      {0xFFFF, {0xEF, 0xBF, 0xBF}},                   {0xD83D, {0xED, 0xA0, 0xBD}},
      {0xDE00, {0xED, 0xB8, 0x80}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.unit);
    unsigned char out[WireFormat::kMaxUnitBytes];
    int n = WireFormat::encodeUnit(r.unit, out);
    EXPECT_EQ(r.bytes, Bytes(out, out + n));
    // There is room for two units because longer forms decode to a surrogate pair, though each
    // form in this table must give just one.
    unsigned short units[2];
    ASSERT_EQ(n, WireFormat::unitFormLength(out[0]));
    ASSERT_EQ(1, WireFormat::decodeUnit(out, n, units));
    EXPECT_EQ(r.unit, units[0]);
  }
}

// Every lead byte, followed by continuations with and without their marker
// bits, reads the same here as in the engine peer's reader.
TEST(WireForms, EveryLeadByteReadsAsThePeerReadsIt) {
  // 0xBF and 0x80 carry the 10 marker bits of a continuation byte; 0x41, 0x00 and 0xFF do not.
  // Both readers must treat such bytes alike, so adding a marker check on one side only would
  // break this test.
  for (unsigned char fill : {0xBF, 0x80, 0x41, 0x00, 0xFF}) {
    for (int lead = 0; lead < 256; ++lead) {
      SCOPED_TRACE(testing::Message() << "lead " << lead << " fill " << int(fill));
      // Six bytes are enough for the longest form, whatever the lead byte announces.
      Bytes bytes(6, fill);
      bytes[0] = static_cast<unsigned char>(lead);

      int n = WireFormat::countFormLength(bytes[0]);
      size_t pos = 0;
      uint32_t peerValue = 0;
      // The peer must accept each of the 256 lead bytes, including those that cannot start a UTF-8
      // sequence. The position it stops at is compared with the length derived from the lead byte.
      ASSERT_TRUE(ep::readCount(bytes.data(), bytes.size(), pos, peerValue).ok());
      EXPECT_EQ(static_cast<size_t>(n), pos);
      EXPECT_EQ(peerValue, WireFormat::decodeCount(bytes.data(), n));

      n = WireFormat::unitFormLength(bytes[0]);
      pos = 0;
      std::u16string peerUnits;
      ASSERT_TRUE(ep::readUnits(bytes.data(), bytes.size(), pos, peerUnits).ok());
      EXPECT_EQ(static_cast<size_t>(n), pos);
      unsigned short units[2];
      int k = WireFormat::decodeUnit(bytes.data(), n, units);
      EXPECT_EQ(peerUnits, std::u16string(reinterpret_cast<char16_t*>(units), k));
      // Forms of four or more bytes give a surrogate pair, shorter ones a single unit, and this
      // depends on the length of the form alone.
      EXPECT_EQ(n >= 4 ? 2 : 1, k);
    }
  }
}

TEST(Encoder, TheEighteenByteExample) {
  DOM::Document* dom = DocumentImpl::newDocument();
  DOM::Element* a = dom->createElement(u16("a").c_str());
  a->setAttribute(u16("x").c_str(), u16("1").c_str());
  dom->appendChild(a);
  XmlDocument* doc = XmlDocument_newFromDOM(dom);
  EXPECT_EQ(kExampleMessage, encode(doc, CONNECTION_SUBSCRIBER_EXECUTE));
  // The holder and the DOM it was made from are destroyed separately, the holder first.
  XmlDocument_destroy(doc);
  dom->destroy();
}

TEST(Decoder, TheEighteenByteExample) {
  // The decoder starts at the command byte, so the four length bytes are cut off and their value
  // is passed through setDataSize instead.
  Bytes body(kExampleMessage.begin() + 4, kExampleMessage.end());
  // One read for the whole body, then reads of one and three bytes, which end in the middle of
  // fields.
  for (int chunk : {1 << 20, 1, 3}) {
    MemoryStream* stream = new MemoryStream(body, chunk);
    DOM::Document* dom = DocumentImpl::newDocument();
    {
      // The inner scope destroys the parser and the builder before the DOM and the stream they
      // point to.
      SAXtoDOM builder(dom);
      ReceiveDocumentHandler parser(stream);
      parser.setDataSize(14);
      parser.setDocumentHandler(&builder);
      EXPECT_EQ(nullptr, parser.parse(nullptr));
      EXPECT_EQ(CONNECTION_SUBSCRIBER_EXECUTE, parser.getCommand());
    }
    EXPECT_EQ(14u, stream->position());
    EXPECT_EQ("<a x=\"1\"/>", ep::toXml(domEvents(dom)));
    dom->destroy();
    stream->destroy();
  }
}

TEST(Encoder, SurrogatesGoOutAsTwoThreeByteForms) {
  SendDocumentHandler encoder(CONNECTION_SUBSCRIBER_EXECUTE, nullptr);
  const unsigned short text[] = {0xD83D, 0xDE00};
  EXPECT_EQ(nullptr, encoder.startDocument());
  EXPECT_EQ(nullptr, encoder.characters(text, 0, 2));
  encoder.finish();
  int length = 0;
  const unsigned char* m = encoder.getMessage(length);
  ASSERT_NE(nullptr, m);
  // The text count 02 is the number of units, not the six bytes that follow nor the single
  // character they form. The body is 4 + 6 + 1 = 11 bytes, hence 0x0B.
  Bytes expected = {0x00, 0x00, 0x00, 0x0B, 0x04, 0x01, 0x05, 0x02,
                    0xED, 0xA0, 0xBD, 0xED, 0xB8, 0x80, 0x02};
  EXPECT_EQ(expected, Bytes(m, m + length));
}

TEST(Decoder, FourToSixByteFormsBecomeSurrogatePairs) {
  const struct {
    Bytes form;
    std::u16string units;
  } rows[] = {
      {{0xF0, 0x9F, 0x98, 0x80}, u"\xD83D\xDE00"},            // U+1F600
      {{0xF4, 0x8F, 0xBF, 0xBF}, u"\xDBFF\xDFFF"},            // U+10FFFF
      {{0xF8, 0x80, 0x90, 0x80, 0x80}, u"\xD800\xDC00"},      // five-byte U+10000
      {{0xFC, 0x80, 0x80, 0x90, 0x80, 0x80}, u"\xD800\xDC00"},  // six-byte U+10000
  };
  for (const auto& r : rows) {
    // The count covers encoded forms, not resulting units: "A" and one long form make 2, yet the
    // handler receives three units. A decoder that counted units would stop too early or lose its
    // place in the body.
    Bytes body = {0x04, 0x01, 0x05, 0x02, 0x41};  // count 2: one unit, one form
    body.insert(body.end(), r.form.begin(), r.form.end());
    body.push_back(0x02);
    Decoded d = decodeBody(body);
    ASSERT_TRUE(d.ok) << d.error;
    // The recorder keeps no entry for the start and end of the document, so the text is the only
    // event.
    ASSERT_EQ(1u, d.events.size());
    EXPECT_EQ(u"A" + r.units, d.events[0].data);
  }
}

TEST(Encoder, CommentsDroppedAndIgnorableWhitespaceSentAsCharacters) {
  XmlDocument* doc = fromXml("<r><!-- note --><a>t</a><?pi d?></r>");
  ASSERT_NE(nullptr, doc);
  Bytes frame = encode(doc, CONNECTION_PUBLISHER_EXECUTE);
  XmlDocument_destroy(doc);
  ep::Message m;
  size_t consumed = 0;
  bool keepAlive = false;
  ASSERT_TRUE(ep::decodeFrame(frame.data(), frame.size(), m, consumed, keepAlive).ok());
  EXPECT_EQ(CONNECTION_PUBLISHER_EXECUTE, m.command);
  EXPECT_EQ("<r><a>t</a><?pi d?></r>", ep::toXml(m.events));
  for (const ep::Event& e : m.events) EXPECT_NE(ep::COMMENT, e.type);

  SendDocumentHandler encoder(CONNECTION_SUBSCRIBER_REPLY, nullptr);
  // Start 1 and length 2 select only the blank and the line feed. The letters around them would
  // show up in the bytes if the range were handled wrongly.
  const unsigned short blanks[] = {'x', ' ', '\n', 'y'};
  EXPECT_EQ(nullptr, encoder.startDocument());
  EXPECT_EQ(nullptr, encoder.comment(u16("gone").c_str()));
  EXPECT_EQ(nullptr, encoder.ignorableWhitespace(blanks, 1, 2));
  encoder.finish();
  int length = 0;
  const unsigned char* bytes = encoder.getMessage(length);
  // Indicator 05 is the one used for ordinary characters, so the receiver cannot tell ignorable
  // whitespace from text. The comment leaves no byte between 01 and 05.
  Bytes expected = {0x00, 0x00, 0x00, 0x07, 0x0A, 0x01, 0x05, 0x02, ' ', '\n', 0x02};
  EXPECT_EQ(expected, Bytes(bytes, bytes + length));
}

TEST(Encoder, DocumentsAsThePeerParsesThem) {
  const char* docs[] = {
      "<a/>",
      "<qel qelversion=\"8.5\" dtdversion=\"1.0\"><input><add class-name=\"User\">"
      "<add-attr attr-name=\"Surname\"><value>M\xC3\xBCller \xE2\x82\xAC \xF0\x9F\x98\x80</value>"
      "</add-attr></add></input></qel>",
      "<r a=\"&amp;&lt;&quot;\" b=\"\">x &amp; y<e/>tail<?target some data?></r>",
      "<handshake version=\"1.0\"><password>secret</password></handshake>",
  };
  for (const char* xml : docs) {
    SCOPED_TRACE(xml);
    std::vector<ep::Event> expected;
    // The expected events come from the peer's own XML parser, while the frame passes through the
    // document's parser, the encoder and the peer's frame decoder. The two paths meet only in the
    // comparison.
    ASSERT_TRUE(ep::parseXml(xml, expected).ok());
    XmlDocument* doc = fromXml(xml);
    ASSERT_NE(nullptr, doc);
    Bytes frame = encode(doc, CONNECTION_SUBSCRIBER_QUERY);
    XmlDocument_destroy(doc);
    ep::Message m;
    size_t consumed = 0;
    bool keepAlive = false;
    ASSERT_TRUE(ep::decodeFrame(frame.data(), frame.size(), m, consumed, keepAlive).ok());
    // The consumed count includes the four length bytes, so it must equal the whole frame.
    EXPECT_EQ(frame.size(), consumed);
    EXPECT_EQ(expected, m.events);
  }
}

TEST(Encoder, RefusesABadTextRange) {
  SendDocumentHandler encoder(CONNECTION_SUBSCRIBER_REPLY, nullptr);
  const unsigned short text[] = {'a'};
  EXPECT_EQ(nullptr, encoder.startDocument());
  // A negative length is refused with an exception that the caller must destroy. The failure
  // sticks to the encoder: finish() then throws and getMessage() returns null, so a half-built
  // message cannot be sent.
  SAX::SAXException* e = encoder.characters(text, 0, -1);
  ASSERT_NE(nullptr, e);
  e->destroy();
  EXPECT_THROW(encoder.finish(), runtime_error_code);
  int length = 0;
  EXPECT_EQ(nullptr, encoder.getMessage(length));
}

// Bodies the decoder must refuse with a clear error, without reading past
// the message.
TEST(Decoder, RefusesMalformedBodies) {
  auto peerBody = [](ep::Malformed kind) {
    // The peer builds a whole frame, and the decoder wants only what follows the four length
    // bytes.
    ep::Bytes f = ep::malformedFrame(kind);
    return Bytes(f.begin() + 4, f.end());
  };
  Bytes deep = {0x04, 0x01};
  // The loop runs kMaxDepth + 1 times, one level beyond the limit. Each round adds a start element
  // named "e" with no attributes (03 01 65 00) and none is closed, so the depth only grows.
  for (int i = 0; i <= ReceiveDocumentHandler::kMaxDepth; ++i) {
    deep.insert(deep.end(), {0x03, 0x01, 'e', 0x00});
  }
  deep.push_back(0x02);

  const struct {
    const char* name;
    Bytes body;
    // Two other values are markers: 0xFFFFFFFF passes a size of 0 to the decoder, and 14 promises
    // more bytes than the stream holds.
    uint32_t dataSize;  // 0: the body's size
    const char* error;
  } rows[] = {
      {"indicator 0", peerBody(ep::Malformed::kIndicatorZero), 0, "Invalid indicator byte received"},
      {"indicator 8", peerBody(ep::Malformed::kIndicatorEight), 0, "Invalid indicator byte received"},
      {"no end", peerBody(ep::Malformed::kNoEndDocument), 0, "Message ended before its end of document"},
      {"name count", peerBody(ep::Malformed::kNameCountBeyondBody), 0, "String length exceeds the message"},
      {"attribute count", peerBody(ep::Malformed::kAttributeCountBeyondBody), 0,
       "Attribute count exceeds the message"},
      {"text count", peerBody(ep::Malformed::kTextCountBeyondBody), 0, "String length exceeds the message"},
      {"truncated unit", peerBody(ep::Malformed::kTruncatedUnit), 0, "Message ended before its end of document"},
      {"truncated count", peerBody(ep::Malformed::kTruncatedCount), 0, "Message ended before its end of document"},
      {"command only", peerBody(ep::Malformed::kCommandOnly), 0, "Message ended before its end of document"},
      {"stream ends early", peerBody(ep::Malformed::kShortBody), 14, "Message ended before its end of document"},
      {"too deep", deep, 0, "Document nested too deeply"},
      {"no size", {0x04, 0x01, 0x02}, 0xFFFFFFFF, "dataSize not set"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    Bytes bytes = r.body;
    // The extra bytes are end-of-document indicators on purpose. A decoder that ran past the
    // message would find a believable end there and succeed, which the check for failure would
    // catch.
    bytes.insert(bytes.end(), {0x02, 0x02, 0x02});  // beyond the message: never read
    uint32_t size = r.dataSize == 0 ? static_cast<uint32_t>(r.body.size())
                                    : (r.dataSize == 0xFFFFFFFF ? 0 : r.dataSize);
    if (r.dataSize == 14) bytes = r.body;  // the stream really ends inside the message
    Decoded d = decode(bytes, size);
    EXPECT_FALSE(d.ok);
    // Only a part of the text is compared, so the message may carry more around it.
    EXPECT_NE(std::string::npos, d.error.find(r.error)) << d.error;
    // Refusal may come early, so this is an upper bound and not an exact count.
    EXPECT_LE(d.consumed, r.body.size());
  }
}

TEST(Decoder, BytesAfterTheEndOfDocumentAreDrainedNotDecoded) {
  Bytes body(kExampleMessage.begin() + 4, kExampleMessage.end());
  // The declared size becomes 14 + 3 = 17. Consuming exactly 17 bytes leaves the stream at the
  // start of the next message; stopping at the end of document would make the leftovers look like
  // a length field.
  body.insert(body.end(), {0x07, 0xFF, 0x00});  // inside the message, after END_DOCUMENT
  Bytes stream = body;
  stream.insert(stream.end(), {0x00, 0x00, 0x00, 0x00});  // the next message
  Decoded d = decode(stream, static_cast<uint32_t>(body.size()), 2);
  ASSERT_TRUE(d.ok) << d.error;
  EXPECT_EQ(body.size(), d.consumed);
  EXPECT_EQ("<a x=\"1\"/>", ep::toXml(d.events));
}

TEST(Decoder, CommentIndicatorsAreIgnored) {
  // Indicator 07 stands alone with no payload, here before, inside and after the element. Each one
  // must be skipped without producing an event or shifting the bytes that follow.
  Bytes body = {0x04, 0x01, 0x07, 0x03, 0x01, 'a', 0x00, 0x07, 0x04, 0x01, 'a', 0x07, 0x02};
  Decoded d = decodeBody(body);
  ASSERT_TRUE(d.ok) << d.error;
  EXPECT_EQ("<a/>", ep::toXml(d.events));
}

// Random documents encoded by the engine peer decode to the same events,
// whatever the read sizes; mutated messages never crash the decoder, and
// whatever the peer's strict reader accepts, this reader accepts alike.
// Long strings whose plain and multi-byte forms straddle the 4096-byte
// read buffer at every offset the chunk sizes make, and an element with
// many attributes (several long ones): decoded exactly as the peer wrote them.
TEST(Decoder, LongStringsAndManyAttributesAcrossBufferRefills) {
  // Joins whole pieces until at least the given number of units is reached, so a surrogate pair is
  // not split and the result can be up to 31 units longer. The index moves on by one piece each
  // round, because 7 leaves remainder 1 when divided by 6, and the seed sets the starting piece.
  auto mixed = [](size_t units, size_t seed) {
    const std::u16string pieces[] = {u"plain-ascii-run-", u"\u00FC", u"\u20AC\u0800", u"\xD83D\xDE00",
                                     u"0123456789abcdef0123456789abcdef", u"\u07FF"};
    std::u16string s;
    for (size_t i = seed; s.size() < units; ++i) s += pieces[(i * 7 + seed) % 6];
    return s;
  };
  std::vector<ep::Attribute> atts;
  for (size_t i = 0; i < 40; ++i) {
    // Letter and digit together keep the 40 names distinct: index 0 gives "attr-a0" and index 26
    // gives "attr-a1". Every fifth value has at least 3000 units, so the attributes alone fill the
    // read buffer several times.
    atts.push_back({u"attr-" + std::u16string(1, u'a' + static_cast<char16_t>(i % 26)) +
                        std::u16string(1, u'0' + static_cast<char16_t>(i / 26)),
                    mixed(i % 5 == 0 ? 3000 : i, i)});
  }
  std::vector<ep::Event> events = {
      ep::Event::startElement(u"root", atts),
      ep::Event::characters(mixed(9000, 1)),
      ep::Event::characters(std::u16string(5000, u'x')),
      ep::Event::startElement(mixed(300, 2), {}),
      ep::Event::endElement(mixed(300, 2)),
      ep::Event::endElement(u"root"),
  };
  ep::Bytes body;
  ASSERT_TRUE(ep::encodeBody(CONNECTION_SUBSCRIBER_EXECUTE, events, body).ok());
  // 4095 and 4097 lie just below and above the buffer size, so refills fall at shifting places.
  // The small sizes cut multi-byte forms apart.
  for (int chunk : {1 << 20, 4095, 4097, 61, 7, 1}) {
    SCOPED_TRACE(chunk);
    Decoded d = decodeBody(Bytes(body.begin(), body.end()), chunk);
    ASSERT_TRUE(d.ok) << d.error;
    EXPECT_EQ(events, d.events);
  }
}

// Plain runs are widened sixteen bytes at a time: a form that is not plain
// ASCII at every offset of the first blocks, in names, values and texts,
// decodes exactly as it was written, also with the stream read a byte at a
// time and in pieces that end inside the blocks.
TEST(Decoder, PlainRunsBrokenByAFormAtEveryOffset) {
  const std::u16string forms[] = {u"\u00E9", u"\u20AC", u"\xD83D\xDE00"};
  std::vector<ep::Event> events = {ep::Event::startElement(u"root", {})};
  // Leads from 0 to 40 put the form at each position of the first two sixteen-byte blocks and into
  // the third. The tail length varies separately: lead 19 has no "z" after the form, lead 20 has
  // one.
  for (size_t lead = 0; lead <= 40; ++lead) {
    const std::u16string& form = forms[lead % 3];
    const std::u16string text = std::u16string(lead, u'a') + form + std::u16string(lead % 19, u'z');
    // The same text serves as element name, attribute name and value, and then as characters, so
    // each string path meets the form at this offset. The second attribute is a pure ASCII run of
    // the same lead, empty at lead 0.
    events.push_back(ep::Event::startElement(text, {{text, text}, {u"n", std::u16string(lead, u'v')}}));
    events.push_back(ep::Event::characters(text));
    events.push_back(ep::Event::endElement(text));
  }
  events.push_back(ep::Event::endElement(u"root"));
  ep::Bytes body;
  ASSERT_TRUE(ep::encodeBody(CONNECTION_SUBSCRIBER_EXECUTE, events, body).ok());
  for (int chunk : {1 << 20, 17, 5, 1}) {
    SCOPED_TRACE(chunk);
    Decoded d = decodeBody(Bytes(body.begin(), body.end()), chunk);
    ASSERT_TRUE(d.ok) << d.error;
    EXPECT_EQ(events, d.events);
  }
}

// The attribute list a start element hands out: by index and by name, the
// type "CDATA", null outside the list; a name given twice is found first.
TEST(Decoder, AttributeListLookups) {
  // The lookups run inside the callback, while the list is being handed out, and keep copies of
  // the strings for the checks made after parsing.
  struct Probe : RecordingHandler {
    SAX::SAXException* startElement(const unsigned short* name, SAX::AttributeList* a) override {
      length = a->getLength();
      type0 = text(a->getType(0));
      byName = text(a->getValue(u16("b").c_str()));
      twice = text(a->getValue(u16("a").c_str()));
      typeByName = text(a->getType(u16("b").c_str()));
      // Covers an unknown name, the index just past the end (3 for this element), a negative index
      // and a null name. None of them may read outside the list.
      missing = a->getValue(u16("zz").c_str()) == nullptr && a->getType(u16("zz").c_str()) == nullptr &&
                a->getName(length) == nullptr && a->getValue(-1) == nullptr &&
                a->getType(length) == nullptr && a->getValue(nullptr) == nullptr;
      return RecordingHandler::startElement(name, a);
    }
    int length = -1;
    std::u16string type0, byName, twice, typeByName;
    bool missing = false;
  };
  ep::Bytes body;
  ASSERT_TRUE(ep::encodeBody(CONNECTION_SUBSCRIBER_EXECUTE,
                             {ep::Event::startElement(u"e", {{u"a", u"1"}, {u"b", u""}, {u"a", u"3"}}),
                              ep::Event::endElement(u"e")},
                             body)
                  .ok());
  MemoryStream* stream = new MemoryStream(Bytes(body.begin(), body.end()), 1 << 20);
  Probe probe;
  ReceiveDocumentHandler parser(stream);
  parser.setDataSize(static_cast<uint32_t>(body.size()));
  parser.setDocumentHandler(&probe);
  EXPECT_EQ(nullptr, parser.parse(nullptr));
  stream->destroy();
  EXPECT_EQ(3, probe.length);
  EXPECT_EQ(u"CDATA", probe.type0);
  EXPECT_EQ(u"", probe.byName);
  // The name "a" occurs with "1" and then with "3"; the lookup must return the first.
  EXPECT_EQ(u"1", probe.twice);
  EXPECT_EQ(u"CDATA", probe.typeByName);
  EXPECT_TRUE(probe.missing);
}

TEST(Decoder, AgreesWithThePeerOnRandomMessages) {
  // The fixed seed makes a failing run repeatable. Adding or removing a call to rng() changes all
  // documents drawn after it.
  std::mt19937 rng(20240611);
  const std::u16string pieces[] = {u"a", u"qel", u"\u00FC", u"\u20AC", u"\xD83D\xDE00", u" ",
                                   u"\u07FF", u"\u0800", u"x\u0000y"};
  auto randomText = [&](int maxPieces) {
    std::u16string s;
    // Zero pieces is a possible draw, so empty texts, names and values are exercised too.
    int n = static_cast<int>(rng() % static_cast<unsigned>(maxPieces + 1));
    for (int i = 0; i < n; ++i) s += pieces[rng() % (sizeof(pieces) / sizeof(pieces[0]))];
    return s;
  };
  auto randomName = [&] {
    std::u16string s = randomText(3);
    // Names travel NUL-terminated: leave embedded zero units to texts.
    for (char16_t& c : s) {
      if (c == 0) c = u'z';
    }
    return s;
  };
  for (int round = 0; round < 400; ++round) {
    std::vector<ep::Event> events;
    // Stack of open element names. An end event takes the innermost one and is left out when
    // nothing is open, so elements stay properly nested. Text and several elements may still stand
    // at the top level, which the decoder must accept.
    std::vector<std::u16string> open;
    int steps = static_cast<int>(rng() % 30);
    for (int i = 0; i < steps; ++i) {
      switch (rng() % 4) {
        case 0: {
          std::vector<ep::Attribute> atts;
          int n = static_cast<int>(rng() % 3);
          for (int k = 0; k < n; ++k) atts.push_back({randomName(), randomName()});
          open.push_back(randomName());
          events.push_back(ep::Event::startElement(open.back(), atts));
          break;
        }
        case 1:
          if (!open.empty()) {
            events.push_back(ep::Event::endElement(open.back()));
            open.pop_back();
          }
          break;
        case 2:
          events.push_back(ep::Event::characters(randomText(6)));
          break;
        default:
          events.push_back(ep::Event::processingInstruction(randomName(), randomName()));
          break;
      }
    }
    // Closes what the random steps left open, innermost first, so the event list is balanced
    // before it is encoded.
    while (!open.empty()) {
      events.push_back(ep::Event::endElement(open.back()));
      open.pop_back();
    }
    ep::Bytes body;
    ASSERT_TRUE(ep::encodeBody(0x84, events, body).ok());
    Bytes mine(body.begin(), body.end());
    Decoded d = decodeBody(mine, 1 + static_cast<int>(rng() % 7));
    ASSERT_TRUE(d.ok) << d.error;
    // The command has its high bit set and must come back as 132, not as a negative number from a
    // signed byte.
    EXPECT_EQ(0x84, d.command);
    // Neighbouring text events can occur, and exact equality means the decoder must neither merge
    // nor split them.
    ASSERT_EQ(events, d.events);

    for (int m = 0; m < 8; ++m) {
      // Each mutant starts from the intact body, so damage does not build up. Between one and
      // three writes are made, and they may hit the same place or write the byte already there.
      Bytes mutated = mine;
      int flips = 1 + static_cast<int>(rng() % 3);
      for (int f = 0; f < flips; ++f) {
        mutated[rng() % mutated.size()] = static_cast<unsigned char>(rng());
      }
      Bytes stream = mutated;
      // Two bytes beyond the declared size make an overrun visible: the bound on consumed bytes
      // holds whether the mutant is accepted or refused.
      stream.insert(stream.end(), {0xEE, 0xEE});
      Decoded dm = decode(stream, static_cast<uint32_t>(mutated.size()), 1 + static_cast<int>(rng() % 5));
      EXPECT_LE(dm.consumed, mutated.size());
      ep::Message pm;
      // The comparison runs one way. What the peer accepts must be accepted here with equal
      // events, but a mutant the peer refuses may be either refused or accepted.
      if (ep::decodeBody(ep::Bytes(mutated.begin(), mutated.end()), pm).ok()) {
        ASSERT_TRUE(dm.ok) << dm.error;
        // Names, values, targets and data reach the handler NUL-terminated:
        // a zero unit a mutation put into one of them ends it there.
        for (ep::Event& e : pm.events) {
          // Without a zero unit find() returns npos and substr() keeps the whole string.
          auto cut = [](std::u16string& t) { t = t.substr(0, t.find(u'\0')); };
          cut(e.name);
          // Characters reach the handler with a start and a length instead of a terminator, so a
          // zero unit inside them survives and must still match.
          if (e.type != ep::CHARACTERS) cut(e.data);
          for (ep::Attribute& a : e.attributes) {
            cut(a.name);
            cut(a.value);
          }
        }
        EXPECT_EQ(pm.events, dm.events);
        EXPECT_EQ(pm.command, dm.command);
      }
    }
  }
}

}  // namespace
