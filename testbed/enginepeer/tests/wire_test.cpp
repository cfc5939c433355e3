// Message format: primitive forms, the example message, malformed input.
#include "enginepeer/wire.h"

#include <gtest/gtest.h>

#include <iterator>
#include <memory>
#include <random>

#include "enginepeer/xml.h"

namespace enginepeer {
namespace {

// Length 0x0E = 14, not counting itself; command 04; 01 starts the document; 03 starts an element
// with name count 1 and "a"; then one attribute, "x" with value "1"; 04 ends element "a"; 02 ends
// the document. That makes 4 + 14 = 18 bytes.
const Bytes kExample = {0x00, 0x00, 0x00, 0x0E, 0x04, 0x01, 0x03, 0x01, 0x61,
                        0x01, 0x01, 0x78, 0x01, 0x31, 0x04, 0x01, 0x61, 0x02};

// The list holds no document start or end: the encoder adds the 01 and 02 bytes itself and the
// decoder leaves them out of its events.
std::vector<Event> exampleEvents() {
  return {Event::startElement(u"a", {{u"x", u"1"}}), Event::endElement(u"a")};
}

TEST(WireExample, EncodesToTheEighteenBytes) {
  Bytes frame;
  ASSERT_TRUE(encodeMessage(CONNECTION_SUBSCRIBER_EXECUTE, exampleEvents(), frame).ok());
  EXPECT_EQ(frame, kExample);

  // The same bytes from XML text.
  std::vector<Event> events;
  ASSERT_TRUE(parseXml("<a x=\"1\"/>", events).ok());
  // frame still holds the first result, so the comparison also shows that encodeMessage() replaces
  // the buffer's content and does not append to it.
  ASSERT_TRUE(encodeMessage(CONNECTION_SUBSCRIBER_EXECUTE, events, frame).ok());
  EXPECT_EQ(frame, kExample);
}

TEST(WireExample, DecodesFromTheEighteenBytes) {
  Message m;
  size_t used = 0;
  // Starts as true so that the check below proves decodeFrame() clears it for an ordinary message.
  bool keepAlive = true;
  Status st = decodeFrame(kExample.data(), kExample.size(), m, used, keepAlive);
  ASSERT_TRUE(st.ok()) << st.toString();
  EXPECT_FALSE(keepAlive);
  // used counts the four length bytes too, so a caller can advance by it to the next frame.
  EXPECT_EQ(used, kExample.size());
  EXPECT_EQ(m.command, CONNECTION_SUBSCRIBER_EXECUTE);
  EXPECT_EQ(m.events, exampleEvents());
  EXPECT_EQ(toXml(m.events), "<a x=\"1\"/>");
}

struct CountRow {
  uint32_t value;
  Bytes bytes;
};

TEST(WireForms, CountFormTable) {
  // The rows sit on both sides of each change of size. 0x80 splits into 2 and 0, giving C2 80.
  // Five bytes begin at 0x20000 and six at 0x40000, although the four-byte pattern has room for 21
  // bits, so a general UTF-8 style encoder would not match this table.
  const CountRow rows[] = {
      {0x00, {0x00}},
      {0x7F, {0x7F}},
      {0x80, {0xC2, 0x80}},
      {0x7FF, {0xDF, 0xBF}},
      {0x800, {0xE0, 0xA0, 0x80}},
      {0xFFFF, {0xEF, 0xBF, 0xBF}},
      {0x10000, {0xF0, 0x90, 0x80, 0x80}},
      {0x1FFFF, {0xF0, 0x9F, 0xBF, 0xBF}},
      {0x20000, {0xF8, 0x80, 0xA0, 0x80, 0x80}},
      {0x3FFFF, {0xF8, 0x80, 0xBF, 0xBF, 0xBF}},
      {0x40000, {0xFC, 0x80, 0x81, 0x80, 0x80, 0x80}},
      {0x7FFFFFFF, {0xFD, 0xBF, 0xBF, 0xBF, 0xBF, 0xBF}},
  };
  for (const CountRow& r : rows) {
    SCOPED_TRACE(r.value);
    Bytes out;
    appendCount(out, r.value);
    EXPECT_EQ(out, r.bytes);
    size_t pos = 0;
    uint32_t v = 0;
    ASSERT_TRUE(readCount(r.bytes.data(), r.bytes.size(), pos, v).ok());
    EXPECT_EQ(v, r.value);
    EXPECT_EQ(pos, r.bytes.size());
  }
}

// The count reader's own rules, where they differ from UTF-8.
TEST(WireForms, CountReaderLeniency) {
  // These forms are for reading only; appendCount() writes 0x41 as one byte. C1 01 gives (1 << 6)
  // | 1 = 0x41. In the six-byte forms only the lead's lowest bit counts: 81 contributes 1 << 30,
  // and the last byte adds 1, giving 0x40000001. FF contributes the same single bit, so the result
  // stays within 31 bits.
  const CountRow rows[] = {
      {0x41, {0xC1, 0x01}},                           // continuation top bits not checked
      {0x00, {0xF0, 0x80, 0x80, 0x80}},               // overlong forms accepted
      {0x40000001, {0x81, 0x80, 0x80, 0x80, 0x80, 0x81}},  // 0x80-0xBF leads are six-byte forms
      {0x7FFFFFFF, {0xFF, 0xBF, 0xBF, 0xBF, 0xBF, 0xBF}},
  };
  for (const CountRow& r : rows) {
    SCOPED_TRACE(r.value);
    size_t pos = 0;
    uint32_t v = 0;
    ASSERT_TRUE(readCount(r.bytes.data(), r.bytes.size(), pos, v).ok());
    EXPECT_EQ(v, r.value);
    EXPECT_EQ(pos, r.bytes.size());
  }
}

struct UnitRow {
  std::u16string units;
  Bytes bytes;
};

TEST(WireForms, UnitFormsOut) {
  const UnitRow rows[] = {
      {u"\u007F", {0x7F}},
      {u"\u0080", {0xC2, 0x80}},
      {u"\u07FF", {0xDF, 0xBF}},
      {u"\u0800", {0xE0, 0xA0, 0x80}},
      {u"\uFFFF", {0xEF, 0xBF, 0xBF}},
      {std::u16string(1, u'\0'), {0x00}},
      // U+1F600 leaves as its two surrogates, counted as two units.
      {u"\U0001F600", {0xED, 0xA0, 0xBD, 0xED, 0xB8, 0x80}},
      {std::u16string(1, char16_t(0xDC00)), {0xED, 0xB0, 0x80}},  // unpaired low surrogate
  };
  for (const UnitRow& r : rows) {
    Bytes out;
    // Each UTF-16 unit is encoded by itself, so a surrogate pair takes two three-byte forms and
    // never one four-byte form: 0xD83D becomes ED A0 BD and 0xDE00 becomes ED B8 80.
    for (char16_t u : r.units) appendUnit(out, u);
    EXPECT_EQ(out, r.bytes);
    // As a string: count of units first, and the units read back unchanged.
    Bytes s;
    appendString(s, r.units);
    // Comparing one byte is enough because no row has more than two units, and counts below 0x80
    // take a single byte.
    EXPECT_EQ(s[0], r.units.size());
    size_t pos = 0;
    std::u16string back;
    ASSERT_TRUE(readString(s.data(), s.size(), pos, back).ok());
    EXPECT_EQ(back, r.units);
  }
}

TEST(WireForms, UnitFormsIn) {
  // Each row: count 1, one form, and the units it must give.
  const UnitRow rows[] = {
      {u"\U0001F600", {0xF0, 0x9F, 0x98, 0x80}},     // four-byte form becomes a pair
      {u"\U0010FFFF", {0xF4, 0x8F, 0xBF, 0xBF}},
      {u"\U00010000", {0xF8, 0x80, 0x90, 0x80, 0x80}},  // five-byte form of 0x10000
      {u"\U00010000", {0xFC, 0x80, 0x80, 0x90, 0x80, 0x80}},  // six-byte form of 0x10000
      {u"\u0041", {0x81, 0x01}},                     // 0x80-0xBF read as two-byte leads
      {u"\u0041", {0xC1, 0xC1}},                     // continuation top bits not checked
      // A four-byte form below 0x10000 wraps to a pair as unsigned arithmetic gives.
      {std::u16string{char16_t(0xDBC0), char16_t(0xDC00)}, {0xF0, 0x80, 0x80, 0x80}},
  };
  for (const UnitRow& r : rows) {
    // On input the count is of encoded forms, not of resulting units: one four-byte form under
    // count 1 gives two units. appendString() counts units, so reading such a string and writing
    // it again changes its count.
    Bytes s{0x01};
    s.insert(s.end(), r.bytes.begin(), r.bytes.end());
    size_t pos = 0;
    std::u16string out;
    Status st = readString(s.data(), s.size(), pos, out);
    ASSERT_TRUE(st.ok()) << st.toString();
    // For the pair rows, 0x1F600 - 0x10000 = 0xF600, whose upper and lower ten bits give 0xD83D
    // and 0xDE00. In the last row the value is 0, and 0 - 0x10000 wraps to 0xFFFF0000: bits 10 to
    // 19 are 0x3C0, giving 0xDBC0, and the low ten bits give 0xDC00.
    EXPECT_EQ(out, r.units);
    EXPECT_EQ(pos, s.size());
  }
}

TEST(WireForms, SurrogateMessageBothWays) {
  // Outgoing text with U+1F600: count 2, two three-byte forms.
  Bytes body;
  // encodeBody() writes no length, so the result starts with the command byte; encodeMessage() is
  // the form with the length in front.
  ASSERT_TRUE(encodeBody(CONNECTION_SUBSCRIBER_EXECUTE,
                         {Event::startElement(u"t"), Event::characters(u"\U0001F600"), Event::endElement(u"t")}, body)
                  .ok());
  // After the element's zero attribute count, 05 introduces text, followed by its count 02 and the
  // two surrogates.
  const Bytes expected = {0x04, 0x01, 0x03, 0x01, 't',  0x00, 0x05, 0x02, 0xED, 0xA0,
                          0xBD, 0xED, 0xB8, 0x80, 0x04, 0x01, 't',  0x02};
  EXPECT_EQ(body, expected);

  // Incoming F0 9F 98 80 under count 1 gives the same two units.
  const Bytes in = {0x04, 0x01, 0x03, 0x01, 't', 0x00, 0x05, 0x01, 0xF0, 0x9F, 0x98, 0x80, 0x04, 0x01, 't', 0x02};
  Message m;
  ASSERT_TRUE(decodeBody(in, m).ok());
  ASSERT_EQ(m.events.size(), 3u);
  EXPECT_EQ(m.events[1].data, u"\U0001F600");
  EXPECT_EQ(m.events[1].data.size(), 2u);
  // toXml() joins the two surrogates again, so the XML text holds one four-byte UTF-8 character.
  EXPECT_EQ(toXml(m.events), "<t>\xF0\x9F\x98\x80</t>");
}

TEST(WireMessages, RoundTripOfEveryEventKind) {
  // 0x900 is above 0x7FF, the largest two-byte count, so the count is written as E0 A4 80.
  std::u16string longText(0x900, u'\u00E9');  // needs a three-byte count
  // Built by hand because XML text cannot carry a zero character or an unpaired surrogate such as
  // 0xD800. The attribute names are out of alphabetical order, so the comparison also shows that
  // order is kept; an empty text event must survive as an event of its own.
  std::vector<Event> events = {
      Event::processingInstruction(u"pi", u"data here"),
      Event::startElement(u"qel", {{u"b", u"2"}, {u"a", u""}, {u"z", std::u16string(1, u'\0')}}),
      Event::characters(longText),
      Event::startElement(u"e"),
      Event::characters(u""),
      Event::endElement(u"e"),
      Event::characters(std::u16string{char16_t(0xD800), u'x'}),
      Event::endElement(u"qel"),
  };
  // 0xFF is included to show that encoding and decoding pass an unlisted command through
  // unchanged.
  for (uint8_t command : {CONNECTION_HANDSHAKE, CONNECTION_PUBLISHER_REPLY, uint8_t(0xFF)}) {
    Bytes frame;
    ASSERT_TRUE(encodeMessage(command, events, frame).ok());
    Message m;
    size_t used = 0;
    bool ka = false;
    ASSERT_TRUE(decodeFrame(frame.data(), frame.size(), m, used, ka).ok());
    EXPECT_EQ(m.command, command);
    EXPECT_EQ(m.events, events);
  }
}

TEST(WireMessages, CommentsAreSentBareAndDroppedOnDecode) {
  Bytes body;
  ASSERT_TRUE(encodeBody(CONNECTION_DRIVER_START, {Event::comment(), Event::startElement(u"a"), Event::endElement(u"a")}, body).ok());
  // The comment is the lone byte 07, with neither a count nor text after it. Its content is lost
  // on sending, and the decoder drops the event as well, so comments cannot be part of the
  // round-trip test above.
  EXPECT_EQ(body, (Bytes{0x01, 0x01, 0x07, 0x03, 0x01, 'a', 0x00, 0x04, 0x01, 'a', 0x02}));
  Message m;
  ASSERT_TRUE(decodeBody(body, m).ok());
  EXPECT_EQ(m.events, (std::vector<Event>{Event::startElement(u"a"), Event::endElement(u"a")}));
}

TEST(WireMessages, EncoderRefusesDocumentBoundaries) {
  Event e;
  // The encoder writes the document start itself, so one supplied by the caller would put a second
  // into the message, which the decoder rejects as bad structure.
  e.type = START_DOCUMENT;
  Bytes body;
  EXPECT_EQ(encodeBody(1, {e}, body).code(), Code::kBadArgument);
}

TEST(WireMessages, KeepAliveFrame) {
  Bytes ka = keepAliveFrame();
  ka.insert(ka.end(), kExample.begin(), kExample.end());
  Message m;
  size_t used = 0;
  bool isKa = false;
  ASSERT_TRUE(decodeFrame(ka.data(), ka.size(), m, used, isKa).ok());
  EXPECT_TRUE(isKa);
  // Only the keep-alive is consumed, although a whole message follows in the buffer; the caller
  // has to decode again from offset 4.
  EXPECT_EQ(used, 4u);
}

TEST(WireMessages, CommandsAndReplies) {
  struct Row {
    int command;
    const char* name;
    uint8_t reply;
  } rows[] = {
      {CONNECTION_HANDSHAKE, "handshake", CONNECTION_SUBSCRIBER_REPLY},
      {CONNECTION_DRIVER_START, "driver start", CONNECTION_SUBSCRIBER_REPLY},
      {CONNECTION_SUBSCRIBER_QUERY, "subscriber query back", CONNECTION_SUBSCRIBER_REPLY},
      {CONNECTION_PUBLISHER_EXECUTE, "publisher execute", CONNECTION_PUBLISHER_REPLY},
      {CONNECTION_PUBLISHER_QUERY, "publisher query back", CONNECTION_PUBLISHER_REPLY},
      {0, "unknown or invalid", CONNECTION_SUBSCRIBER_REPLY},
      {0x99, "unknown or invalid", CONNECTION_PUBLISHER_REPLY},
  };
  for (const Row& r : rows) {
    EXPECT_STREQ(commandName(r.command), r.name);
    // Unlisted commands get a reply command too: 0 maps to the subscriber reply and 0x99 to the
    // publisher reply.
    EXPECT_EQ(replyCommandFor(static_cast<uint8_t>(r.command)), r.reply);
  }
}

// --- malformed input -----------------------------------------------------------

TEST(WireMalformed, BuiltFramesAreRejectedWithTheirError) {
  struct Row {
    Malformed kind;
    Code code;
  } rows[] = {
      {Malformed::kIndicatorZero, Code::kBadIndicator},
      {Malformed::kIndicatorEight, Code::kBadIndicator},
      {Malformed::kNoEndDocument, Code::kTruncated},
      {Malformed::kNameCountBeyondBody, Code::kTruncated},
      {Malformed::kAttributeCountBeyondBody, Code::kTruncated},
      {Malformed::kTextCountBeyondBody, Code::kTruncated},
      {Malformed::kTruncatedUnit, Code::kTruncated},
      {Malformed::kTruncatedCount, Code::kTruncated},
      {Malformed::kCommandOnly, Code::kTruncated},
      {Malformed::kShortBody, Code::kTruncated},
  };
  // Fails when a new Malformed kind is added without a row here, so no kind can go untested
  // unnoticed.
  ASSERT_EQ(std::size(rows), allMalformedKinds().size());
  for (const Row& r : rows) {
    SCOPED_TRACE(malformedName(r.kind));
    Bytes frame = malformedFrame(r.kind, CONNECTION_PUBLISHER_EXECUTE);
    // Byte 4 is the first after the length. The command stays intact in these frames, so the
    // decode error comes from what follows it or from what is absent.
    EXPECT_EQ(frame[4], CONNECTION_PUBLISHER_EXECUTE);
    Message m;
    size_t used = 0;
    bool ka = false;
    EXPECT_EQ(decodeFrame(frame.data(), frame.size(), m, used, ka).code(), r.code);
    Malformed back;
    // Each name must lead back to its own kind, so two kinds sharing a name would be caught here.
    ASSERT_TRUE(malformedFromName(malformedName(r.kind), back));
    EXPECT_EQ(back, r.kind);
  }
}

TEST(WireMalformed, StructureErrors) {
  // Each body begins with a command byte. In the attribute row, count 3 is followed by five bytes;
  // an attribute needs at least two, one count for its name and one for its value, so three cannot
  // fit and the message is truncated.
  struct Row {
    const char* what;
    Bytes body;
    Code code;
  } rows[] = {
      {"empty body", {}, Code::kTruncated},
      {"no start of document", {0x04, 0x03, 0x01, 'a', 0x00, 0x04, 0x01, 'a', 0x02}, Code::kBadStructure},
      {"second start of document", {0x04, 0x01, 0x01, 0x02}, Code::kBadStructure},
      {"end element without start", {0x04, 0x01, 0x04, 0x01, 'a', 0x02}, Code::kBadStructure},
      {"mismatched end element", {0x04, 0x01, 0x03, 0x01, 'a', 0x00, 0x04, 0x01, 'b', 0x02}, Code::kBadStructure},
      {"end of document inside element", {0x04, 0x01, 0x03, 0x01, 'a', 0x00, 0x02}, Code::kBadStructure},
      {"bytes after end of document", {0x04, 0x01, 0x02, 0x00}, Code::kTrailingBytes},
      {"attribute count above half the rest", {0x04, 0x01, 0x03, 0x01, 'a', 0x03, 0x00, 0x00, 0x00, 0x00, 0x02},
       Code::kTruncated},
      {"pi without data", {0x04, 0x01, 0x06, 0x01, 'p'}, Code::kTruncated},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    Message m;
    // For the empty body, data() may be null with size 0, so decodeBody() has to check the size
    // before it reads.
    EXPECT_EQ(decodeBody(r.body.data(), r.body.size(), m).code(), r.code);
  }
}

// Every prefix and thousands of corrupted copies of a rich message decode to
// an error or a message, never past the buffer (the sanitizer build checks).
TEST(WireMalformed, CutAndCorruptedMessagesNeverOverrun) {
  std::vector<Event> events;
  ASSERT_TRUE(parseXml("<?p d?><qel a=\"1\" b=\"\xC3\xA9\"><x>t\xF0\x9F\x98\x80</x><y/>text</qel>", events).ok());
  Bytes body;
  ASSERT_TRUE(encodeBody(CONNECTION_SUBSCRIBER_EXECUTE, events, body).ok());
  Message m;
  // The full length is left out because it decodes successfully. Every shorter prefix must fail,
  // since the end-of-document byte is the last one and is missing from all of them.
  for (size_t n = 0; n < body.size(); ++n) {
    // A heap copy of exactly n bytes, so any over-read is caught.
    std::unique_ptr<uint8_t[]> cut(new uint8_t[n ? n : 1]);
    std::copy(body.begin(), body.begin() + long(n), cut.get());
    EXPECT_FALSE(decodeBody(cut.get(), n, m).ok()) << n;
  }
  // The fixed seed makes a failing round repeatable; the C++ standard defines this generator's
  // output exactly, so it is the same on every platform.
  std::mt19937 rng(12345);
  for (int round = 0; round < 5000; ++round) {
    Bytes b = body;
    // One to four bytes are overwritten. A new value can equal the old one, so a copy may stay
    // valid, and the test therefore does not insist on an error.
    int flips = 1 + int(rng() % 4);
    for (int k = 0; k < flips; ++k) b[rng() % b.size()] = static_cast<uint8_t>(rng());
    // n runs from 0 to the full size inclusive, so corruption is tried together with truncation.
    size_t n = rng() % (b.size() + 1);
    std::unique_ptr<uint8_t[]> copy(new uint8_t[n ? n : 1]);
    std::copy(b.begin(), b.begin() + long(n), copy.get());
    Status st = decodeBody(copy.get(), n, m);
    if (st.ok()) {
      // Each decoded event uses at least one byte of input, so more events than bytes would mean
      // invented ones, or events left in m by an earlier round.
      EXPECT_LE(m.events.size(), n);
    }
  }
}

}  // namespace
}  // namespace enginepeer
