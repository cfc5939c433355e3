// Encoders and the encoder registry.
#include "vantix/char_encoder.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using Units = std::vector<unsigned short>;
using Bytes = std::vector<unsigned char>;

const unsigned short* U(const char16_t* s) { return reinterpret_cast<const unsigned short*>(s); }

// The unique_ptr frees the encoder even when an exception leaves the scope. An unknown name does
// not give null: getEncoder throws an UnsupportedEncodingException pointer, which passes through
// to the caller.
std::unique_ptr<CharEncoder> encoderFor(const char16_t* name) {
  return std::unique_ptr<CharEncoder>(CharEncoder::getEncoder(U(name)));
}

// Encodes all of in from index 0 and cuts the result to the count that encodeChars returns. The
// encoder keeps its state between calls, so a second call on the same UTF-16 encoder gives no byte
// order mark. Exceptions pass through.
Bytes encode(CharEncoder& e, const Units& in, int room = 64) {
  Bytes out(static_cast<size_t>(room));
  int n = e.encodeChars(in.data(), 0, static_cast<int>(in.size()), out.data(), 0, room);
  out.resize(static_cast<size_t>(n));
  return out;
}

struct EncodeCase {
  const char16_t* encoding;
  int endian;  // -1: leave the default
  Units in;
  Bytes out;
};

// Each row gets a fresh encoder, so every UTF-16 row starts with a mark. The pair D83D DE00 stands
// for 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, which UTF-8 writes as F0 9F 98 80 and UTF-16 keeps
// as two units.
TEST(CharEncoder, EncodesEachEncodingAndByteOrder) {
  const EncodeCase cases[] = {
      {u"US-ASCII", -1, {0x41}, {0x41}},
      {u"ASCII", -1, {0x41, 0x7F}, {0x41, 0x7F}},
      {u"ISO-8859-1", -1, {0x41, 0xE9, 0xFF}, {0x41, 0xE9, 0xFF}},
      {u"UTF-16", -1, {0x41}, {0xFE, 0xFF, 0x00, 0x41}},
      {u"UTF-16", 1, {0x41}, {0xFE, 0xFF, 0x00, 0x41}},
      {u"UTF-16", 0, {0x41}, {0xFF, 0xFE, 0x41, 0x00}},
      {u"UTF-16", 1, {0xD83D, 0xDE00}, {0xFE, 0xFF, 0xD8, 0x3D, 0xDE, 0x00}},
      {u"UTF-16", 0, {0xD83D, 0xDE00}, {0xFF, 0xFE, 0x3D, 0xD8, 0x00, 0xDE}},
      {u"UTF-8", -1, {0xE9}, {0xC3, 0xA9}},
      {u"UTF-8", -1, {0x20AC}, {0xE2, 0x82, 0xAC}},
      {u"UTF-8", -1, {0xD83D, 0xDE00, 0x78}, {0xF0, 0x9F, 0x98, 0x80, 0x78}},
      {u"UTF-8", -1, {0x61, 0x7FF, 0x800, 0xFFFF}, {0x61, 0xDF, 0xBF, 0xE0, 0xA0, 0x80, 0xEF, 0xBF, 0xBF}},
      {u"UTF-8", -1, {0xDBFF, 0xDFFF}, {0xF4, 0x8F, 0xBF, 0xBF}},
  };
  for (const EncodeCase& c : cases) {
    SCOPED_TRACE(&c - cases);
    auto e = encoderFor(c.encoding);
    if (c.endian >= 0) e->setEndian(c.endian);
    EXPECT_EQ(encode(*e, c.in), c.out);
  }
}

TEST(CharEncoder, ByteOrderMarkOncePerOutput) {
  auto e = encoderFor(u"UTF-16");
  EXPECT_TRUE(e->isBigEndian());
  EXPECT_EQ(encode(*e, {0x41}), (Bytes{0xFE, 0xFF, 0x00, 0x41}));
  EXPECT_EQ(encode(*e, {0x42}), (Bytes{0x00, 0x42}));
  e->reset();
  EXPECT_EQ(encode(*e, {0x43}), (Bytes{0xFE, 0xFF, 0x00, 0x43}));

  // encodeChar counts the mark in its result.
  e->reset();
  unsigned char buf[8];
  // Two bytes of mark and four for the surrogate pair D83D DE00 make six.
  EXPECT_EQ(e->encodeChar(0x1F600, buf, 0, 8), 6);
  EXPECT_EQ(Bytes(buf, buf + 6), (Bytes{0xFE, 0xFF, 0xD8, 0x3D, 0xDE, 0x00}));

  // No room for mark and character: nothing is written and the mark is
  // still due when the character is retried.
  e->reset();
  // The library throws pointers to exceptions, so a handler must catch by pointer and delete what
  // it caught. Mark and character need four bytes here and only three are free.
  try {
    e->encodeChar(0x41, buf, 0, 3);
    FAIL() << "expected a full buffer";
  } catch (EncodingBufferFullException* x) {
    EXPECT_EQ(x->getOutputIndex(), 0);
    delete x;
  }
  EXPECT_EQ(e->encodeChar(0x41, buf, 0, 4), 4);
  EXPECT_EQ(Bytes(buf, buf + 4), (Bytes{0xFE, 0xFF, 0x00, 0x41}));
}

struct UnrepresentableCase {
  const char16_t* encoding;
  Units in;
  int off;
  unsigned int value;
  // Counted from the start of in, not from off: the row with off 1 finds 0x80 at index 2 and
  // expects 2.
  int offset;
};

// Characters the encoding cannot hold, with the value and the source index of
// the character's last unit. A surrogate is combined only with a following
// low surrogate; any other surrogate unit is unrepresentable on its own.
TEST(CharEncoder, UnrepresentableCharacters) {
  // In the row with D83D DE00 the pair is joined first, so the value is 0x1F600 and the offset is
  // 2, the low unit. DBFF before FFFF stays single, since FFFF is no low surrogate, and reports
  // its own index 0.
  const UnrepresentableCase cases[] = {
      {u"ISO-8859-1", {0x61, 0x100}, 0, 0x100, 1},
      {u"ASCII", {0x61, 0xE9}, 0, 0xE9, 1},
      {u"US-ASCII", {0x61, 0x62, 0x80}, 1, 0x80, 2},
      {u"ASCII", {0x61, 0xD83D, 0xDE00}, 0, 0x1F600, 2},
      {u"ASCII", {0xD800, 0x3C}, 0, 0xD800, 0},
      {u"UTF-8", {0x61, 0xD800, 0x3C}, 0, 0xD800, 1},
      {u"UTF-8", {0xDBFF, 0xFFFF}, 0, 0xDBFF, 0},
      {u"UTF-8", {0x61, 0xDC00}, 0, 0xDC00, 1},
      {u"UTF-8", {0x61, 0xD83D}, 0, 0xD83D, 1},
      {u"UTF-16", {0x61, 0xD800}, 0, 0xD800, 1},
      {u"UTF-16", {0xDFFF, 0xD800, 0xDC00}, 0, 0xDFFF, 0},
  };
  for (const UnrepresentableCase& c : cases) {
    auto e = encoderFor(c.encoding);
    unsigned char buf[32];
    try {
      e->encodeChars(c.in.data(), c.off, static_cast<int>(c.in.size()) - c.off, buf, 0, 32);
      ADD_FAILURE() << "no exception for value " << c.value;
    } catch (CharEncodingException* x) {
      EXPECT_EQ(x->getValue(), c.value);
      EXPECT_EQ(x->getOffset(), c.offset);
      delete x;
    }
  }
}

TEST(CharEncoder, SingleCharacterLimits) {
  unsigned char buf[8];
  auto ascii = encoderFor(u"ASCII");
  EXPECT_EQ(ascii->encodeChar(0x7E, buf, 0, 8), 1);
  // The run path lets 127 through; the single-character path refuses it.
  EXPECT_EQ(encode(*ascii, {0x7F}), (Bytes{0x7F}));
  for (unsigned int c : {0x7Fu, 0x80u}) {
    try {
      ascii->encodeChar(c, buf, 0, 8);
      ADD_FAILURE();
    } catch (CharEncodingException* x) {
      EXPECT_EQ(x->getValue(), c);
      EXPECT_EQ(x->getOffset(), 0);
      delete x;
    }
  }
  auto latin = encoderFor(u"ISO-8859-1");
  EXPECT_EQ(latin->encodeChar(0xFF, buf, 0, 8), 1);
  try {
    latin->encodeChar(0x100, buf, 0, 8);
    ADD_FAILURE();
  } catch (CharEncodingException* x) {
    EXPECT_EQ(x->getValue(), 0x100u);
    delete x;
  }
  // UTF-8 keeps the long forms for values beyond 16-bit text.
  auto utf8 = encoderFor(u"UTF-8");
  // 0x200000 needs 22 bits, one more than the four-byte form holds, so five bytes are written. The
  // top two bits are zero, which leaves the lead byte at F8.
  EXPECT_EQ(utf8->encodeChar(0x200000, buf, 0, 8), 5);
  EXPECT_EQ(buf[0], 0xF8);
}

TEST(CharEncoder, FullDestination) {
  // UTF-8: 'a' fits, the two bytes of U+00E9 do not.
  auto utf8 = encoderFor(u"UTF-8");
  const Units in = {0x61, 0xE9, 0x62};
  unsigned char buf[4] = {0, 0, 0, 0};
  try {
    // The last argument is an end index in buf, not a count: output starts at 1 and may use 1 and
    // 2. 'a' takes index 1, and the two bytes of 0xE9 would need 2 and 3, so the exception reports
    // output index 2 and input index 1.
    utf8->encodeChars(in.data(), 0, 3, buf, 1, 3);
    FAIL();
  } catch (EncodingBufferFullException* x) {
    EXPECT_EQ(x->getOutputIndex(), 2);
    EXPECT_EQ(x->getInputIndex(), 1);
    delete x;
  }
  EXPECT_EQ(buf[1], 0x61);
  EXPECT_EQ(buf[3], 0);  // nothing at or past outputLength

  // ASCII reports the destination position and the unit's index.
  auto ascii = encoderFor(u"ASCII");
  try {
    ascii->encodeChars(in.data(), 0, 1, buf, 4, 4);
    FAIL();
  } catch (EncodingBufferFullException* x) {
    EXPECT_EQ(x->getOutputIndex(), 4);
    EXPECT_EQ(x->getInputIndex(), 0);
    delete x;
  }

  // UTF-16 through the base run: a pair that does not fit is reported at its
  // first unit.
  auto utf16 = encoderFor(u"UTF-16");
  const Units pair = {0x41, 0xD83D, 0xDE00};
  unsigned char wide[8];
  try {
    // The mark and 'A' take bytes 0 to 3. The pair needs four more, up to 8, but the end is 7, so
    // it is refused whole at output index 4.
    utf16->encodeChars(pair.data(), 0, 3, wide, 0, 7);
    FAIL();
  } catch (EncodingBufferFullException* x) {
    EXPECT_EQ(x->getOutputIndex(), 4);
    EXPECT_EQ(x->getInputIndex(), 1);
    delete x;
  }
}

TEST(CharEncoder, LookupIgnoresCase) {
  const struct {
    const char16_t* asked;
    const char16_t* name;
  } found[] = {
      {u"utf-8", u"UTF-8"},       {u"Utf-16", u"UTF-16"},         {u"us-ascii", u"US-ASCII"},
      {u"ascii", u"ASCII"},       {u"iso-8859-1", u"ISO-8859-1"}, {u"UTF-8", u"UTF-8"},
  };
  for (const auto& f : found) {
    auto e = encoderFor(f.asked);
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(e->getEncoding())),
              std::u16string(f.name));
  }
  for (const char16_t* unknown : {u"UTF8", u"", u"latin1", u"UTF-8 "}) {
    try {
      delete CharEncoder::getEncoder(U(unknown));
      ADD_FAILURE() << "found an encoder";
    } catch (UnsupportedEncodingException* x) {
      delete x;
    }
  }
  try {
    delete CharEncoder::getEncoder(nullptr);
    ADD_FAILURE();
  } catch (UnsupportedEncodingException* x) {
    delete x;
  }
}

// A factory whose product does not fit the name it is registered under, so the test can tell by
// type which row answered.
CharEncoder* newLatinAsUtf8() { return new ISO88591Encoder(); }

TEST(CharEncoder, RegistryFirstRowWinsAndUnregister) {
  // The registry is static and shared with the other tests, so the count is compared with its
  // earlier value.
  int before = CharEncoder::regCount;
  EXPECT_GE(before, 5);
  CharEncoder::registerEncoder(newLatinAsUtf8, U(u"utf-8"));
  EXPECT_EQ(CharEncoder::regCount, before + 1);
  auto e = encoderFor(u"UTF-8");
  // Both rows match the name when case is ignored; the cast gives null if the later one, with its
  // ISO88591Encoder, was used.
  EXPECT_NE(dynamic_cast<UTF8Encoder*>(e.get()), nullptr);

  // This empties the registry for the whole process, the extra row included, so the rows below
  // must be registered again before another test looks up an encoder.
  CharEncoder::UnRegisterAllEncoders();
  EXPECT_EQ(CharEncoder::regCount, 0);
  try {
    delete CharEncoder::getEncoder(U(u"UTF-8"));
    ADD_FAILURE();
  } catch (UnsupportedEncodingException* x) {
    delete x;
  }
  // Put the usual rows back for the other tests.
  CharEncoder::registerEncoder([]() -> CharEncoder* { return new ASCIIEncoder(true); }, U(u"US-ASCII"));
  CharEncoder::registerEncoder([]() -> CharEncoder* { return new ASCIIEncoder(false); }, U(u"ASCII"));
  CharEncoder::registerEncoder([]() -> CharEncoder* { return new ISO88591Encoder(); }, U(u"ISO-8859-1"));
  CharEncoder::registerEncoder([]() -> CharEncoder* { return new UTF16Encoder(); }, U(u"UTF-16"));
  CharEncoder::registerEncoder([]() -> CharEncoder* { return new UTF8Encoder(); }, U(u"UTF-8"));
  EXPECT_EQ(CharEncoder::regCount, 5);
  EXPECT_NE(dynamic_cast<UTF8Encoder*>(encoderFor(u"utf-8").get()), nullptr);
}

}  // namespace
